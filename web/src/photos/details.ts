// The viewer's details as the desktop's sheet shows them.
import type { Member, PhotoMeta } from '../backend/records';
import { clockText } from '../format';
import { texts } from '../texts';

const month = new Intl.DateTimeFormat('nb', { month: 'long' });

// "d. MMMM y, HH:mm", on the clock of the zone the page runs in.
export function takenText(d: Date): string {
  return `${d.getDate()}. ${month.format(d)} ${d.getFullYear()}, ${clockText(d)}`;
}

export function placeValue(meta: PhotoMeta | null | undefined): string {
  if (meta?.place) return meta.place;
  if (meta && meta.lat !== null && meta.lng !== null) return `${meta.lat.toFixed(4)}, ${meta.lng.toFixed(4)}`;
  return texts.unknown;
}

export function detailRows(meta: PhotoMeta | null | undefined, uploader: Member | null): [string, string, string][] {
  return [
    ['person', texts.sharedBy, uploader ? uploader.name : texts.unknown],
    ['schedule', texts.taken, meta?.takenAt ? takenText(meta.takenAt) : texts.unknown],
    ['place', texts.place, placeValue(meta)],
  ];
}
