// The group screen's two views: its requests and its photos, as tabs of one screen.
import { useEffect } from 'preact/hooks';
import { useApp } from '../app_context';
import { appPath, navigate } from '../router';
import { texts } from '../texts';
import { lastVisit, markVisited, newSince } from './last_visit';

export function GroupTabs({ groupId, current }: { groupId: string; current: 'requests' | 'photos' }) {
  const { store } = useApp();
  // Leaving the requests counts as having seen them; a first visit starts the count.
  useEffect(() => {
    if (current !== 'requests') {
      if (lastVisit(groupId) === null) markVisited(groupId);
      return;
    }
    return () => markVisited(groupId);
  }, [groupId, current]);
  const badge = current === 'requests' ? 0 : newSince(lastVisit(groupId), store.requestsForGroup(groupId), store.snapshot.responses, store.myMemberIdIn(groupId));
  const tab = (which: 'requests' | 'photos', label: string, to: string, count?: number) => (
    <a
      role="tab"
      class={`tab ${current === which ? 'selected' : ''}`}
      aria-selected={current === which ? 'true' : 'false'}
      href={appPath(to)}
      onClick={(e) => {
        e.preventDefault();
        if (current !== which) navigate(to, { replace: true });
      }}
    >
      <span>{label}</span>
      {count !== undefined && count > 0 && (
        <span class="badge" aria-label={texts.newSinceVisit(count)}>
          {count}
        </span>
      )}
    </a>
  );
  return (
    <nav class="tabs" role="tablist">
      {tab('requests', texts.requestsTab, `/g/${groupId}`, badge)}
      {tab('photos', texts.photosTab, `/g/${groupId}/bilder`)}
    </nav>
  );
}
