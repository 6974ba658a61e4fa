import type { AppConfig } from '../config';
import { navigate } from '../router';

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
