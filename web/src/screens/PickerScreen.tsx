// Answering a request from the phone: pick photos and videos, see them with thumbnails made
// in a worker (the ones that fit the request marked), remove any, then upload them all
// resumably, or answer that there is nothing to share.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp } from '../app_context';
import type { PhotoRequest } from '../backend/records';
import { formatSize } from '../format';
import { goBack, navigate } from '../router';
import { texts } from '../texts';
import { assetId } from '../upload/names';
import { dropPending, loadPending, type PendingBatch } from '../upload/pending';
import { hasCriteria, matchesRequest } from '../upload/suggest';
import { prepare } from '../upload/thumbnails';
import { UploadBatch, UploadCancelled, type BatchProgress } from '../upload/uploader';
import { AppBar, Button, CriteriaChips, GradientCta, Icon, PageBody, Progress, showMessage, useAlive, useEscape, useObjectUrl } from '../ui';
import { NotFoundScreen } from './NotFoundScreen';

interface Picked {
  key: number;
  file: File;
  thumb: Blob | null;
  ready: boolean;
  matches: boolean;
}

let nextKey = 1;

function Tile({ item, onRemove, disabled }: { item: Picked; onRemove: () => void; disabled: boolean }) {
  const url = useObjectUrl(item.thumb);
  const isVideo = item.file.type.startsWith('video/');
  return (
    <li class="file-tile">
      <div class="file-thumb">
        {url ? (
          <img src={url} alt="" />
        ) : item.ready ? (
          <Icon name={isVideo ? 'video' : 'image'} size={36} class="muted" />
        ) : (
          <span class="spinner small" aria-hidden="true" />
        )}
        {item.matches && <span class="match-badge">{texts.matchBadge}</span>}
        <button type="button" class="remove" aria-label={texts.remove(item.file.name)} title={texts.remove(item.file.name)}
          disabled={disabled} onClick={onRemove}>
          <Icon name="close" size={18} />
        </button>
      </div>
      <span class="file-name">{item.file.name}</span>
      <span class="file-size">{formatSize(item.file.size)}</span>
    </li>
  );
}

function UploadView({ progress, started, onCancel, cancelling }: { progress: BatchProgress; started: number; onCancel: () => void; cancelling: boolean }) {
  const fraction = progress.bytesTotal > 0 ? progress.bytesDone / progress.bytesTotal : 0;
  const elapsed = (performance.now() - started) / 1000;
  const rate = elapsed > 1 ? progress.bytesDone / elapsed : 0;
  const left = rate > 0 ? (progress.bytesTotal - progress.bytesDone) / rate : null;
  return (
    <main class="centre column upload-view">
      <progress max={1} value={fraction} aria-label={texts.uploadingCount(progress.filesDone, progress.filesTotal)} />
      <p role="status" aria-live="polite">{texts.uploadingCount(progress.filesDone, progress.filesTotal)}</p>
      <p class="body-medium muted">
        {texts.uploadBytes(formatSize(progress.bytesDone), formatSize(progress.bytesTotal))}
        {progress.waiting ? ` · ${texts.waitingForNetwork}` : left !== null ? ` · ${texts.timeLeft(left)}` : ''}
      </p>
      <Button kind="outlined" icon="close" label={texts.cancel} disabled={cancelling} onClick={onCancel} />
    </main>
  );
}

export function PickerScreen({ requestId }: { requestId: string }) {
  const { store } = useApp();
  const alive = useAlive();
  const request = store.requestById(requestId);
  const [files, setFiles] = useState<Picked[]>([]);
  const [uploading, setUploading] = useState<UploadBatch | null>(null);
  const [progress, setProgress] = useState<BatchProgress | null>(null);
  const [started, setStarted] = useState(0);
  const [cancelling, setCancelling] = useState(false);
  const [answering, setAnswering] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const answered = useRef(false);

  const leave = async () => {
    // A share request nobody answered is removed again, as on the desktop.
    const current = store.requestById(requestId);
    const slot = current ? store.mySlotFor(current) : null;
    if (current?.isShare && slot && store.statusFor(current.id, slot.id) === 'pending' && !answered.current) {
      try {
        await store.deleteRequest(current);
      } catch {
        // It stays, unanswered.
      }
      navigate(`/g/${current.groupId}`, { replace: true });
      return;
    }
    goBack(current ? `/r/${current.id}` : '/');
  };
  useEscape(uploading ? null : () => void leave());

  const run = async (req: PhotoRequest, batch: UploadBatch, assetIds: string[]) => {
    setUploading(batch);
    setProgress(batch.progress);
    setStarted(performance.now());
    const off = batch.onProgress((p) => alive.current && setProgress(p));
    try {
      const result = await batch.run();
      await store.submitUploaded(req, assetIds, result);
      answered.current = true;
      await dropPending(req.id);
      if (!alive.current) return;
      goBack(req.isShare ? `/g/${req.groupId}` : `/r/${req.id}`);
      showMessage(texts.uploadSuccess(result.storagePaths.length));
    } catch (error) {
      console.warn('upload failed:', error);
      if (!alive.current) return;
      setUploading(null);
      if (error instanceof UploadCancelled) {
        await dropPending(req.id);
        showMessage(texts.uploadCancelled);
      } else {
        showMessage(texts.uploadFailed, 4000);
      }
    } finally {
      off();
    }
  };

  // A batch this browser had under way for the request (a reload, a closed tab) goes on.
  useEffect(() => {
    if (!request) return;
    void (async () => {
      const pending = await loadPending(request.id);
      const slot = store.mySlotFor(request);
      if (!pending || !alive.current || !slot || pending.memberId !== slot.id) return;
      showMessage(texts.uploadResumed);
      const ids = pending.files.map((f) => assetId(f.position, f.name));
      void run(request, new UploadBatch(store.backend, pending), ids);
    })();
  }, [request?.id]);

  if (!request) return store.loaded ? <NotFoundScreen /> : <Progress />;
  const criteria = hasCriteria(request);

  const add = async (list: FileList | null) => {
    if (!list) return;
    const known = new Set(files.map((f) => `${f.file.name}|${f.file.size}|${f.file.lastModified}`));
    const fresh = Array.from(list).filter((f) => !known.has(`${f.name}|${f.size}|${f.lastModified}`));
    for (const file of fresh) {
      const item: Picked = { key: nextKey++, file, thumb: null, ready: false, matches: false };
      setFiles((current) => [...current, item]);
      const prepared = await prepare(file);
      if (!alive.current) return;
      const matches = criteria && matchesRequest(prepared, request);
      setFiles((current) => current.map((f) => (f.key === item.key ? { ...f, thumb: prepared.thumb, ready: true, matches } : f)));
    }
  };

  const upload = () => {
    const slot = store.mySlotFor(request);
    if (!slot || request.closed) {
      goBack(`/r/${request.id}`);
      return;
    }
    const selection = [...files];
    const batch: PendingBatch = {
      requestId: request.id,
      groupId: request.groupId,
      memberId: slot.id,
      stamp: Date.now(),
      files: selection.map((f, i) => ({
        position: i, file: f.file, name: f.file.name, size: f.file.size, thumb: f.thumb, storagePath: null, thumbPath: null,
      })),
    };
    void run(request, new UploadBatch(store.backend, batch), selection.map((f, i) => assetId(i, f.file.name)));
  };

  const noPhotos = async () => {
    setAnswering(true);
    try {
      await store.submitNoPhotos(request);
      answered.current = true;
      if (alive.current) goBack(`/r/${request.id}`);
    } catch {
      if (alive.current) setAnswering(false);
    }
  };

  const cancel = async () => {
    if (!uploading) return;
    setCancelling(true);
    await uploading.cancel();
    if (alive.current) setCancelling(false);
  };

  if (uploading && progress) {
    return (
      <>
        <AppBar title={texts.choosePhotos} />
        <UploadView progress={progress} started={started} onCancel={() => void cancel()} cancelling={cancelling} />
      </>
    );
  }

  const matching = files.filter((f) => f.matches);
  const others = criteria ? files.filter((f) => !f.matches) : files;
  const remove = (key: number) => setFiles((current) => current.filter((f) => f.key !== key));
  const grid = (items: Picked[]) => (
    <ul class="file-grid">
      {items.map((f) => <Tile key={f.key} item={f} disabled={false} onRemove={() => remove(f.key)} />)}
    </ul>
  );

  return (
    <>
      <AppBar title={texts.choosePhotos} back={() => void leave()} />
      <PageBody>
        <h2 class="title-medium">{request.title}</h2>
        <CriteriaChips request={request} />
        {criteria && <p class="hint card"><Icon name="image" size={20} /><span>{texts.pickHint}</span></p>}
        <input ref={input} id="picker-input" class="visually-hidden" type="file" accept="image/*,video/*" multiple
          aria-label={texts.pickButton} tabIndex={-1}
          onChange={(e) => { const el = e.target as HTMLInputElement; void add(el.files); el.value = ''; }} />
        {files.length === 0 ? (
          <div class="drop-zone">
            <Icon name="upload" size={36} class="muted" />
            <Button kind="tonal" icon="addPhoto" label={texts.pickButton} onClick={() => input.current?.click()} />
          </div>
        ) : (
          <>
            {criteria && matching.length > 0 && (
              <section aria-labelledby="matching-heading">
                <h3 class="title-small" id="matching-heading">{texts.matching}</h3>
                {grid(matching)}
              </section>
            )}
            {others.length > 0 && (
              <section aria-labelledby={criteria ? 'others-heading' : undefined}>
                {criteria && <h3 class="title-small" id="others-heading">{texts.notMatching}</h3>}
                {grid(others)}
              </section>
            )}
            <Button kind="text" icon="addPhoto" label={texts.addMore} onClick={() => input.current?.click()} />
          </>
        )}
      </PageBody>
      <footer class="bottom-bar split">
        <Button kind="outlined" label={texts.nothingToShare} disabled={answering} onClick={() => void noPhotos()} />
        <GradientCta icon="upload" label={texts.upload(files.length)}
          onClick={files.length > 0 && files.every((f) => f.ready) ? upload : undefined} />
      </footer>
    </>
  );
}
