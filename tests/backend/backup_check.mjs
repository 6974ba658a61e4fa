// A backup drill against a server under load: several users upload photos and write answers
// (and remove files) for the whole of two backups, the second incremental; then the server's
// data and database are removed and a new server is restored from the second backup. It must
// serve every answer committed before that backup began, with byte-identical objects, hold no
// object row without its file and no file without its row, and take the sessions from before
// (the signing secret came back). `verify` must find a flipped byte and a missing object,
// `restore` must refuse a folder or a database that is not empty and a newer release's backup,
// and `--keep` must remove the oldest backup without harming the ones linked to it.
//
//   node backup_check.mjs <pictally-backend>

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { once } from 'node:events';
import {
  chmodSync, cpSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const server = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
const postgres = join(here, '../../backend/scripts/postgres.sh');
const tmp = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'pictally-backup-check.'));
if (process.getuid() === 0) chmodSync(tmp, 0o755); // the postgres user reaches its folders
const key = `sb_publishable_test_${randomBytes(12).toString('hex')}`;
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const running = new Set();
const clusters = new Set();

function startPostgres(name) {
  const folder = join(tmp, name);
  execFileSync(postgres, ['start', folder], { stdio: 'inherit' });
  clusters.add(folder);
  return execFileSync(postgres, ['conninfo', folder]).toString().trim();
}

function stopPostgres(conninfoFolder) {
  execFileSync(postgres, ['stop', conninfoFolder], { stdio: 'inherit' });
  clusters.delete(conninfoFolder);
}

async function startServer(name, dataDir, database) {
  const ready = join(tmp, `${name}.ready`);
  const log = openSync(join(tmp, `${name}.log`), 'a');
  const child = spawn(server, [
    '--port', '0', '--data-dir', dataDir, '--database', database, '--publishable-key', key, '--ready-file', ready,
    '--dev-mailbox', '--rate-limit-anonymous-users', '100000',
  ], { stdio: ['ignore', 'ignore', log] });
  running.add(child);
  for (let i = 0; i < 300 && !existsSync(ready); i++) {
    if (child.exitCode !== null) break;
    await sleep(100);
  }
  assert.ok(existsSync(ready), `${name} did not start: ${readFileSync(join(tmp, `${name}.log`), 'utf8').slice(-2000)}`);
  return { child, url: readFileSync(ready, 'utf8').trim() };
}

async function stopServer(s) {
  s.child.kill('SIGTERM');
  if (s.child.exitCode === null) await once(s.child, 'exit');
  running.delete(s.child);
  assert.equal(s.child.exitCode, 0, 'the server stops cleanly');
}

// Runs a maintenance command without blocking the load: { status, stdout, stderr }.
async function command(args) {
  const child = spawn(server, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const [status] = await once(child, 'exit');
  return { status, stdout, stderr };
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

function client(url) {
  return createClient(url, key, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket }, // Node 20 has no WebSocket of its own
  });
}

function psql(database, sql) {
  return execFileSync('psql', ['-X', '-qAt', '-v', 'ON_ERROR_STOP=1', '-c', sql, database]).toString().trim();
}

// One user with a group of their own, answering requests in a loop: each round asks, uploads
// a photo and its thumbnail, answers; now and then an upload is removed again, or an earlier
// request is deleted with its files. Every step is recorded with the time it was acknowledged.
async function makeWorker(url, n) {
  const sb = client(url);
  const { data: signIn, error } = await sb.auth.signInAnonymously();
  assert.equal(error, null);
  const uid = signIn.user.id;
  const group = await sb.from('groups').insert({ name: `Last ${n}`, owner_user_id: uid }).select('*').single();
  assert.equal(group.error, null);
  const slot = await sb.from('members').insert({ group_id: group.data.id, name: 'Meg', claimed_by_user_id: uid }).select('*').single();
  assert.equal(slot.error, null);
  const session = (await sb.auth.getSession()).data.session;
  return { sb, n, groupId: group.data.id, slotId: slot.data.id, session, answers: [], deleted: [], failures: [] };
}

async function answerRound(w, round) {
  const bucket = w.sb.storage.from('photos');
  const request = await w.sb.from('requests')
    .insert({ group_id: w.groupId, title: `Runde ${round}`, created_by_member_id: w.slotId }).select().single();
  if (request.error) throw new Error(`request: ${request.error.message}`);
  const folder = `${w.groupId}/${request.data.id}/${w.slotId}`;
  const photo = randomBytes(8000 + Math.floor(Math.random() * 40000));
  const thumb = randomBytes(2000);
  const paths = [`${folder}/${round}-0-bilde.jpg`, `${folder}/${round}-0-thumb.jpg`];
  for (const [path, bytes] of [[paths[0], photo], [paths[1], thumb]]) {
    const up = await bucket.upload(path, bytes, { contentType: 'image/jpeg', upsert: false });
    if (up.error) throw new Error(`upload: ${up.error.message}`);
  }
  const answer = await w.sb.from('responses').upsert({
    request_id: request.data.id, member_id: w.slotId, type: 'photos',
    storage_paths: [paths[0]], thumb_paths: [paths[1]], photo_count: 1,
  });
  if (answer.error) throw new Error(`answer: ${answer.error.message}`);
  w.answers.push({ requestId: request.data.id, paths, sums: [sha(photo), sha(thumb)], at: Date.now() });

  if (round % 3 === 1) {
    // An upload that is given up: its removal runs while a backup may be linking.
    const spare = `${folder}/${round}-1-ekstra.jpg`;
    const up = await bucket.upload(spare, randomBytes(4000), { contentType: 'image/jpeg' });
    if (up.error) throw new Error(`spare upload: ${up.error.message}`);
    const removed = await bucket.remove([spare]);
    if (removed.error) throw new Error(`spare removal: ${removed.error.message}`);
  }
  if (round % 5 === 4 && w.answers.length > 2) {
    const victim = w.answers.splice(Math.floor(Math.random() * (w.answers.length - 1)), 1)[0];
    const startedAt = Date.now();
    const gone = await w.sb.from('requests').delete().eq('id', victim.requestId);
    if (gone.error) throw new Error(`request deletion: ${gone.error.message}`);
    const removed = await bucket.remove(victim.paths);
    if (removed.error) throw new Error(`removal: ${removed.error.message}`);
    w.deleted.push({ ...victim, startedAt, at: Date.now() });
  }
}

async function main() {
  const databaseA = startPostgres('postgres-a');
  const dataA = join(tmp, 'data-a');
  let a = await startServer('server-a', dataA, databaseA);
  const target = join(tmp, 'backups');

  const workers = [];
  for (let n = 0; n < 6; n++) workers.push(await makeWorker(a.url, n));
  let loading = true;
  const loops = workers.map(async (w) => {
    for (let round = 0; loading; round++) {
      try {
        await answerRound(w, round);
      } catch (e) {
        w.failures.push(e.message);
      }
    }
  });
  const answered = () => workers.reduce((sum, w) => sum + w.answers.length, 0);
  const until = async (count) => {
    while (answered() < count) await sleep(20);
  };

  await until(30);
  const first = await command(['backup', target, '--data-dir', dataA, '--database', databaseA]);
  assert.equal(first.status, 0, first.stderr);
  const backup1 = first.stdout.trim();
  await until(answered() + 30);
  const secondStarted = Date.now();
  const second = await command(['backup', target, '--data-dir', dataA, '--database', databaseA]);
  assert.equal(second.status, 0, second.stderr);
  const backup2 = second.stdout.trim();
  await until(answered() + 10); // the load went on past the backup
  loading = false;
  await Promise.all(loops);
  for (const w of workers) assert.deepEqual(w.failures, [], `worker ${w.n} failed under the backups`);

  const manifest1 = JSON.parse(readFileSync(join(backup1, 'manifest.json'), 'utf8'));
  const manifest2 = JSON.parse(readFileSync(join(backup2, 'manifest.json'), 'utf8'));
  const inFirst = new Set(manifest1.objects.map((o) => o.id));
  const shared = manifest2.objects.filter((o) => inFirst.has(o.id));
  assert.ok(shared.length > 0, 'the second backup shares objects with the first');
  assert.equal(manifest2.previous, backup1.split('/').pop());
  assert.equal(manifest2.objects_linked_from_previous, shared.length, 'objects of the first backup are linked, not copied');
  for (const o of shared.slice(0, 20)) {
    assert.equal(statSync(join(backup2, 'objects', o.id)).ino, statSync(join(backup1, 'objects', o.id)).ino);
  }
  for (const secret of ['secrets/jwt_secret', 'secrets/secret_key', 'secrets/url_signing_key', 'settings.conf']) {
    assert.equal(statSync(join(backup2, secret)).mode & 0o777, 0o600, `${secret} is private`);
  }
  assert.deepEqual(readdirSync(target).filter((n) => !n.startsWith('pictally-backup-') && n !== '.lock'), [],
    'nothing half-written is left in the target');

  // The server is lost: its data folder and its database go.
  await stopServer(a);
  rmSync(dataA, { recursive: true, force: true });
  stopPostgres(join(tmp, 'postgres-a'));
  rmSync(join(tmp, 'postgres-a'), { recursive: true, force: true });

  const databaseB = startPostgres('postgres-b');
  const dataB = join(tmp, 'data-b');
  const restored = await command(['restore', target, '--data', dataB, '--database', databaseB]);
  assert.equal(restored.status, 0, restored.stderr);
  assert.ok(restored.stdout.includes(backup2), 'the newest backup of the folder is restored');
  const b = await startServer('server-b', dataB, databaseB);

  // No object row without its file, no file without its row, no answer naming a lost object.
  const rows = psql(databaseB, 'select id from storage.objects order by id').split('\n').filter(Boolean);
  const files = readdirSync(join(dataB, 'storage', 'objects')).sort();
  assert.deepEqual(files, rows, 'object rows and files match one to one');
  assert.equal(rows.length, manifest2.objects.length);
  assert.equal(psql(databaseB, `select count(*) from public.responses r, unnest(r.storage_paths || r.thumb_paths) p
    where not exists (select 1 from storage.objects o where o.name = p)`), '0', 'every answer has its objects');

  // Each user comes back with the session from before the backups and finds every answer that
  // was committed before the second backup's snapshot, byte for byte, unless its deletion was
  // committed before it too; a deletion sent after the snapshot has not reached the backup.
  const snapshotAt = Date.parse(manifest2.created_at);
  assert.ok(snapshotAt > secondStarted && snapshotAt < Date.now(), 'the manifest names the snapshot\'s time');
  let checked = 0;
  for (const w of workers) {
    const sb = client(b.url);
    const set = await sb.auth.setSession({ access_token: w.session.access_token, refresh_token: w.session.refresh_token });
    assert.equal(set.error, null, 'the old session is taken');
    assert.equal((await sb.auth.getUser()).data.user.id, w.session.user.id);
    const bucket = sb.storage.from('photos');
    const kept = [...w.answers, ...w.deleted.filter((x) => x.startedAt > snapshotAt)].filter((x) => x.at < snapshotAt);
    for (const answer of kept) {
      const row = await sb.from('responses').select('*').eq('request_id', answer.requestId).single();
      assert.equal(row.error, null, `the answer to ${answer.requestId} is there`);
      assert.deepEqual([...row.data.storage_paths, ...row.data.thumb_paths], answer.paths);
      for (const [i, path] of answer.paths.entries()) {
        const got = await bucket.download(path);
        assert.equal(got.error, null, `${path} downloads`);
        assert.equal(sha(Buffer.from(await got.data.arrayBuffer())), answer.sums[i], `${path} is byte-identical`);
      }
      checked++;
    }
    for (const gone of w.deleted.filter((x) => x.at < snapshotAt)) {
      const row = await sb.from('requests').select('id').eq('id', gone.requestId);
      assert.deepEqual(row.data, [], 'a request deleted before the backup stays deleted');
    }
    const refreshed = await sb.auth.refreshSession();
    assert.equal(refreshed.error, null, 'the old refresh token still works');
  }
  assert.ok(checked >= 50, `only ${checked} answers were checked`);

  // verify: the backup as it is, one with a flipped byte, one with an object gone. Copies,
  // since the backup's files are links shared with the first backup.
  assert.equal((await command(['verify', backup2])).status, 0);
  const damaged = join(tmp, 'damaged');
  cpSync(backup2, damaged, { recursive: true });
  const [flipped, lost] = manifest2.objects.filter((o) => o.size > 0);
  const flippedFile = join(damaged, 'objects', flipped.id);
  const bytes = readFileSync(flippedFile);
  bytes[Math.floor(bytes.length / 2)] ^= 0x01;
  writeFileSync(flippedFile, bytes);
  rmSync(join(damaged, 'objects', lost.id));
  const verified = await command(['verify', damaged]);
  assert.equal(verified.status, 1);
  assert.match(verified.stderr, new RegExp(`object ${flipped.id} .*does not match its SHA-256`));
  assert.match(verified.stderr, new RegExp(`object ${lost.id} .*is missing`));
  assert.match(verified.stderr, /2 problems/);

  // restore refuses what it must not overwrite or cannot serve, and touches nothing then.
  const newer = join(tmp, 'newer');
  cpSync(backup2, newer, { recursive: true });
  const newerManifest = { ...manifest2, release: '99.0.0', migrations: [...manifest2.migrations, 'migrations/29991231000000_future.sql'] };
  writeFileSync(join(newer, 'manifest.json'), JSON.stringify(newerManifest));
  // A manifest is outside input: one that names a file outside its backup is refused whole.
  const tampered = join(tmp, 'tampered');
  cpSync(backup2, tampered, { recursive: true });
  const tamperedManifest = structuredClone(manifest2);
  tamperedManifest.objects[0].id = '../secrets/jwt_secret';
  writeFileSync(join(tampered, 'manifest.json'), JSON.stringify(tamperedManifest));
  const outside = await command(['verify', tampered]);
  assert.equal(outside.status, 1);
  assert.match(outside.stderr, /names an object file outside the backup/);
  const databaseC = startPostgres('postgres-c');
  const cases = [
    { name: 'a data folder that is not empty', args: ['restore', backup2, '--data', dataB, '--database', databaseC], message: /is not empty/ },
    { name: 'a database that is not empty', args: ['restore', backup2, '--data', join(tmp, 'data-c'), '--database', databaseB], message: /database .* is not empty/ },
    { name: 'a newer release', args: ['restore', newer, '--data', join(tmp, 'data-c'), '--database', databaseC], message: /made by a newer release \(99\.0\.0.*29991231000000_future/ },
    { name: 'a damaged backup', args: ['restore', damaged, '--data', join(tmp, 'data-c'), '--database', databaseC], message: /is damaged/ },
    { name: 'a manifest naming files outside', args: ['restore', tampered, '--data', join(tmp, 'data-c'), '--database', databaseC], message: /outside the backup/ },
  ];
  for (const c of cases) {
    const refused = await command(c.args);
    assert.equal(refused.status, 1, `${c.name} is refused`);
    assert.match(refused.stderr, c.message, c.name);
    assert.ok(!existsSync(join(tmp, 'data-c')), `${c.name}: no data folder is made`);
    assert.equal(psql(databaseC, "select count(*) from pg_namespace where nspname = 'storage'"), '0', `${c.name}: the database stays empty`);
  }
  // Retention: a third backup (of the restored server) with --keep 2 removes the first; the
  // second, whose objects were links to the first's files, stays whole.
  const third = await command(['backup', target, '--keep', '2', '--data-dir', dataB, '--database', databaseB]);
  assert.equal(third.status, 0, third.stderr);
  assert.deepEqual(readdirSync(target).filter((n) => n.startsWith('pictally-backup-')).sort(),
    [backup2, third.stdout.trim()].map((p) => p.split('/').pop()).sort());
  assert.equal((await command(['verify', backup2])).status, 0, 'the second backup survives the first one\'s removal');
  assert.equal(JSON.parse(readFileSync(join(third.stdout.trim(), 'manifest.json'), 'utf8')).objects_linked_from_previous,
    manifest2.objects.length, 'the restored server\'s objects are the second backup\'s');
  await stopServer(b);
  console.log(`backup drill: ${checked} answers and ${rows.length} objects came back; ${shared.length} objects linked from the first backup`);
}

try {
  await main();
} finally {
  for (const child of running) child.kill('SIGKILL');
  for (const folder of clusters) {
    try {
      execFileSync(postgres, ['stop', folder]);
    } catch {
      // already gone
    }
  }
  rmSync(tmp, { recursive: true, force: true });
}
