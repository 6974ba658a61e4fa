// What a page reload needs to finish an answer: the batch (its stamp, so every object keeps
// its name) and the picked files themselves, kept in IndexedDB until the answer is stored.
// tus-js-client keeps each file's upload address beside it, so the bytes already sent stay sent.
export interface PendingFile {
  position: number;
  file: Blob;
  name: string;
  size: number;
  thumb: Blob | null;
  // Set once the file's original and thumbnail are stored.
  storagePath: string | null;
  thumbPath: string | null;
}

export interface PendingBatch {
  requestId: string;
  groupId: string;
  memberId: string;
  stamp: number;
  files: PendingFile[];
}

const dbName = 'pictally-uploads';
const storeName = 'batches';

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(dbName, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(storeName, { keyPath: 'requestId' });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function run<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await open();
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(storeName, mode);
      const request = work(tx.objectStore(storeName));
      tx.oncomplete = () => resolve(request.result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
}

export async function savePending(batch: PendingBatch): Promise<void> {
  try {
    await run('readwrite', (store) => store.put(batch));
  } catch {
    // Private browsing or a full disk: the upload still runs, only a reload cannot resume it.
  }
}

export async function loadPending(requestId: string): Promise<PendingBatch | null> {
  try {
    return (await run('readonly', (store) => store.get(requestId))) ?? null;
  } catch {
    return null;
  }
}

export async function dropPending(requestId: string): Promise<void> {
  try {
    await run('readwrite', (store) => store.delete(requestId));
  } catch {
    // Nothing kept.
  }
}
