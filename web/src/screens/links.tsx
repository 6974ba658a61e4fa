import type { ComponentChildren } from 'preact';
import type { AppConfig } from '../config';
import { appPath, navigate } from '../router';
import { texts } from '../texts';
import { Button, Icon, PrintStack } from '../ui';

// Entering a group from a link: home underneath, the group on top, so going back leads home.
export function enterGroup(groupId: string, requestId: string | null): void {
  navigate('/', { replace: true });
  navigate(`/g/${encodeURIComponent(groupId)}` + (requestId ? `?r=${encodeURIComponent(requestId)}` : ''));
}

// The same link for the desktop app, for a computer that has it; it names this server, so an
// app built for another one opens it in a window of this one.
export function desktopLink(config: AppConfig, path: string, query: Record<string, string | null>): string {
  const params = Object.entries({ ...query, server: config.webAppBaseUrl }).filter((e): e is [string, string] => e[1] !== null);
  const search = params.length ? '?' + params.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&') : '';
  return `${config.appUriScheme}://${path}${search}`;
}

// What a link screen shows when the lookup failed (with another try) or found nothing.
export function LookupFailed({ onRetry }: { onRetry: () => void }) {
  return (
    <main class="centre column">
      <p class="centred">{texts.networkError}</p>
      <Button kind="filled" label={texts.retry} onClick={onRetry} />
    </main>
  );
}

export function DeadLink({ text }: { text: string }) {
  return (
    <main class="centre column">
      <Icon name="linkOff" size={64} class="muted" />
      <p class="centred">{text}</p>
      <Button kind="text" label={texts.toHome} onClick={() => navigate('/', { replace: true })} />
    </main>
  );
}

// The line of a card that opens another screen of the app, a real link for the browser.
export function NavTile({ to, children }: { to: string; children: ComponentChildren }) {
  return (
    <a class="tile" href={appPath(to)} onClick={(e) => { e.preventDefault(); navigate(to); }}>
      {children}
    </a>
  );
}

// The top of both link screens: the prints and "Du er invitert til «name»".
export function InvitedTo({ groupName, children }: { groupName: string; children?: ComponentChildren }) {
  const [before, name, after] = texts.invitedTo(groupName);
  return (
    <div class="hero">
      <PrintStack size={110} />
      <h2 class="headline-small centred">
        {before}
        {name}
        {after}
      </h2>
      {children}
    </div>
  );
}
