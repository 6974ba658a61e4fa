// Fills a fresh pictally-backend with what a small group keeps there, through the official
// client as the app would write it, and writes expected.json: what the upgrade test must find
// again. Run by make_fixture.sh, which provides the server.
//
//   node make_fixture.mjs <url> <publishable key> <data folder> <photo.jpg> <expected.json>

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const [url, key, dataDir, photoFile, expectedFile] = process.argv.slice(2);
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

function client() {
  const items = new Map();
  const storage = { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v), removeItem: (k) => void items.delete(k) };
  return createClient(url, key, {
    auth: { storage, persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket }, // Node 20 has no WebSocket of its own
  });
}

function lastCodeTo(address) {
  const folder = join(dataDir, 'mail');
  const mails = readdirSync(folder).filter((n) => n.endsWith('.json')).sort()
    .map((n) => JSON.parse(readFileSync(join(folder, n), 'utf8'))).filter((m) => m.to === address);
  return mails[mails.length - 1].code;
}

const ok = (reply) => {
  assert.equal(reply.error, null, reply.error?.message);
  return reply.data;
};

const email = 'oppgradering@example.com';
const anna = client();
ok(await anna.auth.signInWithOtp({ email }));
const annaId = ok(await anna.auth.verifyOtp({ email, token: lastCodeTo(email), type: 'email' })).user.id;
ok(await anna.auth.updateUser({ data: { name: 'Anna' } }));
const bjorn = client();
const bjornId = ok(await bjorn.auth.signInAnonymously()).user.id;

const group = ok(await anna.from('groups').insert({ name: 'Hytta 2026', owner_user_id: annaId }).select('*').single());
const annaSlot = ok(await anna.from('members').insert({ group_id: group.id, name: 'Anna', claimed_by_user_id: annaId }).select('*').single());
const bjornSlot = ok(await anna.rpc('add_group_member', { p_group_id: group.id, p_name: 'Bjørn', p_email: null }));
ok(await anna.rpc('add_group_member', { p_group_id: group.id, p_name: 'Cecilie', p_email: null }));
const code = ok(await anna.from('groups').select('invite_code').eq('id', group.id).single()).invite_code;
const bjornSlotId = typeof bjornSlot === 'string' ? bjornSlot : bjornSlot.id;
ok(await bjorn.rpc('claim_member_with_code', { code, p_member_id: bjornSlotId }));

const trip = ok(await anna.from('requests').insert({
  group_id: group.id, title: 'Bilder fra hytta', created_by_member_id: annaSlot.id,
  location_name: 'Geilo', location_lat: 60.5339, location_lng: 8.2064, location_radius_km: 10,
  time_start: '2026-07-10T00:00:00', time_end: '2026-07-20T23:59:59',
}).select('*').single());
const dinner = ok(await bjorn.from('requests').insert({ group_id: group.id, title: 'Middagen', created_by_member_id: bjornSlotId }).select('*').single());

const photo = readFileSync(photoFile);
const objects = {};
async function answer(sb, request, slotId, count) {
  const paths = [];
  const thumbs = [];
  for (let i = 0; i < count; i++) {
    const base = `${group.id}/${request.id}/${slotId}/1765000000000-${i}-bilde${i}.jpg`;
    const bytes = Buffer.concat([photo, Buffer.from(`\n${request.id} ${i}`)]); // each its own bytes
    const thumb = Buffer.concat([photo, Buffer.from(`\nthumb ${request.id} ${i}`)]);
    const thumbPath = base.replace(/\.jpg$/, '_thumb.jpg');
    ok(await sb.storage.from('photos').upload(base, bytes, { contentType: 'image/jpeg' }));
    ok(await sb.storage.from('photos').upload(thumbPath, thumb, { contentType: 'image/jpeg' }));
    objects[base] = sha(bytes);
    objects[thumbPath] = sha(thumb);
    paths.push(base);
    thumbs.push(thumbPath);
  }
  ok(await sb.from('responses').upsert({
    request_id: request.id, member_id: slotId, type: 'photos', storage_paths: paths, thumb_paths: thumbs, photo_count: count,
  }));
  ok(await sb.functions.invoke('extract-photo-exif', { body: { groupId: group.id, paths } }));
  return paths;
}
const bjornPaths = await answer(bjorn, trip, bjornSlotId, 2);
await answer(anna, dinner, annaSlot.id, 1);
ok(await anna.from('responses').upsert({ request_id: trip.id, member_id: annaSlot.id, type: 'noPhotos' }));
ok(await bjorn.from('requests').update({ closed: true }).eq('id', dinner.id));
ok(await anna.rpc('set_group_icon', { gid: group.id, path: bjornPaths[0] }));

writeFileSync(expectedFile, `${JSON.stringify({
  email,
  group: {
    id: group.id, name: group.name, icon: bjornPaths[0], slots: ['Anna', 'Bjørn', 'Cecilie'],
    requests: ['Bilder fra hytta', 'Middagen'], photos: 3,
  },
  users: [annaId, bjornId],
  objects,
}, null, 1)}\n`);
