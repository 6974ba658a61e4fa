// The group list: the groups the user has joined, the desktop app suggested once.
import { useState } from 'preact/hooks';
import { useApp } from '../app_context';
import { appPath, navigate } from '../router';
import { texts } from '../texts';
import { AppBar, Icon, PageBody, PrintStack, Progress, Wordmark } from '../ui';
import { NavTile } from './links';

const dismissedKey = 'install_link_dismissed';

export function InstallAppLink({ dismissible }: { dismissible: boolean }) {
  const { config } = useApp();
  const [dismissed, setDismissed] = useState(() => {
    try {
      return dismissible && localStorage.getItem(dismissedKey) === 'true';
    } catch {
      return false;
    }
  });
  if (!config.installAppUrl || dismissed) return null;
  return (
    <aside class="install-link card" aria-label={texts.installApp}>
      <Icon name="desktop" />
      <span class="tile-text">
        <span class="tile-title">{texts.installApp}</span>
        <a href={config.installAppUrl} rel="noopener noreferrer">
          {texts.installAppAction}
        </a>
      </span>
      {dismissible && (
        <button
          type="button"
          class="icon-button"
          aria-label={texts.dismiss}
          title={texts.dismiss}
          onClick={() => {
            try {
              localStorage.setItem(dismissedKey, 'true');
            } catch {
              // Shown again next time.
            }
            setDismissed(true);
          }}
        >
          <Icon name="close" />
        </button>
      )}
    </aside>
  );
}

export function HomeScreen() {
  const { store } = useApp();
  const groups = store.joinedGroups();
  return (
    <>
      <AppBar
        title={<Wordmark />}
        actions={
          <a class="icon-button" href={appPath('/konto')} aria-label={texts.account} title={texts.account}
            onClick={(e) => { e.preventDefault(); navigate('/konto'); }}>
            <Icon name="account" />
          </a>
        }
      />
      <PageBody>
        <InstallAppLink dismissible />
        <h2 class="title-medium">{texts.myGroups}</h2>
        {!store.loaded ? (
          <Progress />
        ) : groups.length === 0 ? (
          <div class="empty">
            <PrintStack size={90} />
            <p class="muted centred">{texts.noGroups}</p>
          </div>
        ) : (
          <ul class="cards">
            {groups.map((g) => (
              <li key={g.id} class="card">
                <NavTile to={`/g/${g.id}`}>
                  <Icon name="group" />
                  <span class="tile-text">
                    <span class="tile-title">{g.name}</span>
                    <span class="tile-subtitle">{texts.member(g.members.length)}</span>
                  </span>
                  <Icon name="chevron" />
                </NavTile>
              </li>
            ))}
          </ul>
        )}
        <p class="body-medium muted">{texts.createInApp}</p>
      </PageBody>
    </>
  );
}
