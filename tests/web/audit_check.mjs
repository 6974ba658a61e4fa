// Every screen of the web app, on a phone, passes the accessibility audit (axe-core, the
// WCAG 2.2 A and AA rules) and shows text from data as text: a group name with tags and a
// script in it renders as those characters, and nothing of it runs. The server offers the
// desktop app (--install-app-url), which the group list suggests until dismissed.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { assertNoProblems, backendUrl, byRole, launch, phonePage, tapRole, waitForText } from './harness.mjs';
import { hostileName, seedScreens, walkScreens } from './screens.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];

// What the server sends with the app: its own scripts only, talk only to the backend, no
// address handed on, hashed files kept a year and sent compressed.
async function checkHeaders(screens) {
  const page = await fetch(`${backendUrl}/web/join/${screens.seed.code}`, { headers: { 'accept-encoding': 'gzip' } });
  assert.equal(page.status, 200);
  const policy = page.headers.get('content-security-policy') ?? '';
  assert.match(policy, /default-src 'none'/);
  assert.match(policy, /script-src 'self';/);
  assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/);
  assert.match(policy, new RegExp(`connect-src 'self' ${backendUrl} ws://`));
  assert.equal(page.headers.get('referrer-policy'), 'no-referrer');
  const html = await page.text();
  assert.doesNotMatch(html, /<script>|<script [^>]*>[^<]/, 'no inline script');
  const script = /src="([^"]+\.js)"/.exec(html)[1];
  const asset = await fetch(new URL(script, backendUrl), { headers: { 'accept-encoding': 'gzip' } });
  assert.equal(asset.status, 200);
  assert.match(asset.headers.get('cache-control'), /max-age=31536000, immutable/);
  assert.equal(asset.headers.get('content-encoding'), 'gzip');
  assert.equal((await fetch(`${backendUrl}/web/assets/..%2Fsecret_key`)).status, 404);
}

const browser = await launch();
const failures = [];
try {
  for (const dark of [false, true]) {
    // Each round its own group, so that each starts as a newcomer.
    const screens = await seedScreens();
    if (!dark) await checkHeaders(screens);
    const page = await phonePage(browser, { dark, context: await browser.createBrowserContext() });
    await walkScreens(page, backendUrl, screens, async (name) => {
      // Through the DevTools protocol, which the page's policy does not govern.
      await page.evaluate(axeSource);
      const result = await page.evaluate(
        (runOnly) => window.axe.run(document, { runOnly: { type: 'tag', values: runOnly }, resultTypes: ['violations'] }),
        tags,
      );
      assert.ok(result.passes.length > 0, `${name}: the audit ran no rules`);
      for (const v of result.violations) {
        failures.push(`${name}${dark ? ' (dark)' : ''}: ${v.id} – ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      }
      const markup = await page.evaluate(() => ({
        pwned: window.__pwned ?? null,
        tags: document.querySelectorAll('#app b, #app i, #app u, #app img[src="x"], #app script').length,
        text: document.body.innerText,
      }));
      assert.equal(markup.pwned, null, `${name}: a script from data ran`);
      assert.equal(markup.tags, 0, `${name}: markup from data was rendered`);
      if (name === 'join') {
        // A computer with the app opens the same link there, naming this server.
        const href = await page.$eval('a[href^="pictally://"]', (a) => a.getAttribute('href'));
        assert.equal(href, `pictally://join/${screens.seed.code}?server=${encodeURIComponent(`${backendUrl}/web`)}`);
      }
      if (['join', 'invitation', 'group', 'group-list'].includes(name)) {
        assert.ok(markup.text.includes(hostileName), `${name}: the group's name is shown as typed`);
      }
    });
    if (!dark) {
      // The desktop app suggested on the group list until dismissed, and remembered so.
      await page.goto(`${backendUrl}/web/`, { waitUntil: 'load' });
      const install = await byRole(page, 'link', 'Last ned appen');
      assert.equal(await install.evaluate((a) => a.getAttribute('href')), 'https://example.com/pictally');
      await tapRole(page, 'button', 'Lukk');
      await page.reload({ waitUntil: 'load' });
      await waitForText(page, 'Mine grupper');
      assert.equal(await page.$('::-p-aria([name="Last ned appen"][role="link"])'), null, 'dismissed for good');
      assert.equal(await page.evaluate(() => localStorage.getItem('install_link_dismissed')), 'true');
    }
    assertNoProblems(page);
    await page.browserContext().close();
  }
  assert.deepEqual(failures, [], `accessibility violations:\n${failures.join('\n')}`);
  console.log('web audit: done');
} finally {
  await browser.close();
}
