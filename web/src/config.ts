// The server this copy of the web app belongs to, read at start from config.json beside the
// page (pictally-backend serves its own; a static host serves the file it was deployed with).
export interface AppConfig {
  backendUrl: string;
  publishableKey: string;
  webAppBaseUrl: string;
  name: string;
  // Optional: the scheme the desktop app's links use, and where the desktop app is offered.
  appUriScheme: string;
  installAppUrl: string | null;
}

function text(value: unknown, field: string): string {
  if (typeof value !== 'string' || value === '') throw new Error(`config.json: ${field} missing`);
  return value;
}

export function parseConfig(body: unknown): AppConfig {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new Error('config.json: not an object');
  const o = body as Record<string, unknown>;
  const backendUrl = text(o.backendUrl, 'backendUrl').replace(/\/+$/, '');
  if (!/^https?:\/\//.test(backendUrl)) throw new Error('config.json: backendUrl is not an http(s) address');
  const scheme = typeof o.appUriScheme === 'string' && /^[a-z][a-z0-9+.-]{0,31}$/.test(o.appUriScheme) ? o.appUriScheme : 'pictally';
  const install = typeof o.installAppUrl === 'string' && /^https?:\/\//.test(o.installAppUrl) ? o.installAppUrl : null;
  return {
    backendUrl,
    publishableKey: text(o.publishableKey, 'publishableKey'),
    webAppBaseUrl: text(o.webAppBaseUrl, 'webAppBaseUrl').replace(/\/+$/, ''),
    name: typeof o.name === 'string' ? o.name : 'Pictally',
    appUriScheme: scheme,
    installAppUrl: install,
  };
}

export async function loadConfig(basePath: string): Promise<AppConfig> {
  const reply = await fetch(basePath + 'config.json', { cache: 'no-cache', credentials: 'omit' });
  if (!reply.ok) throw new Error(`config.json: status ${reply.status}`);
  return parseConfig(await reply.json());
}
