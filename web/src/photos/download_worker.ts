// The page's service worker, for one job only: answering "<scope>download/<id>" with the
// archive the page streams to it over a message port, so that the browser saves the ZIP as it
// is made. Every other request goes to the network untouched.
/// <reference lib="webworker" />
export {};
declare const self: ServiceWorkerGlobalScope;

interface Job {
  filename: string;
  port: MessagePort;
}
const jobs = new Map<string, Job>();

self.addEventListener('install', () => void self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('message', (event) => {
  const data = event.data as { type?: string; id?: string; filename?: string };
  const port = event.ports[0];
  if (data?.type !== 'download' || typeof data.id !== 'string' || typeof data.filename !== 'string' || !port) return;
  jobs.set(data.id, { filename: data.filename, port });
  port.postMessage('ready');
  // A download address that is never opened is forgotten.
  setTimeout(() => jobs.delete(data.id!), 60000);
});

function disposition(filename: string): string {
  const ascii = filename.replace(/[^\x20-\x7e]|["\\%;,]/g, '_');
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(filename)}`;
}

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  const prefix = new URL('download/', self.registration.scope).pathname;
  if (url.origin !== self.location.origin || !url.pathname.startsWith(prefix)) return;
  const job = jobs.get(url.pathname.slice(prefix.length));
  if (!job) return;
  jobs.delete(url.pathname.slice(prefix.length));
  const { port } = job;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      return new Promise<void>((resolve) => {
        port.onmessage = (message: MessageEvent) => {
          const reply = message.data as { done?: boolean; chunk?: Uint8Array; error?: string };
          if (reply.chunk) controller.enqueue(reply.chunk);
          else if (reply.done) controller.close();
          else controller.error(new Error(reply.error ?? 'failed'));
          resolve();
        };
        port.postMessage('pull');
      });
    },
    cancel() {
      port.postMessage('cancel');
    },
  }, { highWaterMark: 2 });
  event.respondWith(
    new Response(body, {
      headers: {
        'Content-Type': 'application/zip',
        'Content-Disposition': disposition(job.filename),
        'X-Content-Type-Options': 'nosniff',
      },
    }),
  );
});
