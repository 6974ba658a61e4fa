// The group's shared items as the desktop's store derives them from the snapshot: one per
// stored file of every answer, the answers of a request in snapshot order, the requests of a
// group newest first (shares included).
import type { PhotoRequest, RequestResponse } from '../backend/records';

export interface GroupPhoto {
  storagePath: string;
  // The thumbnail's storage path, or the item's own when it has none (a video).
  thumbPath: string;
  hasThumb: boolean;
  requestId: string;
  memberId: string;
}

const videoEndings = ['.mp4', '.mov', '.m4v', '.webm', '.mkv', '.avi', '.3gp'];

export function isVideo(storagePath: string): boolean {
  const lower = storagePath.toLowerCase();
  return videoEndings.some((e) => lower.endsWith(e));
}

// The last segment of the storage path without the "<time>-<index>-" the uploader put in front.
export function photoFilename(storagePath: string): string {
  const segment = storagePath.slice(storagePath.lastIndexOf('/') + 1);
  const pieces = segment.split('-');
  return pieces.length <= 2 ? segment : pieces.slice(2).join('-');
}

export function photosOfResponses(requestId: string, responses: RequestResponse[]): GroupPhoto[] {
  const photos: GroupPhoto[] = [];
  for (const response of responses) {
    if (response.requestId !== requestId) continue;
    response.storagePaths.forEach((path, i) => {
      const thumb = response.thumbPaths[i] ?? '';
      photos.push({ storagePath: path, thumbPath: thumb !== '' ? thumb : path, hasThumb: thumb !== '', requestId, memberId: response.memberId });
    });
  }
  return photos;
}

export interface PhotoSection {
  request: PhotoRequest;
  photos: GroupPhoto[];
}

// `requests` newest first; requests without items are left out.
export function photoSections(requests: PhotoRequest[], responses: RequestResponse[]): PhotoSection[] {
  const byRequest = new Map<string, RequestResponse[]>();
  for (const r of responses) {
    const list = byRequest.get(r.requestId);
    if (list) list.push(r);
    else byRequest.set(r.requestId, [r]);
  }
  const sections: PhotoSection[] = [];
  for (const request of requests) {
    const photos = photosOfResponses(request.id, byRequest.get(request.id) ?? []);
    if (photos.length > 0) sections.push({ request, photos });
  }
  return sections;
}

// What deleting one item leaves of its answer: the answer without position i in each list
// that reaches that far, or null when nothing remains (the answer row goes); the files to
// remove are the original and its thumbnail.
export function withoutItem(
  response: RequestResponse,
  storagePath: string,
): { remaining: RequestResponse | null; files: string[] } | null {
  const i = response.storagePaths.indexOf(storagePath);
  if (i < 0) return null;
  const files = [response.storagePaths[i]];
  const thumb = i < response.thumbPaths.length ? response.thumbPaths[i] : '';
  if (thumb !== '') files.push(thumb);
  const drop = (list: string[]) => (i < list.length ? list.filter((_, j) => j !== i) : [...list]);
  const storagePaths = drop(response.storagePaths);
  if (storagePaths.length === 0) return { remaining: null, files };
  return {
    remaining: { ...response, type: 'photos', storagePaths, thumbPaths: drop(response.thumbPaths), assetIds: drop(response.assetIds) },
    files,
  };
}
