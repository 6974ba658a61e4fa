// Builds the web app into static files: index.html, and under assets/ the script, its
// thumbnail worker and the style sheet, each with a content hash in its name so a server can
// let browsers keep them for a year. index.html names them from the base path, so the same
// page works at /web/join/<code> and at /web/g/<id>.
//
//   node build.mjs [--out DIR] [--base /web/] [--watch]
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && args[i + 1] ? args[i + 1] : fallback;
};
const out = option('--out', join(here, 'dist'));
let base = option('--base', '/web/');
if (!base.endsWith('/')) base += '/';
const production = !args.includes('--dev');

// From the build system: without `npm ci` in web/ there is nothing to build with; say so and
// leave the build alone (./dev installs the packages before the tests need the app).
if (args.includes('--if-installed') && !existsSync(join(here, 'node_modules/esbuild'))) {
  console.warn('web app not built: run npm ci in web/ (./dev test does)');
  process.exit(0);
}
const esbuild = await import('esbuild');

const hashed = (name, bytes) => {
  const digest = createHash('sha256').update(bytes).digest('hex').slice(0, 12);
  const dot = name.lastIndexOf('.');
  return `${name.slice(0, dot)}-${digest}${name.slice(dot)}`;
};

const common = {
  bundle: true,
  write: false,
  minify: production,
  sourcemap: false,
  target: ['es2020', 'chrome90', 'safari15', 'firefox90'],
  legalComments: 'none',
  logLevel: 'warning',
};

// The worker first: the page needs its hashed name.
const worker = await esbuild.build({
  ...common,
  entryPoints: [join(here, 'src/upload/thumb_worker.ts')],
  format: 'iife',
  outfile: 'thumb.js',
});
const workerBytes = worker.outputFiles[0].contents;
const workerName = hashed('thumb.js', workerBytes);

// The download worker keeps one address (a service worker's script cannot move), beside
// index.html, so that its scope is the whole app.
const downloadWorker = await esbuild.build({
  ...common,
  entryPoints: [join(here, 'src/photos/download_worker.ts')],
  format: 'iife',
  outfile: 'download-worker.js',
});
const downloadWorkerBytes = downloadWorker.outputFiles[0].contents;

const app = await esbuild.build({
  ...common,
  entryPoints: [join(here, 'src/main.tsx')],
  format: 'esm',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  outfile: 'app.js',
  define: {
    __THUMB_WORKER__: JSON.stringify(base + 'assets/' + workerName),
    __BASE_PATH__: JSON.stringify(base),
    __DOWNLOAD_WORKER__: JSON.stringify(base + 'download-worker.js'),
  },
});
const appFile = app.outputFiles.find((f) => f.path.endsWith('.js'));
const cssFile = app.outputFiles.find((f) => f.path.endsWith('.css'));
const appName = hashed('app.js', appFile.contents);
const cssName = hashed('app.css', cssFile.contents);

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'assets'), { recursive: true });
writeFileSync(join(out, 'assets', workerName), workerBytes);
writeFileSync(join(out, 'assets', appName), appFile.contents);
writeFileSync(join(out, 'assets', cssName), cssFile.contents);
copyFileSync(join(here, 'public/icon.svg'), join(out, 'icon.svg'));
writeFileSync(join(out, 'download-worker.js'), downloadWorkerBytes);

// Servers that can send the compressed copy do (pictally-backend does).
const compressed = (name, bytes) => writeFileSync(join(out, name + '.gz'), gzipSync(bytes, { level: 9 }));
compressed(join('assets', appName), appFile.contents);
compressed(join('assets', cssName), cssFile.contents);
compressed(join('assets', workerName), workerBytes);

const html = readFileSync(join(here, 'index.html'), 'utf8')
  .replaceAll('%BASE%', base)
  .replace('%APP_JS%', base + 'assets/' + appName)
  .replace('%APP_CSS%', base + 'assets/' + cssName);
writeFileSync(join(out, 'index.html'), html);
compressed('index.html', Buffer.from(html));
console.log(`web app built into ${out} (base ${base})`);
