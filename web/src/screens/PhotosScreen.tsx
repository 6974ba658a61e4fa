// The group's photos and videos, by request, newest request first, as the desktop's photos
// tab shows them; the download of everything and of one request.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { memberForUser } from '../backend/records';
import { DownloadPanel, useDownload } from '../photos/DownloadPanel';
import { layOutGrid, rowsBetween, gridMargin, tileGap } from '../photos/grid_layout';
import { isVideo, type GroupPhoto, type PhotoSection } from '../photos/media';
import { GroupTabs } from '../photos/tabs';
import { navigate } from '../router';
import { texts } from '../texts';
import { AppBar, Button, Icon, PageBody, PrintStack, Progress, useEscape } from '../ui';
import { NotFoundScreen } from './NotFoundScreen';
import { useShareWithoutRequest } from './share';

function useWindowBox(): { scrollY: number; height: number } {
  const [box, setBox] = useState({ scrollY: window.scrollY, height: window.innerHeight });
  useEffect(() => {
    let frame = 0;
    const update = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setBox({ scrollY: window.scrollY, height: window.innerHeight });
      });
    };
    window.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, []);
  return box;
}

function Tile({ photo, index, total, uploader, size }: { photo: GroupPhoto; index: number; total: number; uploader: string; size: number }) {
  const { store } = useApp();
  const url = store.addresses.url(photo.thumbPath);
  const [failed, setFailed] = useState(false);
  const video = isVideo(photo.storagePath);
  const request = store.requestById(photo.requestId);
  return (
    <button
      type="button"
      class="photo-tile"
      style={{ width: `${size}px`, height: `${size}px` }}
      aria-label={(video ? texts.videoOf : texts.photoOf)(uploader, index + 1, total)}
      onClick={() => request && navigate(`/g/${request.groupId}/foto?p=${encodeURIComponent(photo.storagePath)}`)}
    >
      {url !== '' && !failed && !(video && !photo.hasThumb) ? (
        <img src={url} alt="" loading="lazy" decoding="async" onError={() => setFailed(true)} />
      ) : (
        url !== '' || failed || (video && !photo.hasThumb) ? <Icon name={video ? 'video' : 'image'} class="tile-placeholder" /> : null
      )}
      {video && (
        <span class="play-mark" aria-hidden="true">
          <Icon name="video" size={32} />
        </span>
      )}
    </button>
  );
}

export function PhotosScreen({ groupId }: { groupId: string }) {
  const { store } = useApp();
  const [, redraw] = useReducer((x: number, _: void) => x + 1, 0);
  const { sharing, share } = useShareWithoutRequest(groupId);
  const download = useDownload();
  useEscape(() => navigate('/', { replace: true }));
  useEffect(() => store.addresses.onChange(() => redraw()), [store]);
  const box = useWindowBox();
  const gridRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(Math.min(window.innerWidth, 1024));
  const [gridTop, setGridTop] = useState(0);
  const group = store.groupById(groupId);
  const sections: PhotoSection[] = group ? store.photoSections(groupId) : [];
  const hasItems = sections.length > 0;
  useLayoutEffect(() => {
    const element = gridRef.current;
    if (!element) return;
    const measure = () => {
      setWidth(element.clientWidth);
      setGridTop(element.getBoundingClientRect().top + window.scrollY);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [hasItems]);
  const layout = useMemo(
    () => layOutGrid(sections.map((s) => ({ section: s, items: s.photos })), width),
    [sections.map((s) => `${s.request.id}:${s.photos.length}:${s.photos[0]?.storagePath}`).join('|'), width],
  );
  if (!group) return store.loaded ? <NotFoundScreen /> : <Progress />;
  const slot = memberForUser(group, store.userId);
  const all = sections.flatMap((s) => s.photos);
  const nameOf = (memberId: string) => group.members.find((m) => m.id === memberId)?.name ?? texts.unknown;

  // What is on screen and a screen ahead (and behind) is drawn and signed.
  const from = box.scrollY - gridTop - box.height;
  const to = box.scrollY - gridTop + 2 * box.height;
  const shown = rowsBetween(layout.rows, from, to);
  store.addresses.want(shown.flatMap((r) => (r.items ?? []).map((p) => p.thumbPath)));

  const titles = new Map(store.requestsForGroup(groupId).map((r) => [r.id, r.title]));

  return (
    <>
      <AppBar title={group.name} back="/" />
      <GroupTabs groupId={groupId} current="photos" />
      <PageBody maxWidth={1024}>
        {store.loadFailed && (
          <div class="card load-failed" role="alert">
            <p>{texts.networkError}</p>
            <Button kind="text" label={texts.retry} onClick={() => void store.refresh()} />
          </div>
        )}
        {all.length === 0 ? (
          <div class="empty">
            <PrintStack size={120} />
            <p>{texts.noPhotosYet}</p>
            {slot && <Button kind="tonal" icon="addPhoto" label={texts.shareWithoutRequest} disabled={sharing} onClick={() => void share()} />}
          </div>
        ) : (
          <>
            <div class="row-end">
              <Button kind="text" icon="download" label={texts.downloadAll(all.length)} disabled={download.running}
                onClick={() => download.start(all, titles, group.name)} />
            </div>
            <div ref={gridRef} class="photo-grid" style={{ height: `${layout.height}px` }}>
              {shown.map((row) =>
                row.items === null ? (
                  <div key={`h-${row.section.request.id}`} class="photo-heading" style={{ top: `${row.top}px`, height: `${row.height}px` }}>
                    <h2 class="title-small">{row.section.request.title}</h2>
                    <Button kind="text" icon="download" label={texts.downloadRequest} disabled={download.running}
                      onClick={() => download.start(row.section.photos, titles, row.section.request.title)} />
                  </div>
                ) : (
                  <div key={`r-${row.firstIndex}`} class="photo-row" style={{ top: `${row.top}px`, left: `${gridMargin}px`, gap: `${tileGap}px` }}>
                    {row.items.map((photo, i) => (
                      <Tile key={photo.storagePath} photo={photo} index={row.firstIndex + i} total={all.length} uploader={nameOf(photo.memberId)} size={layout.tile} />
                    ))}
                  </div>
                ),
              )}
            </div>
          </>
        )}
      </PageBody>
      <DownloadPanel download={download} />
    </>
  );
}
