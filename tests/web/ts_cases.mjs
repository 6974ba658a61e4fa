// What the web app's table checks share: the app's TypeScript modules bundled on the fly with
// its own esbuild (skipped, exit 77, where web/ has no packages yet) and a list of named cases
// run one after another, each reported, the process failing if any failed.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '../../web');

// The modules `entry` exports (paths relative to web/), as one ES module.
export async function webModules(entry) {
  let esbuild;
  try {
    esbuild = createRequire(join(web, 'package.json'))('esbuild');
  } catch {
    console.log('esbuild is not installed (npm ci in web/; ./dev test does)');
    process.exit(77);
  }
  const built = await esbuild.build({
    stdin: { contents: entry, resolveDir: web, loader: 'ts' }, bundle: true, format: 'esm', write: false, platform: 'node',
  });
  return import('data:text/javascript;base64,' + Buffer.from(built.outputFiles[0].text).toString('base64'));
}

const cases = [];
export const check = (name, fn) => cases.push([name, fn]);

export async function runCases() {
  let failed = 0;
  for (const [name, fn] of cases) {
    try {
      await fn();
      console.log(`ok   ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}\n${error.stack}`);
    }
  }
  process.exit(failed ? 1 : 0);
}
