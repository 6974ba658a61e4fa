// The answer as a guest makes it on a phone: open the join link, claim a slot, answer the
// request the link named with picked files, then answer a second request with nothing.
// Run by web_answer_backend_test, which made the group through the desktop's store and
// watches its store while this runs; the settings come in PICTALLY_WEB_* variables.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  assertNoProblems, byRole, launch, phonePage, tapRole, waitForText, webUrl,
} from './harness.mjs';

const code = process.env.PICTALLY_WEB_CODE;
const slotName = process.env.PICTALLY_WEB_SLOT;
const requestId = process.env.PICTALLY_WEB_REQUEST;
const secondRequestId = process.env.PICTALLY_WEB_SECOND_REQUEST;
const matching = JSON.parse(process.env.PICTALLY_WEB_MATCHING ?? '[]');
const others = JSON.parse(process.env.PICTALLY_WEB_OTHERS ?? '[]');
assert.ok(code && slotName && requestId && secondRequestId, 'run by web_answer_backend_test');

const browser = await launch();
try {
  const page = await phonePage(browser);
  await page.goto(webUrl(`join/${code}?r=${requestId}`), { waitUntil: 'load' });
  await waitForText(page, 'Hvem er du?');
  await tapRole(page, 'button', slotName);

  // The group opens on the request the link named.
  await tapRole(page, 'button', 'Svar på forespørselen');
  await waitForText(page, 'Velg bilder');
  const input = await page.waitForSelector('input[type=file]');
  await input.uploadFile(...matching, ...others);
  const total = matching.length + others.length;
  await byRole(page, 'button', `Last opp (${total})`);
  await page.waitForFunction(() => document.querySelectorAll('.file-tile .spinner').length === 0, { timeout: 60000 });

  // The ones inside the request's window and radius are marked and listed apart.
  const sections = await page.evaluate(() =>
    Array.from(document.querySelectorAll('section')).map((s) => ({
      heading: s.querySelector('h3')?.textContent ?? '',
      names: Array.from(s.querySelectorAll('.file-name')).map((n) => n.textContent),
      marked: s.querySelectorAll('.match-badge').length,
    })),
  );
  const base = (p) => p.split('/').pop();
  const fits = sections.find((s) => s.heading === 'Passer med forespørselen');
  const apart = sections.find((s) => s.heading === 'Utenfor tid eller sted');
  assert.deepEqual(fits?.names.sort(), matching.map(base).sort(), 'the matching files');
  assert.equal(fits?.marked, matching.length);
  assert.deepEqual(apart?.names.sort(), others.map(base).sort(), 'the files shown apart');
  assert.equal(apart?.marked, 0);
  const thumbnails = await page.evaluate(() => document.querySelectorAll('.file-thumb img').length);
  assert.equal(thumbnails, matching.length + others.filter((p) => /\.jpe?g$/i.test(p)).length, 'a thumbnail per photo');

  await tapRole(page, 'button', `Last opp (${total})`);
  await waitForText(page, `${total} bilder lastet opp`, 120000);

  // The second request: a photo stored sideways gets an upright thumbnail bounded on its
  // stored width (1600 × 1200, orientation 6: 600 × 800); removed again, then nothing to share.
  await page.goto(webUrl(`r/${secondRequestId}`), { waitUntil: 'load' });
  await tapRole(page, 'button', 'Svar på forespørselen');
  const sideways = join(mkdtempSync(join(tmpdir(), 'pictally-web-')), 'IMG_0009.JPG');
  execFileSync('convert', ['-size', '1600x1200', 'gradient:red-blue', sideways]);
  execFileSync('exiv2', ['-M', 'set Exif.Image.Orientation Short 6', sideways]);
  await (await page.waitForSelector('input[type=file]')).uploadFile(sideways);
  await page.waitForFunction(() => document.querySelector('.file-thumb img')?.naturalWidth > 0, { timeout: 30000 });
  const size = await page.$eval('.file-thumb img', (img) => [img.naturalWidth, img.naturalHeight]);
  assert.deepEqual(size, [600, 800], 'the upright thumbnail');
  await tapRole(page, 'button', 'Fjern IMG_0009.JPG');
  await byRole(page, 'button', 'Last opp (0)');
  await tapRole(page, 'button', 'Ingenting å dele');
  await waitForText(page, 'Delte ingenting');

  // Sharing without a request: left without a file, its request goes again; with one, it stays.
  await tapRole(page, 'button', 'Tilbake');
  await tapRole(page, 'button', 'Del bilder og video');
  await waitForText(page, 'Velg bilder');
  await tapRole(page, 'button', 'Tilbake');
  await waitForText(page, 'Forespørsler');
  await tapRole(page, 'button', 'Del bilder og video');
  const shareInput = await page.waitForSelector('input[type=file]');
  await shareInput.uploadFile(others[0]);
  await tapRole(page, 'button', 'Last opp (1)');
  await waitForText(page, '1 bilde lastet opp', 60000);
  assertNoProblems(page);
  console.log('web answer: done');
} finally {
  await browser.close();
}
