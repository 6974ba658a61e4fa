// Which picked files fit a request: the desktop's folder-suggestion rule. A request without
// a window or a place suggests nothing; a file without a capture time never fits a window;
// a file without a position fits a place only when a window decided for it.
import type { PhotoRequest } from '../backend/records';

export interface CaptureInfo {
  takenAt: Date | null;
  lat: number | null;
  lng: number | null;
}

export function distanceKm(lat1: number, lng1: number, lat2: number, lng2: number): number {
  const earthRadiusKm = 6371.0088;
  const rad = Math.PI / 180;
  const dLat = (lat2 - lat1) * rad;
  const dLng = (lng2 - lng1) * rad;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dLng / 2) ** 2;
  return 2 * earthRadiusKm * Math.asin(Math.min(1, Math.sqrt(a)));
}

export function hasCriteria(request: PhotoRequest): boolean {
  return request.timeStart !== null || request.timeEnd !== null || request.location !== null;
}

export function matchesRequest(info: CaptureInfo, request: PhotoRequest): boolean {
  const hasWindow = request.timeStart !== null || request.timeEnd !== null;
  if (!hasWindow && !request.location) return false;
  if (hasWindow) {
    if (!info.takenAt) return false;
    const t = info.takenAt.getTime();
    if ((request.timeStart && t < request.timeStart.getTime()) || (request.timeEnd && t > request.timeEnd.getTime())) return false;
  }
  if (request.location) {
    if (info.lat === null || info.lng === null) return hasWindow;
    return distanceKm(info.lat, info.lng, request.location.lat, request.location.lng) <= request.location.radiusKm;
  }
  return true;
}
