// The web app on a phone's link, each figure beside its reference in the same run:
//   - the join page's transfer size until it is usable (goal ≤ 150 KiB compressed);
//   - time until the join page is usable over the emulated mobile link (150 ms round trip,
//     1.6 Mbit/s down, 750 kbit/s up) with a 4× slower CPU (goal ≤ 3 s);
//   - thumbnails of 10 12-MP JPEGs at that CPU (goal ≤ 10 s), and the longest the page went
//     without answering (a timer's gap) meanwhile;
//   - an answer of 10 × 3 MB over that link (goal ≥ 85 % of the uplink) against curl sending
//     the same bytes through the same link.
// Run by bench/run through with-backend.sh; argv[2] is web_link_relay.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import {
  backendUrl, launch, phonePage, randomFile, seedGroup, startRelay, tapRole, waitForText, webUrl,
} from '../tests/web/harness.mjs';

const relayProgram = process.argv[2];
const files = Number(process.env.PICTALLY_WEB_BENCH_FILES ?? 10);
const fileMb = Number(process.env.PICTALLY_WEB_BENCH_MB ?? 3);
const link = { delayMs: 75, downMbit: 1.6, upMbit: 0.75 };
const folder = mkdtempSync(join(tmpdir(), 'pictally-web-bench-'));
const row = (name, value, reference) => console.log(`${name.padEnd(44)} ${value.padStart(12)}   ${reference}`);

async function startLink() {
  const port = new URL(backendUrl).port;
  const child = spawn(relayProgram, [port, String(link.delayMs), String(link.downMbit), String(link.upMbit)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve) => lines.once('line', resolve));
  return { url: `http://127.0.0.1:${first.trim()}`, stop: () => child.stdin.end() };
}

const emulatedLink = await startLink();
// The page reaches the server through the emulated link; config.json through it points there.
process.env.PICTALLY_TEST_BACKEND_URL_DIRECT = backendUrl;
const relay = await startRelay(emulatedLink.url);
const browser = await launch();
try {
  const seed = await seedGroup({ name: 'Benk', others: ['Ola'], requests: [{ title: 'Alt fra i går' }] });

  // 1 and 2: the join page, cold, on the phone's link and CPU.
  const page = await phonePage(browser, { context: await browser.createBrowserContext() });
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  let bytes = 0;
  cdp.on('Network.loadingFinished', (e) => (bytes += e.encodedDataLength));
  const started = Date.now();
  await page.goto(webUrl(`join/${seed.code}`, relay.url), { waitUntil: 'domcontentloaded' });
  await waitForText(page, 'Hvem er du?', 60000);
  const usable = Date.now() - started;
  const usableBytes = bytes;
  row('join page: transfer until usable', `${(usableBytes / 1024).toFixed(1)} KiB`, 'goal ≤ 150 KiB');
  row('join page: usable on the mobile link, 4× CPU', `${(usable / 1000).toFixed(2)} s`, 'goal ≤ 3 s');

  // 3: thumbnails of 10 12-MP photos at 4× CPU, and how long the page went without answering.
  await tapRole(page, 'button', 'Ola');
  await page.goto(webUrl(`r/${seed.requests[0].id}/svar`, relay.url), { waitUntil: 'load' });
  await waitForText(page, 'Velg bilder', 60000);
  const photo = join(folder, 'big.jpg');
  execFileSync('convert', ['-size', '4000x3000', 'plasma:', '-quality', '90', photo]);
  const photos = Array.from({ length: 10 }, (_, i) => {
    const path = join(folder, `IMG_${2000 + i}.jpg`);
    copyFileSync(photo, path);
    return path;
  });
  await page.evaluate(() => {
    window.__gap = 0;
    let last = performance.now();
    window.__ticker = setInterval(() => {
      const now = performance.now();
      window.__gap = Math.max(window.__gap, now - last);
      last = now;
    }, 16);
  });
  const input = await page.waitForSelector('input[type=file]');
  const thumbsStarted = Date.now();
  await input.uploadFile(...photos);
  await page.waitForFunction(() => document.querySelectorAll('.file-thumb img').length === 10, { timeout: 300000, polling: 100 });
  const thumbs = Date.now() - thumbsStarted;
  const gap = await page.evaluate(() => (clearInterval(window.__ticker), window.__gap));
  row('10 thumbnails of 12-MP JPEGs, 4× CPU', `${(thumbs / 1000).toFixed(2)} s`, 'goal ≤ 10 s');
  row('  longest the page did not answer meanwhile', `${gap.toFixed(0)} ms`, 'a frame is 16 ms');
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });

  // 4: an answer of 10 × 3 MB, against curl through the same link.
  await page.goto(webUrl(`r/${seed.requests[0].id}/svar`, relay.url), { waitUntil: 'load' });
  const answer = Array.from({ length: files }, (_, i) => {
    const path = join(folder, `clip_${i}.mp4`);
    writeFileSync(path, randomFile(fileMb * 1024 * 1024));
    return path;
  });
  const picker = await page.waitForSelector('input[type=file]');
  await picker.uploadFile(...answer);
  await tapRole(page, 'button', `Last opp (${files})`);
  const uploadStarted = Date.now();
  await waitForText(page, `${files} bilder lastet opp`, 1800000);
  const uploadSeconds = (Date.now() - uploadStarted) / 1000;
  const total = files * fileMb * 1024 * 1024;
  const uplink = (link.upMbit * 1e6) / 8;
  const webShare = total / uploadSeconds / uplink;

  const token = (await seed.supabase.auth.getSession()).data.session.access_token;
  const curlStarted = Date.now();
  for (let i = 0; i < files; i += 1) {
    execFileSync('curl', [
      '-sS', '-o', '/dev/null', '-f', '-X', 'POST', '--data-binary', `@${answer[i]}`,
      '-H', `Authorization: Bearer ${token}`, '-H', `apikey: ${process.env.PICTALLY_TEST_PUBLISHABLE_KEY}`,
      '-H', 'Content-Type: image/jpeg',
      `${emulatedLink.url}/storage/v1/object/photos/${seed.group.id}/${seed.requests[0].id}/${seed.ownSlot.id}/curl-${i}.mp4`,
    ]);
  }
  const curlSeconds = (Date.now() - curlStarted) / 1000;
  row(`answer of ${files} × ${fileMb} MB, web app (TUS)`, `${uploadSeconds.toFixed(1)} s`, `${(webShare * 100).toFixed(0)} % of the uplink, goal ≥ 85 %`);
  row(`  curl, the same bytes one by one`, `${curlSeconds.toFixed(1)} s`, `${((total / curlSeconds / uplink) * 100).toFixed(0)} % of the uplink`);
} finally {
  await browser.close();
  await relay.close();
  emulatedLink.stop();
  rmSync(folder, { recursive: true, force: true });
}
