// The names a download gives its files and folders, as the desktop's downloads give them:
// titles and storage paths come from other members, so nothing in them may steer where a
// file lands or make two files collide.
const maxNameLength = 200;

export function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return [name, ''];
  return [name.slice(0, dot), name.slice(dot)];
}

// `name` when free, else "stem (n).ext" with the smallest free n from 2. Names are compared
// without regard to case: a phone's or Windows' file system would take them for one file.
export function uniqueFilename(name: string, taken: Set<string>): string {
  const key = (n: string) => n.toLowerCase();
  const has = (n: string) => taken.has(key(n));
  if (!has(name)) return name;
  const [stem, extension] = splitExtension(name);
  for (let n = 2; ; ++n) {
    const candidate = `${stem} (${n})${extension}`;
    if (!has(candidate)) return candidate;
  }
}

export function takeName(taken: Set<string>, name: string): void {
  taken.add(name.toLowerCase());
}

export function isReservedDeviceName(name: string): boolean {
  const stem = name.split('.')[0].trim().toUpperCase();
  if (['CON', 'PRN', 'AUX', 'NUL'].includes(stem)) return true;
  return stem.length === 4 && (stem.startsWith('COM') || stem.startsWith('LPT')) && stem[3] >= '1' && stem[3] <= '9';
}

function cutAt(text: string, length: number): string {
  const units = text.slice(0, length);
  const last = units.charCodeAt(units.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? units.slice(0, -1) : units;
}

export function sanitizeFolderName(text: string): string {
  // eslint-disable-next-line no-control-regex
  let name = text.replace(/[\\/:*?"<>|\u0000-\u001f]/g, ' ').replace(/\s+/gu, ' ').trim().replace(/[.\s]+$/u, '');
  if (name === '') return 'bilder';
  if (isReservedDeviceName(name)) name = `_${name}`;
  if (name.length > maxNameLength) name = cutAt(name, maxNameLength).replace(/[.\s]+$/u, '');
  return name === '' ? 'bilder' : name;
}

export function safeDownloadName(name: string): string {
  // eslint-disable-next-line no-control-regex
  let safe = name.replace(/[\u0000-\u001f<>:"/\\|?*]/g, '_').replace(/[. ]+$/, '').trim();
  if (safe === '' || safe === '.' || safe === '..') return 'bilde';
  if (isReservedDeviceName(safe)) safe = `_${safe}`;
  if (safe.length > maxNameLength) {
    const [stem, extension] = splitExtension(safe);
    const keep = extension.length < 20 ? extension : '';
    safe = cutAt(stem, maxNameLength - keep.length) + keep;
  }
  return safe;
}

export interface NamedItem<T> {
  item: T;
  folder: string;
  name: string;
}

// Download-all's layout: one folder per request, named after its title (the request id
// when it has none), and in each a name no earlier file of the run has. Folders whose names
// differ only in case are one folder. `taken` holds what a chosen folder already has.
export function layOutDownload<T>(
  items: T[],
  requestOf: (item: T) => string,
  filenameOf: (item: T) => string,
  titlesByRequest: Map<string, string>,
  taken: (folder: string) => Set<string> = () => new Set(),
): NamedItem<T>[] {
  const folders = new Map<string, { folder: string; names: Set<string> }>();
  return items.map((item) => {
    const requestId = requestOf(item);
    const wanted = sanitizeFolderName(titlesByRequest.get(requestId) ?? requestId);
    let entry = folders.get(wanted.toLowerCase());
    if (!entry) {
      entry = { folder: wanted, names: new Set([...taken(wanted)].map((n) => n.toLowerCase())) };
      folders.set(wanted.toLowerCase(), entry);
    }
    const name = uniqueFilename(safeDownloadName(filenameOf(item)), entry.names);
    takeName(entry.names, name);
    return { item, folder: entry.folder, name };
  });
}
