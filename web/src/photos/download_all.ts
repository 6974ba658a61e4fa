// Download-all in the browser: every item of a request or of the group, foldered and named
// as the desktop's download-all names them. Where the browser may write into a folder the
// user chooses (a desktop browser), the files go straight there; elsewhere they go out as one
// ZIP, streamed to the browser's download (through the page's service worker) or to a file
// the user chose, so that not even a phone has to hold the files in memory.
import { photoFilename, type GroupPhoto } from './media';
import { layOutDownload, sanitizeFolderName, type NamedItem } from './download_names';
import { FetchFailed, openBody } from './fetch_body';
import { zipChunks, type ZipEntry } from './zip';

export interface DownloadProgress {
  done: number;
  total: number;
  bytes: number;
  startedAt: number;
}

export interface DownloadResult {
  ok: number;
  failed: number;
  cancelled: boolean;
}

export type AddressOf = (storagePath: string) => Promise<string>;

export function archiveName(title: string): string {
  return `${sanitizeFolderName(title)}.zip`;
}

export function planItems(items: GroupPhoto[], titles: Map<string, string>, taken?: (folder: string) => Set<string>): NamedItem<GroupPhoto>[] {
  return layOutDownload(items, (p) => p.requestId, (p) => photoFilename(p.storagePath), titles, taken);
}

// The ZIP's entries, each opened when the archive reaches it; an item that cannot be opened
// (no address, a status other than 200) is left out and counted as failed.
async function* entriesOf(
  plan: NamedItem<GroupPhoto>[],
  addressOf: AddressOf,
  signal: AbortSignal,
  progress: DownloadProgress,
  onProgress: () => void,
  result: DownloadResult,
): AsyncGenerator<ZipEntry> {
  for (const { item, folder, name } of plan) {
    if (signal.aborted) return;
    let opened;
    try {
      const url = await addressOf(item.storagePath);
      if (url === '') throw new FetchFailed('no address');
      opened = await openBody(url, signal);
    } catch {
      if (signal.aborted) return;
      result.failed += 1;
      progress.done += 1;
      onProgress();
      continue;
    }
    const counted = (async function* () {
      for await (const chunk of opened.data) {
        progress.bytes += chunk.length;
        yield chunk;
      }
    })();
    yield { name: `${folder}/${name}`, size: opened.size, data: counted };
  }
}

export function zipStream(
  plan: NamedItem<GroupPhoto>[],
  addressOf: AddressOf,
  signal: AbortSignal,
  progress: DownloadProgress,
  onProgress: () => void,
  result: DownloadResult,
  onEnd: (error: unknown) => void,
): ReadableStream<Uint8Array> {
  const chunks = zipChunks(entriesOf(plan, addressOf, signal, progress, onProgress, result), new Date(), () => {
    result.ok += 1;
    progress.done += 1;
    onProgress();
  });
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const next = await chunks.next();
        if (next.done) {
          controller.close();
          onEnd(null);
        } else controller.enqueue(next.value);
      } catch (error) {
        controller.error(error);
        onEnd(error);
      }
    },
    async cancel(reason) {
      await chunks.return(undefined);
      onEnd(reason ?? new DOMException('cancelled', 'AbortError'));
    },
  }, { highWaterMark: 4 });
}

// --- Where the archive goes ---

interface FileHandleLike {
  createWritable(): Promise<WritableStream<Uint8Array> & { abort(): Promise<void> }>;
}
interface DirectoryHandleLike {
  getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<DirectoryHandleLike>;
  getFileHandle(name: string, options?: { create?: boolean }): Promise<FileHandleLike>;
  keys(): AsyncIterable<string>;
}
type PickerWindow = Window & {
  showDirectoryPicker?: (options?: { mode?: 'readwrite'; id?: string }) => Promise<DirectoryHandleLike>;
};

// A desktop browser that can write into a chosen folder (a fine pointer, so not a phone).
export function canWriteFolders(): boolean {
  return typeof (window as PickerWindow).showDirectoryPicker === 'function' && matchMedia('(pointer: fine)').matches;
}

export async function pickFolder(): Promise<DirectoryHandleLike | null> {
  try {
    return await (window as PickerWindow).showDirectoryPicker!({ mode: 'readwrite', id: 'pictally-downloads' });
  } catch {
    return null;
  }
}

// Straight into the chosen folder: one sub-folder per request, a name no file there has yet;
// each file is written through the browser's swap file, so a failed one leaves nothing.
export async function downloadIntoFolder(
  root: DirectoryHandleLike,
  items: GroupPhoto[],
  titles: Map<string, string>,
  addressOf: AddressOf,
  signal: AbortSignal,
  progress: DownloadProgress,
  onProgress: () => void,
): Promise<DownloadResult> {
  const result: DownloadResult = { ok: 0, failed: 0, cancelled: false };
  const existing = new Map<string, Set<string>>();
  for (const folder of new Set(planItems(items, titles).map((p) => p.folder))) {
    const names = new Set<string>();
    try {
      const handle = await root.getDirectoryHandle(folder);
      for await (const name of handle.keys()) names.add(name);
    } catch {
      // Not there yet: nothing is taken.
    }
    existing.set(folder.toLowerCase(), names);
  }
  const plan = planItems(items, titles, (folder) => existing.get(folder.toLowerCase()) ?? new Set());
  for (const { item, folder, name } of plan) {
    if (signal.aborted) {
      result.cancelled = true;
      break;
    }
    let writable: (WritableStream<Uint8Array> & { abort(): Promise<void> }) | null = null;
    try {
      const url = await addressOf(item.storagePath);
      if (url === '') throw new FetchFailed('no address');
      const opened = await openBody(url, signal);
      const directory = await root.getDirectoryHandle(folder, { create: true });
      writable = await (await directory.getFileHandle(name, { create: true })).createWritable();
      const writer = writable.getWriter();
      let length = 0;
      for await (const chunk of opened.data) {
        length += chunk.length;
        progress.bytes += chunk.length;
        await writer.write(chunk);
      }
      if (length !== opened.size) throw new FetchFailed('length');
      await writer.close();
      result.ok += 1;
    } catch {
      await writable?.abort().catch(() => undefined);
      if (signal.aborted) {
        result.cancelled = true;
        break;
      }
      result.failed += 1;
    }
    progress.done += 1;
    onProgress();
  }
  return result;
}

// Hands the archive to the page's service worker, which answers a download address with it;
// the page then opens that address, and the browser saves what arrives as it arrives.
export async function saveThroughWorker(stream: ReadableStream<Uint8Array>, filename: string, workerUrl: string, scope: string): Promise<boolean> {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return false;
  let registration: ServiceWorkerRegistration;
  try {
    registration = await navigator.serviceWorker.register(workerUrl, { scope });
  } catch {
    return false;
  }
  const worker = registration.active ?? (await activeWorker(registration));
  if (!worker) return false;
  const id = crypto.randomUUID();
  const channel = new MessageChannel();
  const reader = stream.getReader();
  let ready: (accepted: boolean) => void = () => undefined;
  const accepted = new Promise<boolean>((resolve) => (ready = resolve));
  const timer = setTimeout(() => ready(false), 5000);
  channel.port1.onmessage = async (event: MessageEvent) => {
    if (event.data === 'ready') {
      clearTimeout(timer);
      ready(true);
    } else if (event.data === 'cancel') {
      await reader.cancel().catch(() => undefined);
    } else if (event.data === 'pull') {
      try {
        const { done, value } = await reader.read();
        if (done) channel.port1.postMessage({ done: true });
        else channel.port1.postMessage({ chunk: value }, [value.buffer]);
      } catch (error) {
        channel.port1.postMessage({ error: String(error) });
      }
    }
  };
  worker.postMessage({ type: 'download', id, filename }, [channel.port2]);
  if (!(await accepted)) {
    await reader.cancel().catch(() => undefined);
    return false;
  }
  const link = document.createElement('a');
  link.href = `${scope}download/${id}`;
  document.body.append(link);
  link.click();
  link.remove();
  return true;
}

function activeWorker(registration: ServiceWorkerRegistration): Promise<ServiceWorker | null> {
  return new Promise((resolve) => {
    const candidate = registration.installing ?? registration.waiting;
    if (!candidate) {
      resolve(registration.active);
      return;
    }
    const timer = setTimeout(() => resolve(registration.active), 5000);
    candidate.addEventListener('statechange', () => {
      if (candidate.state === 'activated') {
        clearTimeout(timer);
        resolve(candidate);
      }
    });
  });
}
