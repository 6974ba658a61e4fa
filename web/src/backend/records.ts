// The domain records, as the desktop app has them, parsed once from the rows the backend
// sends. A row of the wrong shape fails here, not somewhere in a screen.
export interface Member {
  id: string;
  groupId: string;
  name: string;
  claimedByUserId: string | null;
  inviteEmail: string | null;
}

export interface Group {
  id: string;
  name: string;
  ownerId: string;
  iconPath: string | null;
  members: Member[];
}

export interface GeoCriterion {
  name: string;
  lat: number;
  lng: number;
  radiusKm: number;
}

export interface PhotoRequest {
  id: string;
  groupId: string;
  title: string;
  createdByMemberId: string;
  createdAt: Date;
  timeStart: Date | null;
  timeEnd: Date | null;
  location: GeoCriterion | null;
  // null: every member of the group, also those added later.
  targetMemberIds: string[] | null;
  closed: boolean;
  isShare: boolean;
}

export type ResponseType = 'photos' | 'noPhotos';
export type ResponseStatus = ResponseType | 'pending';

export interface RequestResponse {
  requestId: string;
  memberId: string;
  type: ResponseType;
  assetIds: string[];
  storagePaths: string[];
  thumbPaths: string[];
  respondedAt: Date | null;
}

export interface InvitePreview {
  group: Group;
  targetMemberId: string;
}

export type ClaimTokenOutcome = 'claimed' | 'alreadyClaimed' | 'invalid' | 'error';
export interface ClaimResult {
  outcome: ClaimTokenOutcome;
  groupId: string | null;
}

type Row = Record<string, unknown>;

export class RowError extends Error {}

function row(value: unknown, what: string): Row {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new RowError(`${what}: not an object`);
  return value as Row;
}
function text(r: Row, key: string, what: string): string {
  const v = r[key];
  if (typeof v !== 'string') throw new RowError(`${what}: ${key} is not text`);
  return v;
}
function optionalText(r: Row, key: string): string | null {
  const v = r[key];
  return typeof v === 'string' ? v : null;
}
function texts(r: Row, key: string): string[] {
  const v = r[key];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}
function num(r: Row, key: string): number | null {
  const v = r[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// Stored times without a zone are the writer's local wall-clock time; JavaScript reads such
// text as local time too, and text with a zone as that instant.
export function parseTime(value: unknown): Date | null {
  if (typeof value !== 'string' || value === '') return null;
  const d = new Date(value.includes(' ') && !value.includes('T') ? value.replace(' ', 'T') : value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Local wall-clock time as ISO-8601 without a zone, to the millisecond: what the desktop writes.
export function localIsoTime(d: Date): string {
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return (
    `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1)}-${p(d.getDate())}` +
    `T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`
  );
}

export function parseMember(value: unknown): Member {
  const r = row(value, 'members row');
  return {
    id: text(r, 'id', 'members row'),
    groupId: text(r, 'group_id', 'members row'),
    name: text(r, 'name', 'members row'),
    claimedByUserId: optionalText(r, 'claimed_by_user_id'),
    inviteEmail: optionalText(r, 'invite_email'),
  };
}

export function parseGroups(groupRows: unknown[], memberRows: unknown[]): Group[] {
  const members = memberRows.map(parseMember);
  return groupRows.map((value) => {
    const r = row(value, 'groups row');
    const id = text(r, 'id', 'groups row');
    return {
      id,
      name: text(r, 'name', 'groups row'),
      ownerId: text(r, 'owner_user_id', 'groups row'),
      iconPath: optionalText(r, 'icon_path'),
      members: members.filter((m) => m.groupId === id),
    };
  });
}

export function parseRequest(value: unknown): PhotoRequest {
  const r = row(value, 'requests row');
  const createdAt = parseTime(r.created_at);
  if (!createdAt) throw new RowError('requests row: unreadable created_at');
  const lat = num(r, 'location_lat');
  const lng = num(r, 'location_lng');
  const radius = num(r, 'location_radius_km');
  const place = optionalText(r, 'location_name');
  const targets = r.target_member_ids;
  return {
    id: text(r, 'id', 'requests row'),
    groupId: text(r, 'group_id', 'requests row'),
    title: text(r, 'title', 'requests row'),
    createdByMemberId: text(r, 'created_by_member_id', 'requests row'),
    createdAt,
    timeStart: parseTime(r.time_start),
    timeEnd: parseTime(r.time_end),
    location: place !== null && lat !== null && lng !== null && radius !== null ? { name: place, lat, lng, radiusKm: radius } : null,
    targetMemberIds: Array.isArray(targets) ? texts(r, 'target_member_ids') : null,
    closed: r.closed === true,
    isShare: r.is_share === true,
  };
}

export function parseResponse(value: unknown): RequestResponse {
  const r = row(value, 'responses row');
  const type = text(r, 'type', 'responses row');
  if (type !== 'photos' && type !== 'noPhotos') throw new RowError(`responses row: unknown type ${type}`);
  return {
    requestId: text(r, 'request_id', 'responses row'),
    memberId: text(r, 'member_id', 'responses row'),
    type,
    assetIds: texts(r, 'asset_ids'),
    storagePaths: texts(r, 'storage_paths'),
    thumbPaths: texts(r, 'thumb_paths'),
    respondedAt: parseTime(r.responded_at),
  };
}

export function photoCount(response: RequestResponse): number {
  if (response.assetIds.length > 0) return response.assetIds.length;
  return response.storagePaths.length;
}

// The preview of a join or invitation link: a JSON null is no group; anything else must
// have the preview's shape.
export function parsePreview(value: unknown): Group | null {
  if (value === null) return null;
  const r = row(value, 'preview');
  const id = text(r, 'group_id', 'preview');
  const members = Array.isArray(r.members) ? r.members : [];
  return {
    id,
    name: text(r, 'group_name', 'preview'),
    ownerId: text(r, 'owner_user_id', 'preview'),
    iconPath: null,
    members: members.map((m) => {
      const mr = row(m, 'preview member');
      return {
        id: text(mr, 'id', 'preview member'),
        groupId: id,
        name: text(mr, 'name', 'preview member'),
        claimedByUserId: optionalText(mr, 'claimed_by_user_id'),
        inviteEmail: null,
      };
    }),
  };
}

export function memberForUser(group: Group, userId: string | null): Member | null {
  if (!userId) return null;
  return group.members.find((m) => m.claimedByUserId === userId) ?? null;
}

export function targetsOf(request: PhotoRequest, group: Group): Member[] {
  if (request.targetMemberIds === null) return group.members;
  const ids = new Set(request.targetMemberIds);
  return group.members.filter((m) => ids.has(m.id));
}

export interface PhotoMeta {
  takenAt: Date | null;
  lat: number | null;
  lng: number | null;
  place: string | null;
}

export function parsePhotoMeta(rows: unknown[]): Map<string, PhotoMeta> {
  const meta = new Map<string, PhotoMeta>();
  for (const value of rows) {
    const r = row(value, 'photo_meta row');
    meta.set(text(r, 'storage_path', 'photo_meta row'), {
      takenAt: parseTime(r.taken_at),
      lat: num(r, 'lat'),
      lng: num(r, 'lng'),
      place: optionalText(r, 'place'),
    });
  }
  return meta;
}
