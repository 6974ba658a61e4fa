// One answer's upload: every original through the resumable protocol (TUS), a few files at
// a time, each followed by its thumbnail; progress in bytes and files; a cut connection, a
// tab in the background or a reload goes on from the bytes the server holds.
import * as tus from 'tus-js-client';
import { photosBucket, type Backend } from '../backend/backend';
import type { UploadResult } from '../state';
import { originalObjectPath, thumbnailObjectPath } from './names';
import { savePending, type PendingBatch } from './pending';

export interface BatchProgress {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  // While the browser says it is offline.
  waiting: boolean;
}

export class UploadCancelled extends Error {}

// The hosted storage takes chunks of exactly 6 MiB.
export const chunkSize = 6 * 1024 * 1024;
const filesAtOnce = 3;
// Keep trying for about ten minutes of lost connection before giving up.
const retryDelays = [0, 1000, 2000, 3000, 5000, ...Array<number>(120).fill(5000)];

export class UploadBatch {
  // The uploads under way, each with what ends its wait when it is cancelled.
  private uploads = new Map<tus.Upload, (error: Error) => void>();
  private cancelled = false;
  private bytes = new Map<number, number>();
  private listeners = new Set<(p: BatchProgress) => void>();
  progress: BatchProgress;

  constructor(private backend: Backend, readonly batch: PendingBatch) {
    const total = batch.files.reduce((sum, f) => sum + f.size + (f.thumb?.size ?? 0), 0);
    this.progress = { filesDone: 0, filesTotal: batch.files.length, bytesDone: 0, bytesTotal: total, waiting: false };
    for (const f of batch.files) if (f.storagePath !== null) this.bytes.set(f.position, f.size + (f.thumb?.size ?? 0));
    this.progress.filesDone = batch.files.filter((f) => f.storagePath !== null).length;
    this.progress.bytesDone = this.sumBytes();
  }

  onProgress(listener: (p: BatchProgress) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private sumBytes(): number {
    let sum = 0;
    for (const b of this.bytes.values()) sum += b;
    return sum;
  }

  private report(): void {
    this.progress = { ...this.progress, bytesDone: this.sumBytes(), waiting: !navigator.onLine };
    for (const listener of [...this.listeners]) listener(this.progress);
  }

  async run(): Promise<UploadResult> {
    const onNetwork = () => this.report();
    window.addEventListener('online', onNetwork);
    window.addEventListener('offline', onNetwork);
    try {
      await savePending(this.batch);
      const queue = this.batch.files.filter((f) => f.storagePath === null);
      let failure: unknown = null;
      const worker = async () => {
        while (queue.length > 0 && failure === null && !this.cancelled) {
          const file = queue.shift()!;
          try {
            await this.uploadOne(file.position);
          } catch (error) {
            failure ??= error;
          }
        }
      };
      await Promise.all(Array.from({ length: Math.min(filesAtOnce, queue.length) }, worker));
      if (this.cancelled) throw new UploadCancelled();
      if (failure !== null) throw failure;
      return {
        storagePaths: this.batch.files.map((f) => f.storagePath ?? ''),
        thumbPaths: this.batch.files.map((f) => f.thumbPath ?? ''),
      };
    } finally {
      window.removeEventListener('online', onNetwork);
      window.removeEventListener('offline', onNetwork);
    }
  }

  private async uploadOne(position: number): Promise<void> {
    const { groupId, requestId, memberId, stamp } = this.batch;
    const entry = this.batch.files[position];
    const path = originalObjectPath(groupId, requestId, memberId, stamp, position, entry.name);
    await this.resumable(position, entry.file, path);
    let thumbPath = '';
    if (entry.thumb) {
      thumbPath = thumbnailObjectPath(groupId, requestId, memberId, stamp, position);
      await this.backend.uploadObject(thumbPath, entry.thumb);
    }
    if (this.cancelled) throw new UploadCancelled();
    entry.storagePath = path;
    entry.thumbPath = thumbPath;
    this.bytes.set(position, entry.size + (entry.thumb?.size ?? 0));
    this.progress = { ...this.progress, filesDone: this.progress.filesDone + 1 };
    await savePending(this.batch);
    this.report();
  }

  private resumable(position: number, file: Blob, path: string): Promise<void> {
    return new Promise((resolve, reject) => {
      const backend = this.backend;
      const upload = new tus.Upload(file, {
        endpoint: backend.resumableEndpoint(),
        chunkSize,
        retryDelays,
        // The object's name is unique to this batch and file: after a reload the same name
        // finds the same upload.
        fingerprint: async () => `pictally-tus-${path}`,
        storeFingerprintForResuming: true,
        removeFingerprintOnSuccess: true,
        uploadDataDuringCreation: false,
        metadata: { bucketName: photosBucket, objectName: path, contentType: 'image/jpeg', cacheControl: '3600' },
        headers: { apikey: backend.config.publishableKey, 'x-upsert': 'false' },
        async onBeforeRequest(request) {
          request.setHeader('Authorization', `Bearer ${await backend.accessToken()}`);
        },
        onShouldRetry: (error, _attempt) => {
          const status = (error as tus.DetailedError).originalResponse?.getStatus() ?? 0;
          // Refusals are final; a lost connection, a time-out, a server error or a
          // conflicting offset are worth another go from the server's offset.
          return !this.cancelled && (status === 0 || status === 409 || status === 423 || status >= 500);
        },
        onProgress: (sent) => {
          this.bytes.set(position, sent);
          this.report();
        },
        onError: (error) => {
          this.uploads.delete(upload);
          reject(error);
        },
        onSuccess: () => {
          this.uploads.delete(upload);
          resolve();
        },
      });
      this.uploads.set(upload, reject);
      upload
        .findPreviousUploads()
        .then((previous) => {
          if (previous.length > 0) upload.resumeFromPreviousUpload(previous[0]);
          if (!this.cancelled) upload.start();
        })
        .catch(() => upload.start());
    });
  }

  // Stops every upload, ends those under way on the server (once: a failure leaves them to
  // the server's sweep of stale uploads) and removes what was stored.
  async cancel(): Promise<void> {
    this.cancelled = true;
    const running = [...this.uploads];
    this.uploads.clear();
    const headers = {
      'Tus-Resumable': '1.0.0',
      apikey: this.backend.config.publishableKey,
      Authorization: `Bearer ${await this.backend.accessToken().catch(() => '')}`,
    };
    await Promise.all(
      running.map(async ([upload, reject]) => {
        await upload.abort(false).catch(() => undefined);
        reject(new UploadCancelled());
        if (upload.url) await fetch(upload.url, { method: 'DELETE', headers }).catch(() => undefined);
      }),
    );
    const stored: string[] = [];
    for (const f of this.batch.files) {
      if (f.storagePath) stored.push(f.storagePath);
      if (f.thumbPath) stored.push(f.thumbPath);
    }
    await this.backend.deleteQuietly(stored);
  }
}
