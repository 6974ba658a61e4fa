// One item full size: the thumbnail at once, the original over it once loaded; pinch and
// double-tap zoom, swipe and the arrow keys to the neighbours, videos with the browser's
// controls; the details, the original saved as it is, and deleting one's own item.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { detailRows } from '../photos/details';
import { isVideo, photoFilename, type GroupPhoto } from '../photos/media';
import { safeDownloadName } from '../photos/download_names';
import { navigate } from '../router';
import { texts } from '../texts';
import { Button, Icon, Progress, showMessage, useAlive, useEscape, type IconName } from '../ui';
import { NotFoundScreen } from './NotFoundScreen';

function ZoomImage({ thumb, original, label, onSwipe }: { thumb: string; original: string; label: string; onSwipe: (step: number) => void }) {
  // By address: a new address (signed again) loads anew, and one that loaded before the
  // page looked (from the cache) counts as loaded.
  const [loadedSrc, setLoadedSrc] = useState('');
  const [failedSrc, setFailedSrc] = useState('');
  const loaded = loadedSrc !== '' && loadedSrc === original;
  const failed = failedSrc !== '' && failedSrc === original;
  const [zoom, setZoom] = useState({ scale: 1, x: 0, y: 0 });
  const pointers = useRef(new Map<number, { x: number; y: number }>());
  const gesture = useRef<{ distance: number; scale: number; startX: number; startY: number; x: number; y: number } | null>(null);
  const lastTap = useRef(0);
  const distance = () => {
    const [a, b] = [...pointers.current.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };
  const onDown = (e: PointerEvent) => {
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    gesture.current = {
      distance: pointers.current.size === 2 ? distance() : 0,
      scale: zoom.scale, startX: e.clientX, startY: e.clientY, x: zoom.x, y: zoom.y,
    };
  };
  const onMove = (e: PointerEvent) => {
    if (!pointers.current.has(e.pointerId) || !gesture.current) return;
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const g = gesture.current;
    if (pointers.current.size === 2 && g.distance > 0) {
      setZoom({ ...zoom, scale: Math.min(8, Math.max(1, (g.scale * distance()) / g.distance)) });
    } else if (pointers.current.size === 1 && zoom.scale > 1) {
      setZoom({ ...zoom, x: g.x + e.clientX - g.startX, y: g.y + e.clientY - g.startY });
    }
  };
  const onUp = (e: PointerEvent) => {
    const g = gesture.current;
    pointers.current.delete(e.pointerId);
    if (!g || pointers.current.size > 0) return;
    gesture.current = null;
    const dx = e.clientX - g.startX;
    const dy = e.clientY - g.startY;
    if (zoom.scale <= 1 && Math.abs(dx) > 60 && Math.abs(dx) > 2 * Math.abs(dy)) {
      onSwipe(dx < 0 ? 1 : -1);
      return;
    }
    if (Math.abs(dx) < 10 && Math.abs(dy) < 10) {
      const now = e.timeStamp;
      if (now - lastTap.current < 300) {
        setZoom(zoom.scale > 1 ? { scale: 1, x: 0, y: 0 } : { scale: 2.5, x: 0, y: 0 });
        lastTap.current = 0;
      } else lastTap.current = now;
    }
  };
  const transform = `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})`;
  return (
    <div class="zoom-area" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp}>
      {(!loaded || failed) && thumb !== '' && <img class="viewer-image" src={thumb} alt={failed ? label : ''} style={{ transform }} draggable={false} />}
      {original !== '' && !failed && (
        <img class={`viewer-image viewer-original ${loaded ? '' : 'loading'}`} src={original} alt={label} style={{ transform }} draggable={false}
          ref={(img) => {
            if (img?.complete && img.naturalWidth > 0 && loadedSrc !== original) setLoadedSrc(original);
          }}
          onLoad={() => setLoadedSrc(original)} onError={() => setFailedSrc(original)} />
      )}
      {failed && <p class="viewer-note">{texts.cannotShowOriginal}</p>}
    </div>
  );
}

function DetailsSheet({ rows, onClose }: { rows: [string, string, string][]; onClose: () => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    ref.current?.showModal();
  }, []);
  return (
    <dialog ref={ref} class="sheet" aria-labelledby="details-title" onClose={onClose} onClick={(e) => e.target === ref.current && ref.current?.close()}>
      <h2 id="details-title" class="headline-small">{texts.photoInfo}</h2>
      <ul class="details">
        {rows.map(([icon, label, value]) => (
          <li class="detail-row" key={label}>
            <Icon name={icon as IconName} size={20} />
            <span class="detail-text">
              <span class="label-small">{label}</span>
              <span class="body-large">{value}</span>
            </span>
          </li>
        ))}
      </ul>
      <div class="row-end">
        <Button kind="text" label={texts.dismiss} onClick={() => ref.current?.close()} />
      </div>
    </dialog>
  );
}

function ConfirmDelete({ video, onAnswer }: { video: boolean; onAnswer: (yes: boolean) => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  const answered = useRef(false);
  const answer = (yes: boolean) => {
    if (answered.current) return;
    answered.current = true;
    ref.current?.close();
    onAnswer(yes);
  };
  useEffect(() => {
    ref.current?.showModal();
  }, []);
  return (
    <dialog ref={ref} class="dialog" role="alertdialog" aria-labelledby="delete-title" aria-describedby="delete-text"
      onClose={() => answer(false)} onClick={(e) => e.target === ref.current && answer(false)}>
      <h2 id="delete-title" class="headline-small">{texts.deleteTitle(video)}</h2>
      <p id="delete-text">{texts.deleteText(video)}</p>
      <div class="row-end">
        <Button kind="text" label={texts.cancel} onClick={() => answer(false)} />
        <Button kind="filled" class="danger" label={texts.delete} onClick={() => answer(true)} />
      </div>
    </dialog>
  );
}

export function ViewerScreen({ groupId, storagePath }: { groupId: string; storagePath: string }) {
  const { store } = useApp();
  const alive = useAlive();
  const [, redraw] = useReducer((x: number, _: void) => x + 1, 0);
  const [details, setDetails] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [videoFailed, setVideoFailed] = useState('');
  useEffect(() => store.addresses.onChange(() => redraw()), [store]);
  const group = store.groupById(groupId);
  const all: GroupPhoto[] = group ? store.photoSections(groupId).flatMap((s) => s.photos) : [];
  const index = all.findIndex((p) => p.storagePath === storagePath);
  const photo = index >= 0 ? all[index] : null;
  const close = () => navigate(`/g/${groupId}/bilder`, { replace: true });
  const go = (step: number) => {
    const next = all[index + step];
    if (next) navigate(`/g/${groupId}/foto?p=${encodeURIComponent(next.storagePath)}`, { replace: true });
  };
  useEscape(() => !details && !confirming && close());
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (details || confirming) return;
      if (e.key === 'ArrowRight') go(1);
      else if (e.key === 'ArrowLeft') go(-1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  // The neighbours' addresses are ready before a swipe asks for them.
  useEffect(() => {
    const near = [all[index - 1], all[index + 1]].filter((p): p is GroupPhoto => p !== undefined);
    store.addresses.want(near.flatMap((p) => [p.thumbPath, p.storagePath]));
  }, [index, all.length]);

  if (!group) return store.loaded ? <NotFoundScreen /> : <Progress />;
  if (!photo) {
    // Deleted here or elsewhere while open: back to the grid.
    if (store.loaded) setTimeout(close, 0);
    return <Progress />;
  }
  const video = isVideo(photo.storagePath);
  const uploader = group.members.find((m) => m.id === photo.memberId) ?? null;
  const own = store.myMemberIdIn(groupId) === photo.memberId;
  const original = store.addresses.url(photo.storagePath);
  const thumb = photo.hasThumb ? store.addresses.url(photo.thumbPath) : '';
  const label = (video ? texts.videoOf : texts.photoOf)(uploader?.name ?? texts.unknown, index + 1, all.length);

  const save = async () => {
    setSaving(true);
    const url = await store.backend.signedDownloadUrl(photo.storagePath, safeDownloadName(photoFilename(photo.storagePath)));
    if (!alive.current) return;
    setSaving(false);
    if (!url) {
      showMessage(texts.downloadFailed);
      return;
    }
    // The backend names the file and sends the stored bytes; the browser saves them.
    const link = document.createElement('a');
    link.href = url;
    link.rel = 'noopener noreferrer';
    document.body.append(link);
    link.click();
    link.remove();
    showMessage(texts.downloaded(video));
  };

  const remove = async (yes: boolean) => {
    setConfirming(false);
    if (!yes) return;
    setDeleting(true);
    try {
      await store.deletePhoto(photo);
      if (alive.current) close();
    } catch {
      if (alive.current) {
        setDeleting(false);
        showMessage(texts.networkError);
      }
    }
  };

  return (
    <div class="viewer">
      <header class="viewer-bar">
        <button type="button" class="icon-button" aria-label={texts.closeViewer} title={texts.closeViewer} onClick={close}>
          <Icon name="back" />
        </button>
        <span class="viewer-count" aria-hidden="true">{`${index + 1} / ${all.length}`}</span>
        <button type="button" class="icon-button" aria-label={texts.photoInfo} title={texts.photoInfo} onClick={() => setDetails(true)}>
          <Icon name="info" />
        </button>
        {saving ? (
          <span class="icon-button" role="status" aria-label={texts.downloading}>
            <span class="spinner small" aria-hidden="true" />
          </span>
        ) : (
          <button type="button" class="icon-button" aria-label={texts.downloadOriginal} title={texts.downloadOriginal} onClick={() => void save()}>
            <Icon name="download" />
          </button>
        )}
        {own && (
          <button type="button" class="icon-button" aria-label={texts.deleteItem(video)} title={texts.deleteItem(video)} disabled={deleting}
            onClick={() => setConfirming(true)}>
            <Icon name="delete" />
          </button>
        )}
      </header>
      <main class="viewer-body">
        <h1 class="visually-hidden">{label}</h1>
        {video ? (
          original !== '' ? (
            <>
              <video key={photo.storagePath} class="viewer-video" src={original} controls autoplay playsInline aria-label={label}
                onError={() => setVideoFailed(photo.storagePath)} />
              {videoFailed === photo.storagePath && <p class="viewer-note">{texts.cannotShowOriginal}</p>}
            </>
          ) : (
            <Progress />
          )
        ) : (
          <ZoomImage key={photo.storagePath} thumb={thumb} original={original} label={label} onSwipe={go} />
        )}
        {index > 0 && (
          <button type="button" class="icon-button viewer-prev" aria-label={texts.previous} title={texts.previous} onClick={() => go(-1)}>
            <Icon name="chevronLeft" />
          </button>
        )}
        {index < all.length - 1 && (
          <button type="button" class="icon-button viewer-next" aria-label={texts.next} title={texts.next} onClick={() => go(1)}>
            <Icon name="chevron" />
          </button>
        )}
      </main>
      {details && <DetailsSheet rows={detailRows(store.photoMeta.get(photo.storagePath), uploader)} onClose={() => setDetails(false)} />}
      {confirming && <ConfirmDelete video={video} onAnswer={(yes) => void remove(yes)} />}
    </div>
  );
}
