// The invitation link: the one slot its token is for, joined with one button.
import { useEffect, useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { memberForUser, type InvitePreview } from '../backend/records';
import { texts } from '../texts';
import { AppBar, GradientCta, MemberAvatar, PageBody, Progress, Wordmark, showMessage, useAlive } from '../ui';
import { DeadLink, InvitedTo, LookupFailed, desktopLink, enterGroup } from './links';
import { OpenInApp } from './JoinScreen';

export function InviteScreen(props: { token: string; tokenHash: string | null; requestId: string | null }) {
  const { store, config } = useApp();
  const alive = useAlive();
  const token = props.token.trim();
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [claiming, setClaiming] = useState(false);
  const [preview, setPreview] = useState<InvitePreview | null>(null);

  const lookup = async () => {
    setFailed(false);
    setLoading(true);
    const hash = props.tokenHash?.trim();
    if (hash) {
      try {
        await store.applyInviteMagicLink(hash);
      } catch {
        // The lookup goes on with the current user.
      }
    }
    let found: InvitePreview | null;
    try {
      found = await store.previewForInviteToken(token);
    } catch {
      if (alive.current) setFailed(true);
      return;
    }
    if (!alive.current) return;
    if (found && memberForUser(found.group, store.userId)) {
      enterGroup(found.group.id, props.requestId);
      return;
    }
    setPreview(found);
    setLoading(false);
  };

  useEffect(() => void lookup(), [token]);

  const claim = async () => {
    setClaiming(true);
    const result = await store.claimInviteToken(token);
    if (!alive.current) return;
    if (result.outcome === 'invalid' || result.outcome === 'error') {
      setClaiming(false);
      showMessage(texts.invalidLink, 4000);
      return;
    }
    if (result.outcome === 'alreadyClaimed') {
      setClaiming(false);
      showMessage(texts.invitationTaken, 4000);
      return;
    }
    const groupId = result.groupId ?? preview!.group.id;
    enterGroup(groupId, props.requestId);
    if (!store.email) showMessage(texts.joinedWelcome, 6000);
  };

  let body;
  if (failed) {
    body = <LookupFailed onRetry={() => void lookup()} />;
  } else if (loading) {
    body = <Progress />;
  } else if (!preview) {
    body = <DeadLink text={texts.noInvitationForLink} />;
  } else {
    const slot = preview.group.members.find((m) => m.id === preview.targetMemberId);
    body = (
      <PageBody>
        <InvitedTo groupName={preview.group.name} />
        {!slot || slot.claimedByUserId ? (
          <p class="centred">{texts.invitationTaken}</p>
        ) : (
          <>
            <p class="body-large muted centred">{texts.joinAs}</p>
            <div class="card">
              <div class="tile static">
                <MemberAvatar name={slot.name} claimed={true} />
                <span class="tile-text">
                  <span class="tile-title">{slot.name}</span>
                </span>
              </div>
            </div>
            <GradientCta icon="check" label={texts.joinGroup} expand busy={claiming} onClick={claiming ? undefined : () => void claim()} />
          </>
        )}
        <OpenInApp href={desktopLink(config, `invitasjon/${token}`, { otp: props.tokenHash, r: props.requestId })} />
      </PageBody>
    );
  }
  return (
    <>
      <AppBar title={<Wordmark />} />
      {body}
    </>
  );
}
