// Text made from data: the same formats as the desktop's, with the CLDR names of locale "nb".
import type { PhotoRequest } from './backend/records';

const weekday = new Intl.DateTimeFormat('nb', { weekday: 'long' });
const month = new Intl.DateTimeFormat('nb', { month: 'long' });
const shortMonth = new Intl.DateTimeFormat('nb', { month: 'short' });
const two = (n: number) => String(n).padStart(2, '0');

// "EEEE d. MMMM"
export function dayText(d: Date): string {
  return `${weekday.format(d)} ${d.getDate()}. ${month.format(d)}`;
}

// "HH:mm"
export function clockText(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// "d. MMM HH:mm"
export function createdText(d: Date): string {
  return `${d.getDate()}. ${shortMonth.format(d)} ${clockText(d)}`;
}

export function formatTimeCriterion(start: Date, end: Date): string {
  const sameDay =
    start.getFullYear() === end.getFullYear() && start.getMonth() === end.getMonth() && start.getDate() === end.getDate();
  if (sameDay) {
    if (start.getHours() === 0 && start.getMinutes() === 0 && end.getHours() === 23 && end.getMinutes() === 59) {
      return dayText(start);
    }
    return `${dayText(start)} ${clockText(start)}–${clockText(end)}`;
  }
  return `${dayText(start)} – ${dayText(end)}`;
}

// Halves away from zero, as the desktop rounds.
export function roundHalfAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

export function placeText(request: PhotoRequest): string | null {
  if (!request.location) return null;
  return `${request.location.name} (${roundHalfAway(request.location.radiusKm)} km)`;
}

export function formatSize(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes < 1024) return `${bytes} B`;
  return `${roundHalfAway(bytes / 1024)} KB`;
}

export function avatarLetter(name: string): string {
  const first = Array.from(name)[0];
  return first === undefined ? '?' : first.toLocaleUpperCase('nb');
}
