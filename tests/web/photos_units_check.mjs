// The photos view's rules as tables, in Node.js alone: download names and folders as the
// desktop's download-all gives them, the streamed ZIP read back by unzip, what deleting one
// item leaves of its answer, the lazy grid and the kept signed addresses.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, runCases, webModules } from './ts_cases.mjs';
import { randomBytes } from 'node:crypto';

const entry = `
export * from './src/photos/download_names';
export * from './src/photos/zip';
export * from './src/photos/media';
export * from './src/photos/grid_layout';
export * from './src/photos/fetch_body';
export { SignedAddresses } from './src/photos/signed_urls';
export { placeValue, takenText } from './src/photos/details';
export { newSince } from './src/photos/last_visit';
`;
const m = await webModules(entry);

check('folder names from request titles', () => {
  for (const [title, folder] of [
    ['Påsketur: dag 1/2?', 'Påsketur dag 1 2'],
    ['  ../../etc  ', '.. .. etc'],
    ['...', 'bilder'],
    ['<>:"|?*', 'bilder'],
    ['NUL', '_NUL'],
    ['con.txt', '_con.txt'],
    ['Hytta.', 'Hytta'],
    ['x'.repeat(250), 'x'.repeat(200)],
  ]) assert.equal(m.sanitizeFolderName(title), folder, title);
});

check('file names: unsafe characters, collisions numbered, never overwritten', () => {
  assert.equal(m.safeDownloadName('a/b\\c.jpg'), 'a_b_c.jpg');
  assert.equal(m.safeDownloadName('..'), 'bilde');
  assert.equal(m.safeDownloadName('aux.jpg'), '_aux.jpg');
  assert.deepEqual(m.splitExtension('.profile'), ['.profile', '']);
  assert.deepEqual(m.splitExtension('IMG.1.JPG'), ['IMG.1', '.JPG']);
  const taken = new Set(['img.jpg', 'img (2).jpg', 'notes']);
  assert.equal(m.uniqueFilename('IMG.jpg', taken), 'IMG (3).jpg');
  assert.equal(m.uniqueFilename('notes', taken), 'notes (2)');
  assert.equal(m.uniqueFilename('new.jpg', taken), 'new.jpg');
});

check('download-all layout: a folder per title, shared by equal titles, names made free', () => {
  const items = [
    { requestId: 'r1', storagePath: 'g/r1/m/1-0-IMG_1.jpg' },
    { requestId: 'r2', storagePath: 'g/r2/m/2-0-IMG_1.jpg' },
    { requestId: 'r1', storagePath: 'g/r1/n/3-0-IMG_1.jpg' },
    { requestId: 'r3', storagePath: 'g/r3/m/4-0-a-b.mp4' },
  ];
  const titles = new Map([['r1', 'Hytta'], ['r2', 'hytta?']]);
  const plan = m.layOutDownload(items, (i) => i.requestId, (i) => m.photoFilename(i.storagePath), titles, (f) => (f === 'Hytta' ? new Set(['IMG_1.jpg']) : new Set()));
  assert.deepEqual(plan.map((p) => `${p.folder}/${p.name}`), ['Hytta/IMG_1 (2).jpg', 'Hytta/IMG_1 (3).jpg', 'Hytta/IMG_1 (4).jpg', 'r3/a-b.mp4']);
});

check('items of a group by request, and what deleting one leaves', () => {
  const requests = [{ id: 'new' }, { id: 'empty' }, { id: 'old' }];
  const responses = [
    { requestId: 'old', memberId: 'a', type: 'photos', assetIds: ['x', 'y', 'z'], storagePaths: ['o1.jpg', 'o2.mp4', 'o3.jpg'], thumbPaths: ['t1.jpg', ''], respondedAt: new Date(5) },
    { requestId: 'new', memberId: 'b', type: 'photos', assetIds: [], storagePaths: ['n1.jpg'], thumbPaths: ['tn1.jpg'], respondedAt: null },
    { requestId: 'empty', memberId: 'b', type: 'noPhotos', assetIds: [], storagePaths: [], thumbPaths: [], respondedAt: null },
  ];
  const sections = m.photoSections(requests, responses);
  assert.deepEqual(sections.map((s) => [s.request.id, s.photos.map((p) => p.thumbPath)]), [['new', ['tn1.jpg']], ['old', ['t1.jpg', 'o2.mp4', 'o3.jpg']]]);
  const middle = m.withoutItem(responses[0], 'o2.mp4');
  assert.deepEqual(middle.files, ['o2.mp4']);
  assert.deepEqual([middle.remaining.storagePaths, middle.remaining.thumbPaths, middle.remaining.assetIds], [['o1.jpg', 'o3.jpg'], ['t1.jpg'], ['x', 'z']]);
  assert.equal(middle.remaining.respondedAt.getTime(), 5);
  const first = m.withoutItem(responses[0], 'o1.jpg');
  assert.deepEqual(first.files, ['o1.jpg', 't1.jpg']);
  const last = m.withoutItem(responses[1], 'n1.jpg');
  assert.equal(last.remaining, null);
  assert.equal(m.withoutItem(responses[1], 'other.jpg'), null);
});

check('the streamed ZIP reads back whole: stored entries byte-identical, UTF-8 names, whatever the reader does with the chunks', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zipcheck-'));
  try {
    const files = [['Påsketur/IMG_1.jpg', randomBytes(300000)], ['Påsketur/IMG_1 (2).jpg', randomBytes(0)], ['Delte bilder fra Åse/klipp.mp4', randomBytes(70001)]];
    async function* entries() {
      for (const [name, bytes] of files) {
        yield { name, size: bytes.length, data: (async function* () { for (let i = 0; i < bytes.length; i += 65536) yield Uint8Array.from(bytes.subarray(i, i + 65536)); })() };
      }
    }
    const parts = [];
    // The page hands each chunk on by transferring its buffer, which leaves it empty here.
    for await (const chunk of m.zipChunks(entries())) parts.push(Buffer.from(structuredClone(chunk, { transfer: [chunk.buffer] })));
    const zip = join(dir, 'a.zip');
    writeFileSync(zip, Buffer.concat(parts));
    execFileSync('unzip', ['-tq', zip]);
    execFileSync('unzip', ['-q', zip, '-d', join(dir, 'out')]);
    for (const [name, bytes] of files) assert.ok(readFileSync(join(dir, 'out', name)).equals(bytes), name);
    // Stored, not compressed: the archive is the files plus their headers.
    assert.ok(Buffer.concat(parts).length < 370001 + 600);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  assert.equal(m.crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
});

check('an entry shorter or longer than announced ends the archive with an error', async () => {
  for (const actual of [9, 11]) {
    async function* entries() {
      yield { name: 'a.jpg', size: 10, data: (async function* () { yield new Uint8Array(actual); })() };
    }
    await assert.rejects(async () => { for await (const _ of m.zipChunks(entries())) void _; }, m.LengthMismatch);
  }
});

check('a body cut off mid-way is resumed with a range request, and checked against its length', async () => {
  const bytes = randomBytes(5000);
  const asked = [];
  const fetcher = async (url, init) => {
    const range = init.headers?.Range;
    asked.push(range ?? 'all');
    if (!range) {
      let sent = false;
      const body = new ReadableStream({ pull(c) { if (sent) c.error(new TypeError('network')); else { sent = true; c.enqueue(bytes.subarray(0, 2000)); } } });
      return new Response(body, { status: 200, headers: { 'Content-Length': '5000' } });
    }
    const from = Number(/bytes=(\d+)-/.exec(range)[1]);
    return new Response(bytes.subarray(from), { status: 206, headers: { 'Content-Range': `bytes ${from}-4999/5000` } });
  };
  const opened = await m.openBody('x', undefined, fetcher);
  const got = [];
  for await (const chunk of opened.data) got.push(Buffer.from(chunk));
  assert.ok(Buffer.concat(got).equals(bytes));
  assert.deepEqual(asked, ['all', 'bytes=2000-']);
  await assert.rejects(m.openBody('x', undefined, async () => new Response('no', { status: 404 })), m.FetchFailed);
});

check('the grid draws only the rows near the screen', () => {
  const sections = [{ section: 'a', items: Array.from({ length: 2000 }, (_, i) => i) }];
  const layout = m.layOutGrid(sections, 360);
  assert.equal(layout.columns, 3);
  const shown = m.rowsBetween(layout.rows, 5000, 5800);
  assert.ok(shown.length > 0 && shown.length < 10);
  assert.ok(shown[0].top <= 5000 && shown.at(-1).top + shown.at(-1).height >= 5800);
  const wide = m.layOutGrid(sections, 1024);
  assert.equal(wide.columns, 8);
  assert.ok(wide.tile <= 140 && wide.tile > 120);
});

check('signed addresses: asked once per batch, kept until a tenth of their life is left', async () => {
  let now = 0;
  const batches = [];
  const addresses = new m.SignedAddresses(async (paths) => {
    batches.push(paths);
    return new Map(paths.map((p) => [p, `u:${p}:${now}`]));
  }, 3600, () => now);
  assert.equal(addresses.url('a'), '');
  addresses.want(['a', 'b', '']);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(batches, [['a', 'b']]);
  assert.equal(addresses.url('a'), 'u:a:0');
  now = 3000 * 1000;
  assert.equal(addresses.url('a'), 'u:a:0');
  now = 3300 * 1000;
  assert.equal(addresses.url('a'), 'u:a:0', 'a lapsing address serves until renewed');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(addresses.url('a'), `u:a:${3300 * 1000}`);
});

check('details: the place, else the coordinates with four decimals, else unknown', () => {
  assert.equal(m.placeValue({ place: 'Svolvær', lat: 1, lng: 2 }), 'Svolvær');
  assert.equal(m.placeValue({ place: null, lat: 59.91391, lng: 10.75225 }), '59.9139, 10.7523');
  assert.equal(m.placeValue(null), 'Ukjent');
  assert.equal(m.takenText(new Date(2024, 3, 1, 9, 5)), '1. april 2024, 09:05');
});

check('the badge counts the others\' new requests and answers since the last visit', () => {
  const at = (t) => new Date(t);
  const requests = [
    { id: 'a', isShare: false, createdByMemberId: 'kari', createdAt: at(50) },
    { id: 'b', isShare: false, createdByMemberId: 'me', createdAt: at(200) },
    { id: 'c', isShare: true, createdByMemberId: 'per', createdAt: at(300) },
    { id: 'd', isShare: false, createdByMemberId: 'per', createdAt: at(400) },
  ];
  const responses = [
    { requestId: 'a', memberId: 'per', respondedAt: at(150) },
    { requestId: 'a', memberId: 'me', respondedAt: at(160) },
    { requestId: 'c', memberId: 'per', respondedAt: at(300) },
    { requestId: 'a', memberId: 'kari', respondedAt: at(90) },
    { requestId: 'elsewhere', memberId: 'kari', respondedAt: at(500) },
  ];
  assert.equal(m.newSince(100, requests, responses, 'me'), 3);
  assert.equal(m.newSince(null, requests, responses, 'me'), 0);
});

await runCases();
