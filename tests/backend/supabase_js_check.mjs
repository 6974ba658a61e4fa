// The official JavaScript client against pictally-backend: anonymous sign-in, refresh, e-mail
// code and PKCE link sign-in, user update, table reads and writes, rpc and error objects,
// storage uploads, signing, downloads and removal, function calls, and Realtime subscriptions.
// Run by CTest through with-backend.sh, which provides the server and its keys.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const url = process.env.PICTALLY_TEST_BACKEND_URL;
const key = process.env.PICTALLY_TEST_PUBLISHABLE_KEY;
const dataDir = process.env.PICTALLY_TEST_DATA_DIR;
assert.ok(url && key && dataDir, 'run through tests/backend/with-backend.sh');

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

// `vsn` undefined: the client's own Realtime protocol (2.0.0 today).
function client(flowType = 'implicit', vsn = undefined) {
  return createClient(url, key, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, flowType },
    // Node 20 has no WebSocket of its own.
    realtime: { transport: WebSocket, ...(vsn ? { vsn } : {}) },
  });
}

// Subscribes to every change of `tables`; resolves with the list the changes land in.
async function follow(supabase, name, tables) {
  const received = [];
  let channel = supabase.channel(name);
  for (const table of tables) {
    channel = channel.on('postgres_changes', { event: '*', schema: 'public', table }, (payload) => received.push(payload));
  }
  await new Promise((resolve, reject) => {
    channel.subscribe((status, error) => {
      if (status === 'SUBSCRIBED') resolve();
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(error ?? new Error(status));
    });
  });
  return { received, channel };
}

async function arrival(received, match, what) {
  const deadline = Date.now() + 1000;
  while (Date.now() < deadline) {
    const found = received.find(match);
    if (found) return found;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail(`${what} did not arrive within a second`);
}

function lastMailTo(address) {
  const folder = join(dataDir, 'mail');
  const names = existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.json') && !n.startsWith('.')).sort() : [];
  const mails = names.map((n) => JSON.parse(readFileSync(join(folder, n), 'utf8'))).filter((m) => m.to === address);
  assert.ok(mails.length > 0, `no mail to ${address}`);
  return mails[mails.length - 1];
}

const checks = [];
const check = (name, fn) => checks.push([name, fn]);

check('anonymous sign-in and refresh', async () => {
  const supabase = client();
  const { data, error } = await supabase.auth.signInAnonymously({ options: { data: { name: 'Node' } } });
  assert.equal(error, null);
  assert.equal(data.user.is_anonymous, true);
  assert.equal(data.user.user_metadata.name, 'Node');
  const before = data.session.refresh_token;
  const refreshed = await supabase.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, before);
  const { data: me, error: userError } = await supabase.auth.getUser();
  assert.equal(userError, null);
  assert.equal(me.user.id, data.user.id);
  const updated = await supabase.auth.updateUser({ data: { name: 'Nora' } });
  assert.equal(updated.error, null);
  assert.equal(updated.data.user.user_metadata.name, 'Nora');
  assert.equal((await supabase.auth.signOut()).error, null);
});

check('e-mail code sign-in', async () => {
  const supabase = client();
  const email = 'node-kode@example.com';
  const sent = await supabase.auth.signInWithOtp({ email });
  assert.equal(sent.error, null);
  const wrong = await supabase.auth.verifyOtp({ email, token: '000000' === lastMailTo(email).code ? '111111' : '000000', type: 'email' });
  assert.equal(wrong.error?.code, 'otp_expired');
  const { data, error } = await supabase.auth.verifyOtp({ email, token: lastMailTo(email).code, type: 'email' });
  assert.equal(error, null);
  assert.equal(data.session.user.email, email);
  assert.equal(data.user.is_anonymous, false);
});

check('e-mail link sign-in with PKCE', async () => {
  const supabase = client('pkce');
  const email = 'node-lenke@example.com';
  const sent = await supabase.auth.signInWithOtp({ email, options: { emailRedirectTo: 'pictally://auth-callback' } });
  assert.equal(sent.error, null);
  const opened = await fetch(lastMailTo(email).link, { redirect: 'manual' });
  assert.equal(opened.status, 303);
  const location = new URL(opened.headers.get('location'));
  assert.equal(location.protocol, 'pictally:');
  const code = location.searchParams.get('code');
  assert.ok(code);
  const { data, error } = await supabase.auth.exchangeCodeForSession(code);
  assert.equal(error, null);
  assert.equal(data.user.email, email);
});

check('tables and rpc', async () => {
  const supabase = client();
  const { data: signIn } = await supabase.auth.signInAnonymously();
  const uid = signIn.user.id;
  const group = await supabase.from('groups').insert({ name: 'Fra Node', owner_user_id: uid }).select('*').single();
  assert.equal(group.error, null);
  assert.equal(group.data.name, 'Fra Node');
  const slot = await supabase
    .from('members')
    .insert({ group_id: group.data.id, name: 'Meg', claimed_by_user_id: uid })
    .select('*')
    .single();
  assert.equal(slot.error, null);
  const added = await supabase.rpc('add_group_member', { p_group_id: group.data.id, p_name: 'Deg', p_email: null });
  assert.equal(added.error, null);
  assert.equal(added.data.name, 'Deg');

  const request = await supabase
    .from('requests')
    .insert({ group_id: group.data.id, title: 'Bilder', created_by_member_id: slot.data.id, target_member_ids: null, is_share: false })
    .select()
    .single();
  assert.equal(request.error, null);
  assert.equal(request.data.closed, false);
  const answer = await supabase.from('responses').upsert({
    request_id: request.data.id, member_id: slot.data.id, type: 'noPhotos', asset_ids: [], storage_paths: [], thumb_paths: [], photo_count: 0,
    responded_at: '2026-05-01T08:00:00.000',
  });
  assert.equal(answer.error, null);
  const closed = await supabase.from('requests').update({ closed: true }).eq('id', request.data.id);
  assert.equal(closed.error, null);

  const members = await supabase.from('members').select('id, name').eq('group_id', group.data.id).order('name', { ascending: false });
  assert.equal(members.error, null);
  assert.deepEqual(members.data.map((m) => m.name), ['Meg', 'Deg']);
  const invitations = await supabase
    .from('group_invitations')
    .select('id, member_id, status, sent_at')
    .neq('status', 'revoked')
    .order('sent_at', { ascending: false, nullsFirst: false });
  assert.equal(invitations.error, null);
  assert.deepEqual(invitations.data, []);
  const inList = await supabase.from('members').select('name').in('id', [slot.data.id]);
  assert.deepEqual(inList.data, [{ name: 'Meg' }]);

  const code = await supabase.from('groups').select('invite_code').eq('id', group.data.id).single();
  const preview = await supabase.rpc('group_preview_for_invite_code', { code: code.data.invite_code });
  assert.equal(preview.error, null);
  assert.equal(preview.data.group_name, 'Fra Node');
  assert.equal(preview.data.members.length, 2);
  const nothing = await supabase.rpc('group_preview_for_invite_code', { code: 'nope' });
  assert.equal(nothing.error, null);
  assert.equal(nothing.data, null);
  const icon = await supabase.rpc('set_group_icon', { gid: group.data.id, path: null });
  assert.equal(icon.error, null);

  const missing = await supabase.from('groups').select('*').eq('id', '00000000-0000-0000-0000-000000000000').single();
  assert.equal(missing.error?.code, 'PGRST116');
  assert.equal(missing.status, 406);
  const maybe = await supabase.from('groups').select('*').eq('id', '00000000-0000-0000-0000-000000000000').maybeSingle();
  assert.equal(maybe.error, null);
  assert.equal(maybe.data, null);
  const unknown = await supabase.from('nope').select('*');
  assert.equal(unknown.error?.code, 'PGRST205');
  const refused = await supabase.from('members').insert({ group_id: group.data.id, name: 'X', claimed_by_user_id: '00000000-0000-0000-0000-000000000000' });
  assert.equal(refused.error?.code, '42501');
  assert.equal(refused.status, 403);
});

check('storage and functions', async () => {
  const supabase = client();
  const { data: signIn } = await supabase.auth.signInAnonymously();
  const uid = signIn.user.id;
  const group = await supabase.from('groups').insert({ name: 'Lagring', owner_user_id: uid }).select('*').single();
  const slot = await supabase.from('members').insert({ group_id: group.data.id, name: 'Meg', claimed_by_user_id: uid }).select('*').single();
  const request = await supabase
    .from('requests')
    .insert({ group_id: group.data.id, title: 'Bilder', created_by_member_id: slot.data.id })
    .select()
    .single();
  assert.equal(request.error, null);
  const folder = `${group.data.id}/${request.data.id}/${slot.data.id}`;
  const bytes = Buffer.from([0xff, 0xd8, 0x00, 0x01, 0x02, 0xff, 0xd9]);
  const bucket = supabase.storage.from('photos');

  const up = await bucket.upload(`${folder}/1-0-bilde.jpg`, bytes, { cacheControl: '3600', upsert: false, contentType: 'image/jpeg' });
  assert.equal(up.error, null);
  assert.equal(up.data.path, `${folder}/1-0-bilde.jpg`);
  assert.equal(up.data.fullPath, `photos/${folder}/1-0-bilde.jpg`);
  assert.ok(up.data.id);
  const twice = await bucket.upload(`${folder}/1-0-bilde.jpg`, bytes, { contentType: 'image/jpeg' });
  assert.equal(twice.error?.statusCode, '409');

  const signed = await bucket.createSignedUrls([`${folder}/1-0-bilde.jpg`, `${folder}/mangler.jpg`], 60);
  assert.equal(signed.error, null);
  assert.equal(signed.data[0].error, null);
  assert.ok(signed.data[0].signedUrl.startsWith(`${url}/storage/v1/object/sign/photos/${folder}/1-0-bilde.jpg?token=`));
  assert.ok(signed.data[1].error);
  const fetched = await fetch(signed.data[0].signedUrl);
  assert.equal(fetched.status, 200);
  assert.equal(fetched.headers.get('content-type'), 'image/jpeg');
  assert.deepEqual(Buffer.from(await fetched.arrayBuffer()), bytes);
  const single = await bucket.createSignedUrl(`${folder}/1-0-bilde.jpg`, 60);
  assert.equal(single.error, null);
  assert.ok(single.data.signedUrl.includes('token='));
  const downloaded = await bucket.download(`${folder}/1-0-bilde.jpg`);
  assert.equal(downloaded.error, null);
  assert.deepEqual(Buffer.from(await downloaded.data.arrayBuffer()), bytes);

  const exif = await supabase.functions.invoke('extract-photo-exif', { body: { groupId: group.data.id, paths: [`${folder}/1-0-bilde.jpg`] } });
  assert.equal(exif.error, null);
  assert.equal(exif.data.result, 'ok');
  const notify = await supabase.functions.invoke('notify-new-request', { body: { requestId: request.data.id } });
  assert.equal(notify.error, null);
  assert.deepEqual(notify.data.result, 'ok');
  const reminder = await supabase.functions.invoke('send-request-reminder', { body: { requestId: request.data.id } });
  assert.equal(reminder.error, null);
  assert.equal(reminder.data.result, 'none_missing');
  const invite = await supabase.functions.invoke('send-group-invite', { body: { memberId: slot.data.id } });
  assert.equal(invite.data.result, 'not_authorized');
  const unknown = await supabase.functions.invoke('no-such-function', { body: {} });
  assert.equal(unknown.error?.context?.status, 404);

  const removed = await bucket.remove([`${folder}/1-0-bilde.jpg`]);
  assert.equal(removed.error, null);
  assert.deepEqual(removed.data.map((o) => o.name), [`${folder}/1-0-bilde.jpg`]);

  const gone = await supabase.functions.invoke('delete-account');
  assert.equal(gone.error, null);
  assert.equal(gone.data.result, 'ok');
  const user = await supabase.auth.getUser();
  assert.ok(user.error);
});

// The client's own protocol, and 1.0.0, which the desktop app and older clients speak.
for (const vsn of [undefined, '1.0.0']) {
  check(`realtime (${vsn ?? 'default protocol'}): changes reach the group, as each member may read them`, async () => {
    const ann = client('implicit', vsn);
    const bob = client('implicit', vsn);
    const stranger = client('implicit', vsn);
    const annUser = (await ann.auth.signInAnonymously()).data.user;
    await bob.auth.signInAnonymously();
    await stranger.auth.signInAnonymously();
    const group = await ann.from('groups').insert({ name: 'Sanntid', owner_user_id: annUser.id }).select('*').single();
    assert.equal(group.error, null);
    const annSlot = await ann.from('members').insert({ group_id: group.data.id, name: 'Ann', claimed_by_user_id: annUser.id }).select('*').single();
    const bobSlot = await ann.from('members').insert({ group_id: group.data.id, name: 'Bob' }).select('*').single();
    assert.equal(bobSlot.error, null);
    const code = (await ann.from('groups').select('invite_code').eq('id', group.data.id).single()).data.invite_code;

    const tables = ['groups', 'members', 'requests', 'responses', 'photo_meta'];
    assert.equal(ann.realtime.vsn, vsn ?? '2.0.0');
    const annSide = await follow(ann, 'gruppe', tables);
    const strangerSide = await follow(stranger, 'gruppe', tables);

    const claimed = await bob.rpc('claim_member_with_code', { code, p_member_id: bobSlot.data.id });
    assert.equal(claimed.data, true);
    const claim = await arrival(annSide.received, (p) => p.table === 'members' && p.eventType === 'UPDATE', 'the claim');
    const bobAsAnnSees = await ann.from('members').select('*').eq('id', bobSlot.data.id).single();
    assert.deepEqual(claim.new, bobAsAnnSees.data);
    assert.deepEqual(claim.old, { id: bobSlot.data.id });
    assert.equal(claim.schema, 'public');
    assert.equal(claim.errors, null);
    assert.ok(!Number.isNaN(Date.parse(claim.commit_timestamp)));

    const asked = await bob.from('requests').insert({ group_id: group.data.id, title: 'Bilder', created_by_member_id: bobSlot.data.id }).select('*').single();
    assert.equal(asked.error, null);
    const request = await arrival(annSide.received, (p) => p.table === 'requests' && p.eventType === 'INSERT', 'the request');
    assert.deepEqual(request.new, (await ann.from('requests').select('*').eq('id', asked.data.id).single()).data);
    assert.deepEqual(request.old, {});

    const answered = await ann.from('responses').insert({ request_id: asked.data.id, member_id: annSlot.data.id, type: 'noPhotos' });
    assert.equal(answered.error, null);
    await arrival(annSide.received, (p) => p.table === 'responses' && p.eventType === 'INSERT', 'the answer');

    assert.equal((await bob.from('requests').update({ closed: true }).eq('id', asked.data.id)).error, null);
    const closed = await arrival(annSide.received, (p) => p.table === 'requests' && p.eventType === 'UPDATE', 'the close');
    assert.equal(closed.new.closed, true);
    assert.equal((await bob.from('requests').delete().eq('id', asked.data.id)).error, null);
    const deleted = await arrival(annSide.received, (p) => p.table === 'requests' && p.eventType === 'DELETE', 'the deletion');
    assert.deepEqual(deleted.old, { id: asked.data.id });
    assert.deepEqual(deleted.new, {});

    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(strangerSide.received, []);
    for (const supabase of [ann, stranger]) {
      await supabase.removeAllChannels();
    }
  });
}

let failed = 0;
for (const [name, fn] of checks) {
  try {
    await fn();
    console.log(`PASS   : ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL!  : ${name}\n${e?.stack ?? e}`);
  }
}
console.log(`Totals: ${checks.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
