// The download of many items: where it goes (a chosen folder on a desktop browser, else one
// streamed ZIP), its progress with the time left, and "Avbryt"; the desktop's summary after.
import { useRef, useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { formatSize } from '../format';
import { texts } from '../texts';
import { Button, showMessage } from '../ui';
import {
  archiveName, canWriteFolders, downloadIntoFolder, pickFolder, planItems, saveThroughWorker, zipStream,
  type DownloadProgress, type DownloadResult,
} from './download_all';
import type { GroupPhoto } from './media';

export function summaryText(result: DownloadResult): string {
  const parts: string[] = [];
  if (result.ok > 0) parts.push(texts.downloadedCount(result.ok));
  if (result.failed > 0) parts.push(texts.failedCount(result.failed));
  return parts.length > 0 ? parts.join(' · ') : texts.nothingToDownload;
}

export interface DownloadState {
  running: boolean;
  progress: DownloadProgress | null;
  start: (items: GroupPhoto[], titles: Map<string, string>, archiveTitle: string) => void;
  cancel: () => void;
}

export function useDownload(): DownloadState {
  const { store } = useApp();
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const abort = useRef<AbortController | null>(null);
  const [, setTick] = useState(0);
  const start = (items: GroupPhoto[], titles: Map<string, string>, archiveTitle: string) => {
    if (abort.current) return;
    const controller = new AbortController();
    abort.current = controller;
    const state: DownloadProgress = { done: 0, total: items.length, bytes: 0, startedAt: performance.now() };
    setProgress(state);
    let frame = 0;
    const onProgress = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setTick((t) => t + 1);
      });
    };
    const addressOf = (path: string) => store.addresses.fresh(path);
    const finish = (result: DownloadResult) => {
      abort.current = null;
      setProgress(null);
      showMessage(summaryText(result));
    };
    void (async () => {
      if (canWriteFolders()) {
        const folder = await pickFolder();
        if (!folder) {
          abort.current = null;
          setProgress(null);
          return;
        }
        finish(await downloadIntoFolder(folder, items, titles, addressOf, controller.signal, state, onProgress));
        return;
      }
      const result: DownloadResult = { ok: 0, failed: 0, cancelled: false };
      const ended = new Promise<unknown>((resolve) => {
        const stream = zipStream(planItems(items, titles), addressOf, controller.signal, state, onProgress, result, resolve);
        controller.signal.addEventListener('abort', () => void stream.cancel().catch(() => undefined), { once: true });
        void saveThroughWorker(stream, archiveName(archiveTitle), __DOWNLOAD_WORKER__, __BASE_PATH__).then((handed) => {
          if (!handed) resolve(new Error('no worker'));
        });
      });
      const error = await ended;
      if (error) {
        // A broken archive is no archive: the browser drops it, and nothing counts as saved.
        abort.current = null;
        setProgress(null);
        showMessage(controller.signal.aborted ? texts.downloadCancelled : texts.downloadFailed);
        return;
      }
      finish(result);
    })();
  };
  return { running: progress !== null, progress, start, cancel: () => abort.current?.abort() };
}

export function DownloadPanel({ download }: { download: DownloadState }) {
  const p = download.progress;
  if (!p) return null;
  const elapsed = (performance.now() - p.startedAt) / 1000;
  const left = p.done > 0 && p.done < p.total ? (elapsed / p.done) * (p.total - p.done) : null;
  return (
    <section class="download-panel card" role="region" aria-label={texts.downloading}>
      <h2 class="title-small">{texts.downloading}</h2>
      <progress max={p.total > 0 ? p.total : undefined} value={p.total > 0 ? p.done : undefined} aria-label={texts.downloading} />
      <p class="body-medium" aria-live="polite">
        {texts.downloadCount(p.done, p.total)}
        {' · '}
        {formatSize(p.bytes)}
        {left !== null ? ` · ${texts.timeLeft(left)}` : ''}
      </p>
      <div class="row-end">
        <Button kind="text" label={texts.cancel} onClick={download.cancel} />
      </div>
    </section>
  );
}
