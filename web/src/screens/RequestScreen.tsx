// One request: its criteria, who is asked and how they answered, and the way to answer.
import { useApp } from '../app_context';
import { photoCount, targetsOf } from '../backend/records';
import { navigate } from '../router';
import { texts } from '../texts';
import { AppBar, Button, CriteriaChips, Icon, MemberAvatar, PageBody, Progress, StatusIcon, useEscape } from '../ui';
import { NotFoundScreen } from './NotFoundScreen';

export function RequestScreen({ requestId }: { requestId: string }) {
  const { store } = useApp();
  const request = store.requestById(requestId);
  const group = request ? store.groupById(request.groupId) : null;
  useEscape(() => request && navigate(`/g/${request.groupId}`, { replace: true }));
  if (!request || !group) return store.loaded ? <NotFoundScreen /> : <Progress />;
  const slot = store.mySlotFor(request);
  const targets = targetsOf(request, group);
  const targeted = slot !== null && targets.some((m) => m.id === slot.id);
  const own = slot ? store.statusFor(request.id, slot.id) : 'pending';
  return (
    <>
      <AppBar title={texts.photoRequest} back={`/g/${group.id}`} />
      <PageBody>
        <h2 class="headline-small">{request.title}</h2>
        <CriteriaChips request={request} targetNames={request.targetMemberIds === null ? null : targets.map((m) => m.name)} />
        {request.closed && (
          <p class="closed-note">
            <Icon name="lock" size={20} />
            <span>{texts.requestClosed}</span>
          </p>
        )}
        <h3 class="title-medium">{texts.status}</h3>
        <ul class="list">
          {targets.map((m) => {
            const response = store.responseFor(request.id, m.id);
            const status = response?.type ?? 'pending';
            const line = status === 'pending' ? texts.pending : status === 'noPhotos' ? texts.sharedNothing : texts.shared(response ? photoCount(response) : 0);
            return (
              <li key={m.id} class="tile static">
                <MemberAvatar name={m.name} claimed={m.claimedByUserId !== null} />
                <span class="tile-text">
                  <span class="tile-title">
                    {m.name}
                    {slot?.id === m.id ? texts.you : ''}
                  </span>
                  <span class="tile-subtitle">{line}</span>
                </span>
                <StatusIcon status={status} />
              </li>
            );
          })}
        </ul>
      </PageBody>
      {targeted && !request.closed && (
        <footer class="bottom-bar">
          <Button kind="filled" class="expand" icon="addPhoto" label={own === 'pending' ? texts.answerRequest : texts.changeAnswer}
            onClick={() => navigate(`/r/${request.id}/svar`)} />
        </footer>
      )}
    </>
  );
}
