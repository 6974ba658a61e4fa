// A group's requests: the one from the link first when it waits for the user, then the
// group's requests, newest first, and sharing without a request.
import { useApp } from '../app_context';
import { memberForUser } from '../backend/records';
import { createdText } from '../format';
import { navigate } from '../router';
import { texts } from '../texts';
import { AppBar, Button, GradientCta, PageBody, Progress, useEscape } from '../ui';
import { GroupTabs } from '../photos/tabs';
import { NavTile } from './links';
import { NotFoundScreen } from './NotFoundScreen';
import { useShareWithoutRequest } from './share';

export function GroupScreen({ groupId, requestId }: { groupId: string; requestId: string | null }) {
  const { store } = useApp();
  const { sharing, share } = useShareWithoutRequest(groupId);
  useEscape(() => navigate('/', { replace: true }));
  const group = store.groupById(groupId);
  if (!group) return store.loaded ? <NotFoundScreen /> : <Progress />;
  const slot = memberForUser(group, store.userId);
  const requests = store.requestsForGroup(groupId).filter((r) => !r.isShare);
  const highlight = requestId ? requests.find((r) => r.id === requestId) : undefined;
  const showHighlight =
    highlight && !highlight.closed && slot &&
    (highlight.targetMemberIds === null || highlight.targetMemberIds.includes(slot.id)) &&
    store.statusFor(highlight.id, slot.id) === 'pending';


  return (
    <>
      <AppBar title={group.name} back="/" />
      <GroupTabs groupId={groupId} current="requests" />
      <PageBody>
        {showHighlight && highlight && (
          <section class="highlight card">
            <h2 class="title-medium">{highlight.title}</h2>
            <GradientCta icon="addPhoto" label={texts.answerRequest} expand onClick={() => navigate(`/r/${highlight.id}/svar`)} />
          </section>
        )}
        <div class="row-end">
          {slot && <Button kind="text" icon="addPhoto" label={texts.shareWithoutRequest} disabled={sharing} onClick={() => void share()} />}
        </div>
        <h2 class="title-medium">{texts.requests}</h2>
        {requests.length === 0 ? (
          <p class="outline-text">{texts.noRequests}</p>
        ) : (
          <ul class="cards">
            {requests.map((r) => {
              const creator = group.members.find((m) => m.id === r.createdByMemberId)?.name ?? '?';
              const [answered, asked] = store.responseCounts(r);
              return (
                <li key={r.id} class="card">
                  <NavTile to={`/r/${r.id}`}>
                    <span class="tile-text">
                      <span class="tile-title">{r.title}</span>
                      <span class="tile-subtitle">
                        {creator}
                        {' · '}
                        {createdText(r.createdAt)}
                        {r.closed ? texts.closedSuffix : ''}
                      </span>
                    </span>
                    <span class="counts">
                      <span class="title-medium">{`${answered}/${asked}`}</span>
                      <span class="label-small">{texts.answeredLabel}</span>
                    </span>
                  </NavTile>
                </li>
              );
            })}
          </ul>
        )}
        <p class="body-medium muted">{texts.createInApp}</p>
      </PageBody>
    </>
  );
}
