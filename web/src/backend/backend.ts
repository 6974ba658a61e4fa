// The one module that talks to the backend: it holds the official client and turns its
// replies into the records of records.ts. It writes exactly the rows, object names and
// function calls the desktop app writes, so that nobody can tell a web answer from a desktop
// one. No screen calls the client itself.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import type { AppConfig } from '../config';
import {
  localIsoTime, parseGroups, parsePhotoMeta, parsePreview, parseRequest, parseResponse, photoCount,
  type ClaimResult, type Group, type PhotoMeta, type InvitePreview, type PhotoRequest, type RequestResponse,
} from './records';

export const photosBucket = 'photos';
export const signedUrlSeconds = 3600;

// The tables whose changes the desktop's live feed follows.
const liveTables = ['groups', 'members', 'requests', 'responses', 'photo_meta'];

export interface Snapshot {
  groups: Group[];
  requests: PhotoRequest[];
  responses: RequestResponse[];
}

// The columns the desktop's snapshot reads.
const columns = {
  groups: 'id,name,owner_user_id,icon_path',
  members: 'id,group_id,name,claimed_by_user_id,invite_email',
  requests:
    'id,group_id,title,created_by_member_id,created_at,time_start,time_end,location_name,' +
    'location_lat,location_lng,location_radius_km,target_member_ids,closed,is_share',
  responses: 'request_id,member_id,type,asset_ids,storage_paths,thumb_paths,photo_count,responded_at',
};

export class BackendError extends Error {
  constructor(message: string, readonly status = 0) {
    super(message);
  }
}

function fail(what: string, error: { message?: string; status?: number } | null): never {
  throw new BackendError(`${what}: ${error?.message ?? 'failed'}`, error?.status ?? 0);
}

export class Backend {
  readonly client: SupabaseClient;

  constructor(readonly config: AppConfig) {
    this.client = createClient(config.backendUrl, config.publishableKey, {
      auth: { persistSession: true, autoRefreshToken: true, detectSessionInUrl: false, storageKey: 'pictally-session' },
    });
  }

  // The signed-in user, signing in anonymously the first time: the browser keeps this
  // identity as the desktop keeps its device identity.
  async ensureUser(): Promise<{ id: string; name: string; email: string | null }> {
    const { data } = await this.client.auth.getSession();
    let user = data.session?.user ?? null;
    if (!user) {
      const signed = await this.client.auth.signInAnonymously();
      if (signed.error || !signed.data.user) fail('anonymous sign-in', signed.error);
      user = signed.data.user;
    }
    const name = typeof user.user_metadata?.name === 'string' ? user.user_metadata.name : '';
    return { id: user.id, name, email: user.email ? user.email : null };
  }

  async accessToken(): Promise<string> {
    const { data } = await this.client.auth.getSession();
    const token = data.session?.access_token;
    if (!token) throw new BackendError('not signed in');
    return token;
  }

  async setDisplayName(name: string): Promise<void> {
    const trimmed = name.trim();
    if (trimmed === '') return;
    const { error } = await this.client.auth.updateUser({ data: { name: trimmed } });
    if (error) fail('user update', error);
  }

  async loadSnapshot(): Promise<Snapshot> {
    const [groups, members, requests, responses] = await Promise.all([
      this.client.from('groups').select(columns.groups),
      this.client.from('members').select(columns.members),
      this.client.from('requests').select(columns.requests),
      this.client.from('responses').select(columns.responses),
    ]);
    for (const [what, reply] of [['groups', groups], ['members', members], ['requests', requests], ['responses', responses]] as const) {
      if (reply.error) fail(`${what} read`, reply.error);
    }
    return {
      groups: parseGroups(groups.data ?? [], members.data ?? []),
      requests: (requests.data ?? []).map(parseRequest),
      responses: (responses.data ?? []).map(parseResponse),
    };
  }

  async previewForInviteCode(code: string): Promise<Group | null> {
    const { data, error } = await this.client.rpc('group_preview_for_invite_code', { code });
    if (error) fail('group_preview_for_invite_code', error);
    return parsePreview(data);
  }

  async previewForInviteToken(token: string): Promise<InvitePreview | null> {
    const { data, error } = await this.client.rpc('group_preview_for_invite_token', { p_token: token });
    if (error) fail('group_preview_for_invite_token', error);
    const group = parsePreview(data);
    if (!group) return null;
    const target = (data as Record<string, unknown>).target_member_id;
    if (typeof target !== 'string') throw new BackendError('group_preview_for_invite_token: no target_member_id');
    return { group, targetMemberId: target };
  }

  async claimMemberWithCode(code: string, memberId: string): Promise<boolean> {
    const { data, error } = await this.client.rpc('claim_member_with_code', { code, p_member_id: memberId });
    if (error) fail('claim_member_with_code', error);
    if (typeof data !== 'boolean') throw new BackendError('claim_member_with_code: reply is not a boolean');
    return data;
  }

  // Never fails: every failure is the outcome "error".
  async claimMemberWithToken(token: string): Promise<ClaimResult> {
    try {
      const { data, error } = await this.client.rpc('claim_member_with_token', { p_token: token });
      if (error || typeof data !== 'object' || data === null || Array.isArray(data)) return { outcome: 'error', groupId: null };
      const reply = data as Record<string, unknown>;
      const groupId = typeof reply.group_id === 'string' ? reply.group_id : null;
      if (reply.result === 'claimed') return { outcome: 'claimed', groupId };
      if (reply.result === 'already_claimed') return { outcome: 'alreadyClaimed', groupId };
      return { outcome: 'invalid', groupId: null };
    } catch {
      return { outcome: 'error', groupId: null };
    }
  }

  // The invitation's one-time sign-in: the session becomes the invited address's account.
  // An expired or used hash is no user; other failures reach the caller.
  async verifyMagicLink(tokenHash: string): Promise<string | null> {
    const { data, error } = await this.client.auth.verifyOtp({ token_hash: tokenHash, type: 'email' });
    if (error) {
      if (error.status && error.status >= 400 && error.status < 500) return null;
      fail('verify', error);
    }
    return data.user?.id ?? null;
  }

  // A share request: addressed to the sharing member alone, no window, no place.
  async createShareRequest(groupId: string, memberId: string, title: string): Promise<PhotoRequest> {
    const row = {
      group_id: groupId,
      title,
      created_by_member_id: memberId,
      time_start: null,
      time_end: null,
      location_name: null,
      location_lat: null,
      location_lng: null,
      location_radius_km: null,
      target_member_ids: [memberId],
      is_share: true,
    };
    const { data, error } = await this.client.from('requests').insert(row).select('*').single();
    if (error) fail('requests insert', error);
    const stored = parseRequest(data);
    void this.invokeQuietly('notify-new-request', { requestId: stored.id });
    return stored;
  }

  async deleteRequest(requestId: string): Promise<void> {
    const { error } = await this.client.from('requests').delete().eq('id', requestId).select('id');
    if (error) fail('requests delete', error);
  }

  // Insert, or replace the member's earlier answer to the request (same key).
  async submitResponse(response: RequestResponse): Promise<void> {
    const row = {
      request_id: response.requestId,
      member_id: response.memberId,
      type: response.type,
      asset_ids: response.assetIds,
      storage_paths: response.storagePaths,
      thumb_paths: response.thumbPaths,
      photo_count: photoCount(response),
      responded_at: localIsoTime(response.respondedAt ?? new Date()),
    };
    const { error } = await this.client.from('responses').upsert(row, { onConflict: undefined });
    if (error) fail('responses upsert', error);
  }

  // Changes the icon only while it is still `expectedPath` (null: while the group has none), so
  // a newer choice made on another device stays; says whether it changed.
  async replaceGroupIcon(groupId: string, expectedPath: string | null, path: string | null): Promise<boolean> {
    const { data, error } = await this.client.rpc('replace_group_icon', {
      gid: groupId,
      expected_path: expectedPath,
      path,
    });
    if (error) fail('replace_group_icon', error);
    if (typeof data !== 'boolean') throw new BackendError('replace_group_icon: the reply is not true or false', 0);
    return data;
  }

  // The bytes as the request's body, as the desktop sends them (a Blob would go as a form).
  async uploadObject(path: string, body: Blob): Promise<void> {
    const bytes = await body.arrayBuffer();
    const { error } = await this.client.storage
      .from(photosBucket)
      .upload(path, bytes, { cacheControl: '3600', contentType: 'image/jpeg', upsert: false });
    if (error) fail('upload', error as { message?: string });
  }

  // Removes objects and swallows every failure: used to clean up after a failed answer.
  async deleteQuietly(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    try {
      await this.client.storage.from(photosBucket).remove(paths);
    } catch {
      // Whatever is left is swept by the server once no answer names it.
    }
  }

  async signedUrls(paths: string[]): Promise<Map<string, string>> {
    const urls = new Map<string, string>();
    if (paths.length === 0) return urls;
    try {
      const { data } = await this.client.storage.from(photosBucket).createSignedUrls(paths, signedUrlSeconds);
      for (const entry of data ?? []) if (entry.path && entry.signedUrl) urls.set(entry.path, entry.signedUrl);
    } catch {
      // No addresses: the tiles show their placeholders.
    }
    return urls;
  }

  // An address that the browser saves as a file named `filename`, the stored bytes unchanged.
  async signedDownloadUrl(path: string, filename: string): Promise<string | null> {
    try {
      const { data } = await this.client.storage.from(photosBucket).createSignedUrl(path, signedUrlSeconds, { download: filename });
      return data?.signedUrl ?? null;
    } catch {
      return null;
    }
  }

  notifyResponse(requestId: string): Promise<void> {
    return this.invokeQuietly('notify-response', { requestId });
  }

  extractPhotoMeta(groupId: string, paths: string[]): Promise<void> {
    if (paths.length === 0) return Promise.resolve();
    let timeZone: string | undefined;
    try {
      timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    } catch {
      timeZone = undefined;
    }
    return this.invokeQuietly('extract-photo-exif', timeZone ? { groupId, paths, timeZone } : { groupId, paths });
  }

  private async invokeQuietly(name: string, body: Record<string, unknown>): Promise<void> {
    try {
      await this.client.functions.invoke(name, { body });
    } catch {
      // Fire and forget, as on the desktop.
    }
  }

  // The metadata the backend extracted from stored photos, by storage path.
  async loadPhotoMeta(): Promise<Map<string, PhotoMeta>> {
    const { data, error } = await this.client.from('photo_meta').select('storage_path,taken_at,lat,lng,place');
    if (error) fail('photo_meta read', error);
    return parsePhotoMeta(data ?? []);
  }

  async withdrawResponse(requestId: string, memberId: string): Promise<void> {
    const { error } = await this.client.from('responses').delete().eq('request_id', requestId).eq('member_id', memberId);
    if (error) fail('responses delete', error);
  }

  // Every change of the tables the desktop follows, as one call of `onChange`; `onGap` after
  // the subscription (re)joined, so that what happened while it was down is read once.
  // Returns the way to end the subscription.
  subscribeChanges(onChange: (table: string) => void, onGap: () => void): () => void {
    const channel = this.client.channel('pictally-web');
    for (const table of liveTables) {
      channel.on('postgres_changes', { event: '*', schema: 'public', table }, () => onChange(table));
    }
    let joinedBefore = false;
    let down = false;
    channel.subscribe((status) => {
      if (status === 'SUBSCRIBED') {
        if (joinedBefore && down) onGap();
        joinedBefore = true;
        down = false;
      } else {
        down = true;
      }
    });
    return () => void this.client.removeChannel(channel);
  }

  resumableEndpoint(): string {
    return `${this.config.backendUrl}/storage/v1/upload/resumable`;
  }
}
