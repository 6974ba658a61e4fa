// The web app's routes, the desktop's route table where both have the screen. Paths are
// relative to the base path the app is served under.
export type Route =
  | { screen: 'home' }
  | { screen: 'join'; code: string; memberId: string | null; requestId: string | null }
  | { screen: 'invite'; token: string; tokenHash: string | null; requestId: string | null }
  | { screen: 'group'; groupId: string; requestId: string | null }
  | { screen: 'photos'; groupId: string }
  | { screen: 'viewer'; groupId: string; storagePath: string }
  | { screen: 'request'; requestId: string }
  | { screen: 'picker'; requestId: string }
  | { screen: 'account' }
  | { screen: 'notFound' };

const base = typeof __BASE_PATH__ === 'string' ? __BASE_PATH__ : '/';

function param(query: URLSearchParams, name: string): string | null {
  const value = query.get(name)?.trim();
  return value ? value : null;
}

export function parseRoute(pathname: string, search: string): Route {
  let path = pathname.startsWith(base) ? pathname.slice(base.length) : pathname.replace(/^\/+/, '');
  path = path.replace(/\/+$/, '');
  const query = new URLSearchParams(search);
  const parts = path === '' ? [] : path.split('/').map((p) => {
    try {
      return decodeURIComponent(p).trim();
    } catch {
      return '';
    }
  });
  if (parts.length === 0) return { screen: 'home' };
  if (parts[0] === 'join' && parts.length === 2 && parts[1]) {
    return { screen: 'join', code: parts[1], memberId: param(query, 'm'), requestId: param(query, 'r') };
  }
  if (parts[0] === 'invitasjon' && parts.length === 2 && parts[1]) {
    return { screen: 'invite', token: parts[1], tokenHash: param(query, 'otp'), requestId: param(query, 'r') };
  }
  if (parts[0] === 'g' && parts.length === 2 && parts[1]) return { screen: 'group', groupId: parts[1], requestId: param(query, 'r') };
  if (parts[0] === 'g' && parts.length === 3 && parts[1] && parts[2] === 'bilder') return { screen: 'photos', groupId: parts[1] };
  if (parts[0] === 'g' && parts.length === 3 && parts[1] && parts[2] === 'foto' && param(query, 'p')) {
    return { screen: 'viewer', groupId: parts[1], storagePath: param(query, 'p')! };
  }
  if (parts[0] === 'r' && parts.length === 2 && parts[1]) return { screen: 'request', requestId: parts[1] };
  if (parts[0] === 'r' && parts.length === 3 && parts[1] && parts[2] === 'svar') return { screen: 'picker', requestId: parts[1] };
  if (parts[0] === 'konto' && parts.length === 1) return { screen: 'account' };
  return { screen: 'notFound' };
}

type Listener = (route: Route) => void;
const listeners = new Set<Listener>();

export function currentRoute(): Route {
  return parseRoute(location.pathname, location.search);
}

function announce(): void {
  const route = currentRoute();
  for (const listener of [...listeners]) listener(route);
}

// `to` is an app path such as "/g/<id>?r=<id>".
export function navigate(to: string, options: { replace?: boolean } = {}): void {
  const url = base + to.replace(/^\/+/, '');
  if (options.replace) history.replaceState(history.state, '', url);
  else history.pushState({ inApp: true }, '', url);
  window.scrollTo(0, 0);
  announce();
}

// Leaving a screen: back in the browser's history when there is an entry of ours, else to `fallback`.
export function goBack(fallback = '/'): void {
  if (history.state && (history.state as { inApp?: boolean }).inApp) history.back();
  else navigate(fallback, { replace: true });
}

export function onRouteChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

window.addEventListener('popstate', announce);

export function appPath(to: string): string {
  return base + to.replace(/^\/+/, '');
}
