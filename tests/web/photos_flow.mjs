// The group in a phone's browser while another member shares from the desktop: Ola claims
// his slot through the join link, answers with one photo, and waits on the photos view;
// Kari's desktop store then answers (web_photos_backend_test, which runs this, says so on
// standard input), and her items appear without a reload. The viewer shows her original
// and its details; one original and then the whole request are saved (the ZIP read back);
// Ola deletes his own photo, which the desktop test then sees go.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import {
  assertNoProblems, byRole, launch, phonePage, serviceClient, sha256, tapRole, waitForText, waitUntil, webUrl,
} from './harness.mjs';

const code = process.env.PICTALLY_WEB_CODE;
const slotName = process.env.PICTALLY_WEB_SLOT;
const groupId = process.env.PICTALLY_WEB_GROUP;
const requestTitle = process.env.PICTALLY_WEB_REQUEST_TITLE;
const ownPhoto = process.env.PICTALLY_WEB_OWN;
const theirs = JSON.parse(process.env.PICTALLY_WEB_THEIRS ?? '[]');
assert.ok(code && slotName && groupId && requestTitle && ownPhoto && theirs.length > 0, 'run by web_photos_backend_test');

const lines = createInterface({ input: process.stdin });
const nextLine = () => new Promise((resolve) => lines.once('line', resolve));
const say = (word) => process.stdout.write(`${word}\n`);
const base = (p) => p.split('/').pop();
const shownText = (page) => page.evaluate(() => document.body.innerText).catch(() => '?');
const until = async (page, predicate, what, timeout) => {
  try {
    await waitUntil(predicate, what, timeout);
  } catch (error) {
    throw new Error(`${error.message}; the page shows:\n${await shownText(page)}`);
  }
};
const tiles = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.photo-tile')).map((t) => t.getAttribute('aria-label')));

const downloads = mkdtempSync(join(tmpdir(), 'pictally-downloads-'));
const browser = await launch();
try {
  const page = await phonePage(browser);
  // The phone's behaviour: no folder to write into, so many items go out as one ZIP.
  await page.evaluateOnNewDocument(() => {
    delete window.showDirectoryPicker;
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });

  await page.goto(webUrl(`join/${code}`), { waitUntil: 'load' });
  await waitForText(page, 'Hvem er du?');
  await tapRole(page, 'button', slotName);
  await tapRole(page, 'tab', 'Bilder');
  await waitForText(page, 'Ingen bilder eller video delt ennå.');
  // Sharing from the empty view: the share flow of the group screen.
  await tapRole(page, 'button', 'Del bilder og video');
  const input = await page.waitForSelector('input[type=file]');
  await input.uploadFile(ownPhoto);
  await tapRole(page, 'button', 'Last opp (1)');
  await waitForText(page, '1 bilde lastet opp', 60000);
  await page.goto(webUrl(`g/${groupId}/bilder`), { waitUntil: 'load' });
  await until(page, async () => (await tiles(page)).length === 1, 'the own photo on the photos view', 15000);

  // Kari answers from the desktop: her items arrive live, with no reload.
  const loadedAt = await page.evaluate(() => performance.timeOrigin);
  say('ready');
  assert.equal(await nextLine(), 'answered');
  const answeredAt = Date.now();
  await until(page, async () => (await tiles(page)).length === 1 + theirs.length, 'the desktop answer on the photos view', 10000);
  const late = Date.now() - answeredAt;
  assert.ok(late <= 1000, `the desktop answer appeared after ${late} ms`);
  assert.equal(await page.evaluate(() => performance.timeOrigin), loadedAt, 'no reload');
  const labels = await tiles(page);
  assert.equal(labels.filter((l) => l.includes('delt av Kari')).length, theirs.length, labels.join('\n'));
  assert.equal(labels.filter((l) => l.startsWith('Video')).length, theirs.filter((p) => p.endsWith('.mp4')).length);
  await page.waitForFunction(() => document.querySelectorAll('.photo-tile img').length >= 3, { timeout: 10000 });

  // The place the server's geocoder would give, put in as it would be.
  const { data: metaRows } = await serviceClient().from('photo_meta').select('storage_path').like('storage_path', '%IMG_0001.JPG');
  assert.equal(metaRows?.length, 1, 'the details of the first photo');
  await serviceClient().from('photo_meta').update({ place: 'Svolvær' }).eq('storage_path', metaRows[0].storage_path);

  // The viewer: Kari's first photo, the original full size, its details.
  await (await page.waitForSelector('.photo-tile[aria-label*="delt av Kari"]')).tap();
  await page.waitForFunction(() => {
    const img = document.querySelector('.viewer-original:not(.loading)');
    return img && img.naturalWidth === 1600;
  }, { timeout: 15000 }).catch(async (error) => {
    throw new Error(`${error.message}: the viewer shows ${await page.evaluate(() => JSON.stringify(Array.from(document.querySelectorAll('.viewer img')).map((i) => [i.className, i.complete, i.naturalWidth])))}`);
  });
  await tapRole(page, 'button', 'Bildeinfo');
  await waitForText(page, 'Delt av');
  await waitForText(page, '4. april 2026, 10:15');
  await waitForText(page, 'Svolvær');
  const details = await page.evaluate(() => document.querySelector('dialog.sheet').innerText);
  assert.match(details, /Delt av\s+Kari/);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog.sheet'));

  // One original, saved as it is stored, under its own name.
  await tapRole(page, 'button', 'Last ned original');
  const single = join(downloads, 'IMG_0001.JPG');
  await waitUntil(() => existsSync(single), 'the saved original', 20000);
  assert.equal(sha256(readFileSync(single)), sha256(readFileSync(theirs[0])), 'the saved original is byte-identical');
  await waitForText(page, 'Bildet er lastet ned');

  // The whole request as one ZIP, streamed: its entries are the originals, foldered by title.
  await page.keyboard.press('Escape');
  await until(page, async () => (await tiles(page)).length > 0, 'back on the photos view', 10000);
  const heading = await page.waitForFunction((title) => Array.from(document.querySelectorAll('.photo-heading'))
    .find((h) => h.querySelector('h2')?.textContent === title)?.querySelector('button'), { timeout: 10000 }, requestTitle);
  await heading.tap();
  const archive = join(downloads, `${requestTitle}.zip`);
  await waitUntil(() => existsSync(archive), 'the ZIP of the request', 60000);
  await waitForText(page, `${theirs.length} lastet ned`, 30000);
  try {
    execFileSync('unzip', ['-t', archive], { encoding: 'utf8' });
  } catch (error) {
    if (process.env.PICTALLY_WEB_KEEP) execFileSync('cp', [archive, process.env.PICTALLY_WEB_KEEP]);
    throw new Error(`the ZIP does not read back: ${error.stdout}${error.stderr}`);
  }
  const out = join(downloads, 'unzipped');
  execFileSync('unzip', ['-q', archive, '-d', out]);
  assert.deepEqual(readdirSync(out), [requestTitle]);
  assert.deepEqual(readdirSync(join(out, requestTitle)).sort(), theirs.map(base).sort());
  for (const original of theirs) {
    assert.equal(sha256(readFileSync(join(out, requestTitle, base(original)))), sha256(readFileSync(original)), base(original));
  }

  // Ola's own photo: deleted with the desktop's question.
  await (await page.waitForSelector('.photo-tile[aria-label*="delt av Ola"]')).tap();
  await tapRole(page, 'button', 'Slett bildet');
  await waitForText(page, 'Slette bildet?');
  await waitForText(page, 'Bildet fjernes fra gruppen for alle.');
  await tapRole(page, 'button', 'Slett');
  await until(page, async () => (await tiles(page)).length === theirs.length, 'the deleted photo gone from the view', 10000);
  // Another member's item offers no deletion.
  await (await page.waitForSelector('.photo-tile[aria-label*="delt av Kari"]')).tap();
  await byRole(page, 'button', 'Bildeinfo');
  assert.equal(await page.$('::-p-aria([name="Slett bildet"])'), null);
  assertNoProblems(page);
  say('deleted');
} finally {
  lines.close();
  await browser.close();
  rmSync(downloads, { recursive: true, force: true });
}
