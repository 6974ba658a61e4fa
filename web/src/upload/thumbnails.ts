// The page's side of the thumbnail worker: one worker, one file at a time, in the order asked.
import type { ThumbReply } from './thumb_worker';

export interface Prepared {
  thumb: Blob | null;
  takenAt: Date | null;
  lat: number | null;
  lng: number | null;
}

let worker: Worker | null = null;
let nextId = 1;
const waiting = new Map<number, (reply: ThumbReply) => void>();
let chain: Promise<unknown> = Promise.resolve();

function theWorker(): Worker {
  if (!worker) {
    worker = new Worker(__THUMB_WORKER__);
    worker.onmessage = (event: MessageEvent<ThumbReply>) => {
      const done = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      done?.(event.data);
    };
  }
  return worker;
}

export function prepare(file: File): Promise<Prepared> {
  const run = () =>
    new Promise<Prepared>((resolve) => {
      const id = nextId++;
      waiting.set(id, (reply) =>
        resolve({
          thumb: reply.thumb,
          takenAt: reply.takenAt !== null ? new Date(reply.takenAt) : file.lastModified ? new Date(file.lastModified) : null,
          lat: reply.lat,
          lng: reply.lng,
        }),
      );
      theWorker().postMessage({ id, file });
    });
  const result = chain.then(run, run);
  chain = result;
  return result;
}
