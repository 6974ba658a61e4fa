// The join link: the group and its slots; the newcomer picks who they are. With "m" the
// named free slot is claimed at once; a member of the group goes straight to it.
import { useEffect, useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { memberForUser, type Group } from '../backend/records';
import { texts } from '../texts';
import { AppBar, Button, Icon, MemberAvatar, PageBody, Progress, Wordmark, showMessage, useAlive } from '../ui';
import { DeadLink, InvitedTo, LookupFailed, desktopLink, enterGroup } from './links';

export function JoinScreen(props: { code: string; memberId: string | null; requestId: string | null }) {
  const { store, config } = useApp();
  const alive = useAlive();
  const code = props.code.trim();
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [claiming, setClaiming] = useState(false);
  const [group, setGroup] = useState<Group | null>(null);

  const claim = async (memberId: string): Promise<boolean> => {
    setClaiming(true);
    let claimed: boolean;
    try {
      claimed = await store.claimInvite(code, memberId);
    } catch {
      if (alive.current) {
        setClaiming(false);
        showMessage(texts.networkError);
      }
      return false;
    }
    if (!alive.current) return claimed;
    if (claimed) {
      enterGroup(group?.id ?? (await store.previewForInviteCode(code))?.id ?? '', props.requestId);
      showMessage(texts.joinedWelcome, 6000);
      return true;
    }
    setClaiming(false);
    showMessage(texts.slotTaken, 4000);
    return false;
  };

  const lookup = async () => {
    setFailed(false);
    setLoading(true);
    let found: Group | null;
    try {
      found = await store.previewForInviteCode(code);
    } catch {
      if (alive.current) setFailed(true);
      return;
    }
    if (!alive.current) return;
    if (found && memberForUser(found, store.userId)) {
      enterGroup(found.id, props.requestId);
      return;
    }
    if (found && props.memberId) {
      const slot = found.members.find((m) => m.id === props.memberId);
      if (slot && !slot.claimedByUserId) {
        setGroup(found);
        setClaiming(true);
        let claimed = false;
        try {
          claimed = await store.claimInvite(code, slot.id);
        } catch {
          claimed = false;
        }
        if (!alive.current) return;
        if (claimed) {
          enterGroup(found.id, props.requestId);
          showMessage(texts.joinedWelcome, 6000);
          return;
        }
        setClaiming(false);
        showMessage(texts.slotTaken, 4000);
        // The slot list shows who took it.
        try {
          found = (await store.previewForInviteCode(code)) ?? found;
        } catch {
          // The list as it was.
        }
        if (!alive.current) return;
      }
    }
    setGroup(found);
    setLoading(false);
  };

  useEffect(() => void lookup(), [code]);

  let body;
  if (failed) {
    body = <LookupFailed onRetry={() => void lookup()} />;
  } else if (loading) {
    body = <Progress />;
  } else if (!group) {
    body = <DeadLink text={texts.noGroupForLink} />;
  } else {
    body = (
      <PageBody>
        <InvitedTo groupName={group.name}>
          <p class="body-large muted centred">{texts.whoAreYou}</p>
        </InvitedTo>
        <ul class="cards" aria-busy={claiming ? 'true' : undefined}>
          {group.members.map((slot) => {
            const claimed = slot.claimedByUserId !== null;
            return (
              <li key={slot.id} class="card">
                <button
                  type="button"
                  class="tile"
                  disabled={claiming || claimed}
                  aria-describedby={claimed ? `taken-${slot.id}` : undefined}
                  onClick={() => void claim(slot.id)}
                >
                  <MemberAvatar name={slot.name} claimed={claimed} />
                  <span class="tile-text">
                    <span class="tile-title">{slot.name}</span>
                    {claimed && (
                      <span class="tile-subtitle" id={`taken-${slot.id}`}>
                        {texts.alreadyMemberWeb}
                      </span>
                    )}
                  </span>
                  {!claimed && <Icon name="chevron" />}
                </button>
              </li>
            );
          })}
        </ul>
        <OpenInApp href={desktopLink(config, `join/${code}`, { m: props.memberId, r: props.requestId })} />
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

export function OpenInApp({ href }: { href: string }) {
  return (
    <section class="open-in-app">
      <p class="body-medium muted">{texts.openInAppHint}</p>
      <Button kind="outlined" icon="desktop" label={texts.openInApp} href={href} />
    </section>
  );
}
