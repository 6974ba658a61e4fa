// What is new in a group since the person last looked at its requests: requests and answers
// of the others, counted against the time kept in the browser for that group.
import type { PhotoRequest, RequestResponse } from '../backend/records';

const key = (groupId: string) => `requests_seen:${groupId}`;

export function lastVisit(groupId: string): number | null {
  try {
    const value = Number(localStorage.getItem(key(groupId)));
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch {
    return null;
  }
}

export function markVisited(groupId: string, at = Date.now()): void {
  try {
    localStorage.setItem(key(groupId), String(at));
  } catch {
    // A browser that keeps nothing shows no badge.
  }
}

export function newSince(
  since: number | null,
  requests: PhotoRequest[],
  responses: RequestResponse[],
  myMemberId: string | null,
): number {
  if (since === null) return 0;
  const ids = new Set(requests.map((r) => r.id));
  const newRequests = requests.filter((r) => !r.isShare && r.createdByMemberId !== myMemberId && r.createdAt.getTime() > since).length;
  const newAnswers = responses.filter(
    (r) => ids.has(r.requestId) && r.memberId !== myMemberId && r.respondedAt !== null && r.respondedAt.getTime() > since,
  ).length;
  return newRequests + newAnswers;
}
