// The web app's rules that must read exactly as the desktop's, as tables: object names, the
// thumbnail bound, sizes, time windows, the suggestion rule, image headers, stored times and
// the configuration document. The TypeScript is bundled on the fly with the app's own esbuild.
import assert from 'node:assert/strict';
import { check, runCases, webModules } from './ts_cases.mjs';

const entry = `
export * from './src/upload/names';
export * from './src/upload/image_header';
export * from './src/upload/suggest';
export * from './src/format';
export { parseRequest, localIsoTime, parsePreview, photoCount } from './src/backend/records';
export { parseConfig } from './src/config';
`;
const m = await webModules(entry);

check('object names as the desktop writes them', () => {
  assert.equal(m.safeStorageName('Ferie på Ålesund (2).jpg'), 'Ferie_p___lesund__2_.jpg');
  assert.equal(m.originalObjectPath('g', 'r', 'm', 1700000000123, 0, 'Ferie på Ålesund (2).jpg'), 'g/r/m/1700000000123-0-Ferie_p___lesund__2_.jpg');
  assert.equal(m.thumbnailObjectPath('g', 'r', 'm', 1700000000123, 12), 'g/r/m/1700000000123-12-thumb.jpg');
  assert.equal(m.assetId(1, 'IMG 2.JPG'), 'desktop-1-IMG 2.JPG');
});

check('the thumbnail bound falls on the stored sides, orientation applied', () => {
  for (const [w, h, orientation, expected] of [
    [400, 300, 1, null],
    [600, 600, 1, null],
    [4000, 3000, 1, [600, 450]],
    [3000, 4000, 1, [450, 600]],
    [1000, 1000, 1, [600, 600]],
    [4000, 3000, 6, [600, 800]],
    [3000, 4000, 8, [800, 600]],
    [4000, 3000, 3, [600, 450]],
  ]) {
    const size = m.thumbnailSize({ width: w, height: h }, orientation);
    assert.deepEqual(size && [size.width, size.height], expected, `${w}×${h} orientation ${orientation}`);
  }
});

check('sizes', () => {
  for (const [bytes, text] of [[1023, '1023 B'], [1024, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [2.5 * 1048576, '2.5 MB']]) {
    assert.equal(m.formatSize(bytes), text);
  }
});

check('time windows and places', () => {
  const d = (s) => new Date(s);
  assert.equal(m.formatTimeCriterion(d('2026-05-02T00:00'), d('2026-05-02T23:59')), 'lørdag 2. mai');
  assert.equal(m.formatTimeCriterion(d('2026-05-02T00:00'), d('2026-05-03T00:00')), 'lørdag 2. mai – søndag 3. mai');
  assert.equal(m.formatTimeCriterion(d('2026-05-02T10:00'), d('2026-05-02T23:59')), 'lørdag 2. mai 10:00–23:59');
  assert.equal(m.formatTimeCriterion(d('2026-05-02T00:00'), d('2026-05-02T23:58')), 'lørdag 2. mai 00:00–23:58');
  assert.equal(m.formatTimeCriterion(d('2026-05-02T18:00'), d('2026-05-02T09:30')), 'lørdag 2. mai 18:00–09:30');
  const place = (radiusKm) => m.placeText({ location: { name: 'Bergen', lat: 0, lng: 0, radiusKm } });
  assert.equal(place(2.5), 'Bergen (3 km)');
  assert.equal(place(0.4), 'Bergen (0 km)');
  assert.equal(m.avatarLetter('øystein'), 'Ø');
  assert.equal(m.avatarLetter(''), '?');
});

check('suggestions follow the desktop rule', () => {
  const request = (extra) => ({ timeStart: null, timeEnd: null, location: null, ...extra });
  const window = { timeStart: new Date('2026-04-03T08:00'), timeEnd: new Date('2026-04-06T20:00') };
  const svolvaer = { name: 'Svolvær', lat: 68.2343, lng: 14.5636, radiusKm: 30 };
  const at = (t, lat = null, lng = null) => ({ takenAt: t ? new Date(t) : null, lat, lng });
  for (const [info, req, expected, why] of [
    [at('2026-04-04T10:00'), request({}), false, 'no criteria suggest nothing'],
    [at('2026-04-04T10:00'), request(window), true, 'inside the window'],
    [at('2026-04-06T20:00:01'), request(window), false, 'after the window'],
    [at(null), request(window), false, 'no time for a window'],
    [at('2026-04-04T10:00', 68.15, 14.2), request({ ...window, location: svolvaer }), true, 'inside both'],
    [at('2026-04-04T10:00', 59.91, 10.75), request({ ...window, location: svolvaer }), false, 'outside the radius'],
    [at('2026-04-04T10:00'), request({ ...window, location: svolvaer }), true, 'no position: the window decides'],
    [at('2026-04-04T10:00'), request({ location: svolvaer }), false, 'no position, no window'],
  ]) {
    assert.equal(m.matchesRequest(info, req), expected, why);
  }
});

check('image headers give the stored size', () => {
  const jpeg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe1, 0x00, 0x04, 0x00, 0x00, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x0b, 0xb8, 0x0f, 0xa0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(m.headerSize(jpeg), { width: 4000, height: 3000 });
  const png = new Uint8Array(24);
  png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  new DataView(png.buffer).setUint32(16, 400);
  new DataView(png.buffer).setUint32(20, 300);
  assert.deepEqual(m.headerSize(png), { width: 400, height: 300 });
  assert.equal(m.headerSize(Uint8Array.from([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70])), null, 'HEIC is not read');
});

check('stored times and rows', () => {
  const t = new Date(2026, 4, 1, 8, 0, 0, 5);
  assert.equal(m.localIsoTime(t), '2026-05-01T08:00:00.005');
  const row = {
    id: 'r', group_id: 'g', title: 'T', created_by_member_id: 'm', created_at: '2026-05-01T06:00:00+00:00',
    time_start: '2026-05-01T08:00:00', time_end: null, location_name: 'X', location_lat: 1, location_lng: 2,
    location_radius_km: null, target_member_ids: null, closed: false, is_share: false,
  };
  const parsed = m.parseRequest(row);
  assert.equal(parsed.timeStart.getHours(), 8, 'a time without a zone is local');
  assert.equal(parsed.location, null, 'a place needs all four columns');
  assert.equal(parsed.targetMemberIds, null);
  assert.throws(() => m.parseRequest({ ...row, created_at: 'soon' }));
  assert.equal(m.parsePreview(null), null);
  assert.throws(() => m.parsePreview({ group_id: 'g', owner_user_id: 'o', members: [] }), /group_name/);
  assert.equal(m.photoCount({ assetIds: [], storagePaths: ['a', 'b'] }), 2);
});

check('the configuration document', () => {
  const good = { backendUrl: 'https://x.example/', publishableKey: 'k', webAppBaseUrl: 'https://x.example/web/', name: 'P' };
  const config = m.parseConfig(good);
  assert.equal(config.backendUrl, 'https://x.example');
  assert.equal(config.appUriScheme, 'pictally');
  assert.equal(config.installAppUrl, null);
  assert.equal(m.parseConfig({ ...good, installAppUrl: 'javascript:alert(1)' }).installAppUrl, null, 'only web addresses');
  assert.equal(m.parseConfig({ ...good, appUriScheme: 'no scheme!' }).appUriScheme, 'pictally');
  assert.throws(() => m.parseConfig({ ...good, backendUrl: 'ftp://x' }));
  assert.throws(() => m.parseConfig([]));
});

await runCases();
