// Uploads that survive a phone's network: a 30 MB video whose connection is cut in the
// middle (the browser's offline mode, and the relay drops what was under way) finishes by
// itself once the connection is back; a reload in the middle of another one resumes it. Each
// time the stored object is byte-identical and at most one chunk went up twice. "Avbryt" in
// the middle of a third leaves no answer and no object behind.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  assertNoProblems, byRole, launch, phonePage, randomFile, seedGroup, setNetwork, sha256, startRelay,
  storedObject, tapRole, waitForText, waitUntil, webUrl,
} from './harness.mjs';

const chunk = 6 * 1024 * 1024;
const size = 30 * 1024 * 1024;
const folder = mkdtempSync(join(tmpdir(), 'pictally-web-'));
const relay = await startRelay();
const browser = await launch();

async function answerFile(page, requestId, path) {
  await page.goto(webUrl(`r/${requestId}/svar`, relay.url), { waitUntil: 'load' });
  const input = await page.waitForSelector('input[type=file]');
  await input.uploadFile(path);
  await tapRole(page, 'button', 'Last opp (1)');
}

async function storedAnswer(seed, requestId) {
  const { data, error } = await seed.supabase.from('responses').select('*').eq('request_id', requestId);
  assert.equal(error, null);
  return data[0] ?? null;
}

try {
  const seed = await seedGroup({
    name: 'Sommerfest',
    requests: [{ title: 'Videoen fra talen' }, { title: 'Og dansen' }, { title: 'Og kaken' }],
  });
  const [cutRequest, reloadRequest, cancelRequest] = seed.requests;
  const page = await phonePage(browser);
  // Claim the slot the link names, then keep the upload slow enough to be cut.
  await page.goto(webUrl(`join/${seed.code}?m=${seed.slots[0].id}`, relay.url), { waitUntil: 'load' });
  await waitForText(page, 'Sommerfest');
  await setNetwork(page, { uploadThroughput: 4 * 1024 * 1024 });

  // A cut connection.
  const first = randomFile(size);
  const firstPath = join(folder, 'tale.mp4');
  writeFileSync(firstPath, first);
  relay.stats.patchBytes = 0;
  await answerFile(page, cutRequest.id, firstPath);
  await waitUntil(() => relay.stats.patchBytes > chunk + chunk / 2, 'the second chunk under way');
  await setNetwork(page, { offline: true, uploadThroughput: 0, downloadThroughput: 0, latency: 0 });
  relay.cut();
  await waitForText(page, 'Venter på nettet');
  await new Promise((r) => setTimeout(r, 2000));
  await setNetwork(page, { uploadThroughput: 4 * 1024 * 1024 });
  await waitForText(page, '1 bilde lastet opp', 120000);
  const cutAnswer = await storedAnswer(seed, cutRequest.id);
  assert.equal(cutAnswer.storage_paths.length, 1);
  assert.equal(sha256(await storedObject(cutAnswer.storage_paths[0])), sha256(first), 'the stored video is the file');
  assert.ok(relay.stats.patchBytes - size <= chunk, `at most one chunk twice (sent ${relay.stats.patchBytes} for ${size})`);

  // A reload.
  const second = randomFile(size);
  const secondPath = join(folder, 'dans.mp4');
  writeFileSync(secondPath, second);
  relay.stats.patchBytes = 0;
  await answerFile(page, reloadRequest.id, secondPath);
  await waitUntil(() => relay.stats.patchBytes > chunk + chunk / 2, 'the second chunk under way');
  await page.reload({ waitUntil: 'load' });
  await setNetwork(page, { uploadThroughput: 4 * 1024 * 1024 });
  await waitForText(page, '1 bilde lastet opp', 120000);
  const reloadAnswer = await storedAnswer(seed, reloadRequest.id);
  assert.equal(sha256(await storedObject(reloadAnswer.storage_paths[0])), sha256(second), 'the stored video is the file');
  assert.ok(relay.stats.patchBytes - size <= chunk, `at most one chunk twice (sent ${relay.stats.patchBytes} for ${size})`);
  await byRole(page, 'button', 'Endre svar');

  // "Avbryt": the upload stops, nothing is recorded, and what it stored goes again.
  const third = join(folder, 'kake.mp4');
  writeFileSync(third, randomFile(size));
  const small = join(folder, 'kake.jpg');
  writeFileSync(small, randomFile(64 * 1024));
  relay.stats.patchBytes = 0;
  await page.goto(webUrl(`r/${cancelRequest.id}/svar`, relay.url), { waitUntil: 'load' });
  const input = await page.waitForSelector('input[type=file]');
  await input.uploadFile(small, third);
  await tapRole(page, 'button', 'Last opp (2)');
  await waitUntil(() => relay.stats.patchBytes > chunk + 64 * 1024, 'the big file under way');
  await tapRole(page, 'button', 'Avbryt');
  await waitForText(page, 'Opplastingen er avbrutt');
  assert.equal(await storedAnswer(seed, cancelRequest.id), null, 'no answer recorded');
  // Straight from the database: the storage API has no listing.
  const stored = async (request) =>
    Number(
      execFileSync(
        'psql',
        ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-v', `prefix=${seed.group.id}/${request.id}/`, process.env.PICTALLY_TEST_DATABASE],
        { input: "select count(*) from storage.objects where bucket_id = 'photos' and name like :'prefix' || '%';" },
      ).toString().trim(),
    );
  assert.equal(await stored(cutRequest), 1, 'the listing sees what an answer stored');
  await waitUntil(async () => (await stored(cancelRequest)) === 0, 'the stored file removed', 10000);
  assertNoProblems(page);
  console.log('web resumable uploads: done');
} finally {
  await browser.close();
  await relay.close();
  rmSync(folder, { recursive: true, force: true });
}
