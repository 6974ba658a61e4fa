// Every screen of the web app, on a phone, passes the accessibility audit (axe-core, the
// WCAG 2.2 A and AA rules) and shows text from data as text: a group name with tags and a
// script in it renders as those characters, and nothing of it runs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { assertNoProblems, backendUrl, launch, phonePage } from './harness.mjs';
import { hostileName, seedScreens, walkScreens } from './screens.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];

const browser = await launch();
const failures = [];
try {
  for (const dark of [false, true]) {
    // Each round its own group, so that each starts as a newcomer.
    const screens = await seedScreens();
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
      if (['join', 'invitation', 'group', 'group-list'].includes(name)) {
        assert.ok(markup.text.includes(hostileName), `${name}: the group's name is shown as typed`);
      }
    });
    assertNoProblems(page);
    await page.browserContext().close();
  }
  assert.deepEqual(failures, [], `accessibility violations:\n${failures.join('\n')}`);
  console.log('web audit: done');
} finally {
  await browser.close();
}
