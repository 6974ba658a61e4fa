// Walks a phone through every screen of the web app with a seeded group, calling `visit`
// on each with its name once it shows: the audit checks each, the screenshots take each.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { invitationLink, seedGroup, setNetwork, tapRole, waitForText, webUrl } from './harness.mjs';

// Markup and a script in a name a member typed: the page must show them as text.
export const hostileName = 'Fest <b>hos</b> Kari<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';

export async function seedScreens() {
  const seed = await seedGroup({
    name: hostileName,
    others: ['Ola <i>Nordmann</i>', 'Per'],
    requests: [
      {
        title: 'Bilder fra <u>påsken</u>',
        timeStart: '2026-04-03T08:00:00.000',
        timeEnd: '2026-04-06T20:00:00.000',
        place: { name: 'Svolvær', lat: 68.2343, lng: 14.5636, radiusKm: 30 },
      },
    ],
  });
  const invitation = await invitationLink(seed.supabase, seed.slots[1].id, `per-${Date.now()}@example.com`);
  return { seed, invitation };
}

// Small camera-like photos for the picker, made with ImageMagick; all but the last taken
// inside the seeded request's window (EXIF written by exiv2).
export function samplePhotos(count = 3) {
  const folder = mkdtempSync(join(tmpdir(), 'pictally-web-shots-'));
  const colours = ['#3d7bfd', '#c635e0', '#2e7d57', '#b35427'];
  return Array.from({ length: count }, (_, i) => {
    const path = join(folder, `IMG_${1001 + i}.jpg`);
    execFileSync('convert', ['-size', '1200x900', `gradient:${colours[i % 4]}-white`, '-quality', '85', path]);
    const taken = i < count - 1 ? `2026:04:0${4 + (i % 2)} 1${i}:30:00` : '2026:03:20 09:00:00';
    execFileSync('exiv2', ['-M', `set Exif.Photo.DateTimeOriginal Ascii ${taken}`, path]);
    return path;
  });
}

const sampleClip = join(dirname(fileURLToPath(import.meta.url)), '../app-backend/fixtures/clip.mp4');

export async function walkScreens(page, base, { seed, invitation }, visit) {
  const [request] = seed.requests;
  await page.goto(webUrl(`join/${seed.code}`, base), { waitUntil: 'load' });
  await waitForText(page, 'Hvem er du?');
  await visit('join');

  await page.goto(invitation.replace(/^https?:\/\/[^/]+/, base), { waitUntil: 'load' });
  await waitForText(page, 'Bli med som');
  await visit('invitation');

  await page.goto(webUrl('join/finnesikke', base), { waitUntil: 'load' });
  await waitForText(page, 'Fant ingen gruppe for denne lenken');
  await visit('dead-link');

  await page.goto(webUrl(`join/${seed.code}`, base), { waitUntil: 'load' });
  await tapRole(page, 'button', 'Ola <i>Nordmann</i>');
  await waitForText(page, 'Forespørsler');
  await visit('group');

  await page.goto(webUrl('', base), { waitUntil: 'load' });
  await waitForText(page, 'Mine grupper');
  await visit('group-list');

  await page.goto(webUrl(`r/${request.id}`, base), { waitUntil: 'load' });
  await waitForText(page, 'Status');
  await visit('request');

  await page.goto(webUrl(`r/${request.id}/svar`, base), { waitUntil: 'load' });
  await waitForText(page, 'Velg bilder');
  await visit('picker-empty');
  const input = await page.waitForSelector('input[type=file]');
  await input.uploadFile(...samplePhotos(3));
  await page.waitForFunction(() => document.querySelectorAll('.file-thumb img').length === 3, { timeout: 60000 });
  await visit('picker');

  // Slow enough to be seen under way.
  await setNetwork(page, { uploadThroughput: 8 * 1024 });
  await tapRole(page, 'button', 'Last opp (3)');
  await waitForText(page, 'Laster opp');
  await new Promise((r) => setTimeout(r, 2500));
  await visit('progress');
  await setNetwork(page, {});
  await waitForText(page, "3 bilder lastet opp", 60000);
  await waitForText(page, 'Delte 3 filer');
  await visit('done');

  // The group's photos: the grid, the viewer of a photo (and its details) and of a video,
  // and a download of everything under way.
  await page.goto(webUrl(`g/${seed.group.id}`, base), { waitUntil: 'load' });
  await tapRole(page, 'button', 'Del bilder og video');
  const share = await page.waitForSelector('input[type=file]');
  await share.uploadFile(sampleClip);
  await tapRole(page, 'button', 'Last opp (1)');
  await waitForText(page, '1 bilde lastet opp', 60000);
  await page.goto(webUrl(`g/${seed.group.id}/bilder`, base), { waitUntil: 'load' });
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.photo-tile img')).filter((i) => i.complete && i.naturalWidth > 0).length >= 3, { timeout: 20000 });
  await visit('photos');
  await (await page.waitForSelector('.photo-tile[aria-label^="Bilde"]')).click();
  await page.waitForFunction(() => document.querySelector('.viewer-original:not(.loading)')?.naturalWidth > 0, { timeout: 20000 });
  await visit('viewer-photo');
  await tapRole(page, 'button', 'Bildeinfo');
  await waitForText(page, 'Delt av');
  await visit('viewer-details');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog.sheet'));
  await page.keyboard.press('Escape');
  await (await page.waitForSelector('.photo-tile[aria-label^="Video"]')).click();
  // A clip the browser cannot play says so and stays downloadable.
  await page.waitForFunction(() => document.querySelector('video')?.readyState >= 2 || document.querySelector('.viewer-note'), { timeout: 20000 }).catch(async (error) => {
    const state = await page.evaluate(() => { const v = document.querySelector('video'); return v ? [v.src, v.readyState, v.networkState, v.error?.code, v.error?.message] : document.body.innerText; });
    throw new Error(`${error.message}: the video ${JSON.stringify(state)}`);
  });
  await page.evaluate(() => document.querySelector('video').pause());
  await visit('viewer-video');
  await page.keyboard.press('Escape');
  await page.evaluate(() => { delete window.showDirectoryPicker; });
  const downloads = await page.createCDPSession();
  await downloads.send('Browser.setDownloadBehavior', { behavior: 'allow', browserContextId: page.browserContext().id, downloadPath: mkdtempSync(join(tmpdir(), 'pictally-web-downloads-')) });
  await setNetwork(page, { downloadThroughput: 2 * 1024 });
  await (await page.waitForFunction(() => Array.from(document.querySelectorAll('button')).find((b) => b.textContent.startsWith('Last ned alle bilder og video')), { timeout: 20000 })).click();
  await page.waitForFunction(() => /\d+ av \d+ · [1-9]/.test(document.querySelector('.download-panel')?.innerText ?? ''), { timeout: 20000 }).catch(async (error) => {
    throw new Error(`${error.message}: the download shows ${await page.evaluate(() => document.body.innerText)}`);
  });
  await visit('download');
  await tapRole(page, 'button', 'Avbryt');
  await page.waitForFunction(() => !document.querySelector('.download-panel'), { timeout: 20000 });
  await setNetwork(page, {});

  await page.goto(webUrl('konto', base), { waitUntil: 'load' });
  await waitForText(page, 'Navnet de andre ser');
  await visit('account');
}
