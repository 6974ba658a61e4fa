// ./dev shots for the web app: every screen at 360 × 800 (a phone, touch) and 1280 × 800 (a
// desktop browser), light and dark, into <folder>/web-<screen>-<narrow|wide>-<light|dark>.png.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { backendUrl, launch, phonePage } from './harness.mjs';
import { seedScreens, walkScreens } from './screens.mjs';

const folder = process.argv[2] ?? 'build/shots';
mkdirSync(folder, { recursive: true });
const browser = await launch();
try {
  const sizes = {
    narrow: { width: 360, height: 800, deviceScaleFactor: 1, isMobile: true, hasTouch: true },
    wide: { width: 1280, height: 800, deviceScaleFactor: 1, isMobile: false, hasTouch: false },
  };
  for (const [width, viewport] of Object.entries(sizes)) {
    for (const dark of [false, true]) {
      // Each round its own group, so every round starts as a newcomer.
      const screens = await seedScreens();
      const page = await phonePage(browser, { viewport, dark, context: await browser.createBrowserContext() });
      await walkScreens(page, backendUrl, screens, async (name) => {
        await new Promise((r) => setTimeout(r, 700)); // the print stack's fan-out
        await page.screenshot({ path: join(folder, `web-${name}-${width}-${dark ? 'dark' : 'light'}.png`) });
      });
      await page.browserContext().close();
    }
  }
  console.log(`web screens written to ${folder}`);
} finally {
  await browser.close();
}
