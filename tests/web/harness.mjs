// What the web app's browser checks share: Debian's Chromium through puppeteer-core as a
// phone (360 × 800, touch), a seeded group made through the official client, a relay that
// counts what reaches the server and can cut it, and finding controls as a person would, by
// role and accessible name.
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import puppeteer from 'puppeteer-core';

export const backendUrl = process.env.PICTALLY_TEST_BACKEND_URL?.replace(/\/+$/, '');
export const publishableKey = process.env.PICTALLY_TEST_PUBLISHABLE_KEY;
export const secretKey = process.env.PICTALLY_TEST_SECRET_KEY;
export const dataDir = process.env.PICTALLY_TEST_DATA_DIR;

export function chromiumPath() {
  for (const candidate of [process.env.PICTALLY_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && existsSync(candidate)) return candidate;
  }
  return null;
}

export async function launch() {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error('no chromium: install it with ./dev setup');
  return puppeteer.launch({
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--no-first-run', '--lang=nb-NO'],
    env: { ...process.env, TZ: process.env.TZ ?? 'Europe/Oslo' },
  });
}

export const phoneViewport = { width: 360, height: 800, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

// A tab with the phone's viewport that fails the check on any page error, refused script or
// policy violation.
export async function phonePage(browser, { viewport = phoneViewport, dark = false, context } = {}) {
  const page = await (context ?? browser).newPage();
  await page.setViewport(viewport);
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }]);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    if (process.env.PICTALLY_WEB_DEBUG) console.log(`request failed: ${request.method()} ${request.url()} ${request.failure()?.errorText}`);
  });
  page.on('response', (response) => {
    if (process.env.PICTALLY_WEB_DEBUG && response.status() >= 400) console.log(`${response.status()} ${response.request().method()} ${response.url()}`);
  });
  page.on('console', (message) => {
    const text = message.text();
    if (process.env.PICTALLY_WEB_DEBUG) console.log(`console ${message.type()}: ${text}`);
    if (message.type() === 'error' && /Content.Security.Policy|Refused/i.test(text)) page.problems.push(`policy: ${text}`);
  });
  return page;
}

export function assertNoProblems(page) {
  if (page.problems.length > 0) throw new Error(page.problems.join('\n'));
}

// The control with this role and accessible name, once it is there.
export function byRole(page, role, name, timeout = 15000) {
  return page.waitForSelector(`::-p-aria([name="${name}"][role="${role}"])`, { timeout, visible: true });
}

export async function tapRole(page, role, name) {
  const element = await byRole(page, role, name);
  // Enabled first: a button that is still busy takes no tap.
  await page.waitForFunction((el) => !el.disabled, { timeout: 15000 }, element);
  await element.tap();
}

export async function waitForText(page, text, timeout = 20000) {
  try {
    await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
  } catch (error) {
    const shown = await page.evaluate(() => document.body.innerText).catch(() => '?');
    throw new Error(`"${text}" not shown within ${timeout / 1000} s at ${page.url()}; the page shows:\n${shown}\n${page.problems?.join('\n') ?? ''}`);
  }
}

export const webUrl = (path, base = backendUrl) => `${base}/web/${path.replace(/^\/+/, '')}`;

export function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

export function nodeClient(key = publishableKey) {
  return createClient(backendUrl, key, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
  });
}

function must(reply, what) {
  if (reply.error) throw new Error(`${what}: ${reply.error.message}`);
  return reply.data;
}

// A group as the desktop's store makes it: the owner's claimed slot, then the others; and
// requests with the eleven columns the desktop writes.
export async function seedGroup({ name, owner = 'Kari', others = ['Ola'], requests = [] }) {
  const supabase = nodeClient();
  const user = must(await supabase.auth.signInAnonymously({ options: { data: { name: owner } } }), 'sign-in').user;
  const group = must(await supabase.from('groups').insert({ name, owner_user_id: user.id }).select('*').single(), 'group');
  const ownSlot = must(
    await supabase.from('members').insert({ group_id: group.id, name: owner, claimed_by_user_id: user.id }).select('*').single(),
    'own slot',
  );
  const slots = [];
  for (const other of others) {
    slots.push(must(await supabase.from('members').insert({ group_id: group.id, name: other }).select('*').single(), 'slot'));
  }
  const made = [];
  for (const r of requests) {
    made.push(
      must(
        await supabase
          .from('requests')
          .insert({
            group_id: group.id, title: r.title, created_by_member_id: ownSlot.id,
            time_start: r.timeStart ?? null, time_end: r.timeEnd ?? null,
            location_name: r.place?.name ?? null, location_lat: r.place?.lat ?? null,
            location_lng: r.place?.lng ?? null, location_radius_km: r.place?.radiusKm ?? null,
            target_member_ids: null, is_share: false,
          })
          .select('*')
          .single(),
        'request',
      ),
    );
  }
  const code = must(await supabase.from('groups').select('invite_code').eq('id', group.id).single(), 'code').invite_code;
  return { supabase, user, group, ownSlot, slots, requests: made, code };
}

// The invitation e-mail's link for a slot, through the development mailbox.
export async function invitationLink(supabase, memberId, email) {
  const reply = must(await supabase.functions.invoke('send-group-invite', { body: { memberId, email } }), 'invite');
  if (reply?.result !== 'sent') throw new Error(`invitation not sent: ${JSON.stringify(reply)}`);
  const folder = join(dataDir, 'mail');
  const mails = readdirSync(folder).filter((n) => n.endsWith('.json')).sort()
    .map((n) => JSON.parse(readFileSync(join(folder, n), 'utf8'))).filter((m) => m.to === email);
  const text = JSON.stringify(mails[mails.length - 1]);
  const match = /https?:\/\/[^"\s\\]+\/invitasjon\/[^"\s\\]+/.exec(text);
  if (!match) throw new Error('no invitation link in the mail');
  return match[0].replace(/\\u0026/g, '&').replace(/&amp;/g, '&');
}

export function serviceClient() {
  return createClient(backendUrl, secretKey, {
    auth: { storage: memoryStorage(), persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
}

export async function storedObject(path) {
  const { data, error } = await serviceClient().storage.from('photos').download(path);
  if (error) throw new Error(`download ${path}: ${error.message}`);
  return Buffer.from(await data.arrayBuffer());
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
export const randomFile = (size) => randomBytes(size);

// A relay in front of the backend: the page is served through it, so its own address is the
// backend's to the page (config.json says so). It counts the body bytes of every resumable
// upload request that reach the server and can cut every connection under way.
export async function startRelay(through = backendUrl) {
  const target = new URL(through);
  const sockets = new Set();
  const stats = { patchBytes: 0, patches: 0 };
  const server = http.createServer((req, res) => {
    const isPatch = req.method === 'PATCH' && req.url.includes('/upload/resumable/');
    if (isPatch) stats.patches += 1;
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: { ...req.headers, host: target.host } },
      (reply) => {
        if (req.url.endsWith('/web/config.json')) {
          const parts = [];
          reply.on('data', (c) => parts.push(c));
          reply.on('end', () => {
            const config = JSON.parse(Buffer.concat(parts).toString('utf8'));
            config.backendUrl = relay.url;
            const body = JSON.stringify(config);
            res.writeHead(reply.statusCode, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
            res.end(body);
          });
          return;
        }
        const headers = { ...reply.headers };
        if (headers.location) headers.location = headers.location.replace(backendUrl, relay.url).replace(through, relay.url);
        res.writeHead(reply.statusCode, headers);
        reply.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    req.on('data', (chunk) => {
      if (isPatch) stats.patchBytes += chunk.length;
    });
    req.pipe(upstream);
    res.on('close', () => upstream.destroy());
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const relay = {
    url: `http://127.0.0.1:${server.address().port}`,
    stats,
    cut: () => sockets.forEach((s) => s.destroy()),
    close: () => new Promise((resolve) => { sockets.forEach((s) => s.destroy()); server.close(resolve); }),
  };
  return relay;
}

export async function setNetwork(page, conditions) {
  const session = page.cdp ?? (page.cdp = await page.createCDPSession());
  await session.send('Network.enable');
  await session.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1, ...conditions,
  });
}

export async function waitUntil(predicate, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not happen within ${timeout / 1000} s`);
}
