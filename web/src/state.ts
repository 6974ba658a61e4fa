// The state store: the signed-in user, the snapshot of the groups, requests and answers the
// user may see, and the operations the screens call. It mirrors the desktop's store: an
// operation calls the backend first and changes the snapshot only after it succeeded, then
// tells every listener once.
import { Backend, signedUrlSeconds, type Snapshot } from './backend/backend';
import {
  memberForUser, type ClaimResult, type Group, type InvitePreview, type Member, type PhotoMeta, type PhotoRequest,
  type RequestResponse, type ResponseStatus, type ResponseType,
} from './backend/records';
import { photoSections, withoutItem, type GroupPhoto, type PhotoSection } from './photos/media';
import { SignedAddresses } from './photos/signed_urls';

export interface UploadResult {
  storagePaths: string[];
  thumbPaths: string[];
}

export function allPathsOf(response: RequestResponse | null): string[] {
  if (!response) return [];
  return [...response.storagePaths, ...response.thumbPaths.filter((p) => p !== '')];
}

// The member's answer to the request as of now.
function answerOf(request: PhotoRequest, slot: Member, type: ResponseType, assetIds: string[], files: UploadResult): RequestResponse {
  return {
    requestId: request.id,
    memberId: slot.id,
    type,
    assetIds,
    storagePaths: files.storagePaths,
    thumbPaths: files.thumbPaths,
    respondedAt: new Date(),
  };
}

type Listener = () => void;

export class Store {
  userId: string | null = null;
  userName = '';
  email: string | null = null;
  snapshot: Snapshot = { groups: [], requests: [], responses: [] };
  loaded = false;
  loadFailed = false;
  photoUrls = new Map<string, string>();
  photoMeta = new Map<string, PhotoMeta>();
  readonly addresses: SignedAddresses;
  private listeners = new Set<Listener>();
  private stopLive: (() => void) | null = null;
  private liveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly backend: Backend) {
    this.addresses = new SignedAddresses((paths) => backend.signedUrls(paths), signedUrlSeconds);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  async start(): Promise<void> {
    const user = await this.backend.ensureUser();
    this.userId = user.id;
    this.userName = user.name;
    this.email = user.email;
    await this.refresh();
    this.startLive();
  }

  // Never fails: a failed load keeps the snapshot it had; failed metadata keeps the old.
  async refresh(): Promise<void> {
    const meta = this.backend.loadPhotoMeta().catch(() => null);
    try {
      this.snapshot = await this.backend.loadSnapshot();
      this.loaded = true;
      this.loadFailed = false;
    } catch {
      this.loadFailed = true;
    }
    const loadedMeta = await meta;
    if (loadedMeta) this.photoMeta = loadedMeta;
    this.changed();
  }

  // Changes of other members arrive through the backend's live stream: a burst of them is
  // read back as one refresh, and so is whatever a gap in the stream may have missed.
  startLive(): void {
    if (this.stopLive) return;
    const soon = () => {
      if (this.liveTimer !== null) return;
      this.liveTimer = setTimeout(() => {
        this.liveTimer = null;
        void this.refresh();
      }, 120);
    };
    try {
      this.stopLive = this.backend.subscribeChanges(soon, soon);
    } catch {
      this.stopLive = null;
    }
  }

  // The group's items by request, newest request first, shares included.
  photoSections(groupId: string): PhotoSection[] {
    return photoSections(this.requestsForGroup(groupId), this.snapshot.responses);
  }

  photoByPath(groupId: string, storagePath: string): GroupPhoto | null {
    for (const section of this.photoSections(groupId)) {
      const photo = section.photos.find((p) => p.storagePath === storagePath);
      if (photo) return photo;
    }
    return null;
  }

  myMemberIdIn(groupId: string): string | null {
    const group = this.groupById(groupId);
    return group ? memberForUser(group, this.userId)?.id ?? null : null;
  }

  // Only the uploader may delete an item; anyone else's call changes and sends nothing. The
  // answer is written (or, with nothing left, removed) first; its failure reaches the caller
  // with everything as it was. The files and a dangling icon go afterwards, quietly.
  async deletePhoto(photo: GroupPhoto): Promise<void> {
    const request = this.requestById(photo.requestId);
    const group = request ? this.groupById(request.groupId) : null;
    if (!request || !group) return;
    const slot = memberForUser(group, this.userId);
    if (!slot || slot.id !== photo.memberId) return;
    const answer = this.responseFor(photo.requestId, photo.memberId);
    if (!answer) return;
    const change = withoutItem(answer, photo.storagePath);
    if (!change) return;
    if (change.remaining) {
      await this.backend.submitResponse(change.remaining);
      this.upsertLocal(change.remaining);
    } else {
      await this.backend.withdrawResponse(answer.requestId, answer.memberId);
      this.snapshot.responses = this.snapshot.responses.filter(
        (r) => !(r.requestId === answer.requestId && r.memberId === answer.memberId),
      );
    }
    this.changed();
    await this.backend.deleteQuietly(change.files);
    const removedIcon = group.iconPath;
    if (removedIcon && change.files.includes(removedIcon)) {
      try {
        // Only while the icon is still the removed file: another member may have chosen a new one.
        if ((await this.backend.replaceGroupIcon(group.id, removedIcon, null)) && group.iconPath === removedIcon) {
          group.iconPath = null;
        }
      } catch {
        // The icon stays; it shows its placeholder.
      }
    }
    this.addresses.forget(change.files);
  }

  groupById(id: string): Group | null {
    return this.snapshot.groups.find((g) => g.id === id) ?? null;
  }

  requestById(id: string): PhotoRequest | null {
    return this.snapshot.requests.find((r) => r.id === id) ?? null;
  }

  joinedGroups(): Group[] {
    return this.snapshot.groups.filter((g) => memberForUser(g, this.userId) !== null);
  }

  mySlotFor(request: PhotoRequest): Member | null {
    const group = this.groupById(request.groupId);
    return group ? memberForUser(group, this.userId) : null;
  }

  responseFor(requestId: string, memberId: string): RequestResponse | null {
    return this.snapshot.responses.find((r) => r.requestId === requestId && r.memberId === memberId) ?? null;
  }

  statusFor(requestId: string, memberId: string): ResponseStatus {
    return this.responseFor(requestId, memberId)?.type ?? 'pending';
  }

  // Newest first, share requests included (callers leave them out where they must).
  requestsForGroup(groupId: string): PhotoRequest[] {
    return this.snapshot.requests
      .filter((r) => r.groupId === groupId)
      .sort((a, b) => b.createdAt.getTime() - a.createdAt.getTime());
  }

  responseCounts(request: PhotoRequest): [number, number] {
    const group = this.groupById(request.groupId);
    if (!group) return [0, 0];
    const targets = request.targetMemberIds === null ? group.members.map((m) => m.id) : request.targetMemberIds;
    const answered = targets.filter((id) => this.responseFor(request.id, id) !== null).length;
    return [answered, targets.length];
  }

  previewForInviteCode(code: string): Promise<Group | null> {
    return this.backend.previewForInviteCode(code);
  }

  previewForInviteToken(token: string): Promise<InvitePreview | null> {
    return this.backend.previewForInviteToken(token);
  }

  async claimInvite(code: string, memberId: string): Promise<boolean> {
    const claimed = await this.backend.claimMemberWithCode(code, memberId);
    if (claimed) await this.refresh();
    return claimed;
  }

  async claimInviteToken(token: string): Promise<ClaimResult> {
    const result = await this.backend.claimMemberWithToken(token);
    if (result.outcome === 'claimed') await this.refresh();
    return result;
  }

  // A sign-in link never silently switches away from an identity that has groups.
  async applyInviteMagicLink(tokenHash: string): Promise<boolean> {
    if (this.joinedGroups().length > 0) return false;
    const userId = await this.backend.verifyMagicLink(tokenHash);
    if (!userId) return false;
    if (userId !== this.userId) {
      const user = await this.backend.ensureUser();
      this.userId = user.id;
      this.userName = user.name;
      this.email = user.email;
      await this.refresh();
    }
    this.changed();
    return true;
  }

  async setDisplayName(name: string): Promise<void> {
    await this.backend.setDisplayName(name);
    this.userName = name.trim();
    this.changed();
  }

  async createShareRequest(groupId: string): Promise<PhotoRequest | null> {
    const group = this.groupById(groupId);
    const slot = group ? memberForUser(group, this.userId) : null;
    if (!group || !slot) return null;
    const request = await this.backend.createShareRequest(groupId, slot.id, `Delte bilder fra ${slot.name}`);
    if (!this.requestById(request.id)) this.snapshot.requests.push(request);
    this.changed();
    return request;
  }

  async deleteRequest(request: PhotoRequest): Promise<void> {
    await this.backend.deleteRequest(request.id);
    this.snapshot.requests = this.snapshot.requests.filter((r) => r.id !== request.id);
    this.snapshot.responses = this.snapshot.responses.filter((r) => r.requestId !== request.id);
    this.changed();
  }

  private upsertLocal(answer: RequestResponse): void {
    this.snapshot.responses = [
      ...this.snapshot.responses.filter((r) => !(r.requestId === answer.requestId && r.memberId === answer.memberId)),
      answer,
    ];
  }

  private async cleanUpReplaced(groupId: string, previous: RequestResponse | null): Promise<void> {
    const paths = allPathsOf(previous);
    if (paths.length === 0) return;
    await this.backend.deleteQuietly(paths);
    const group = this.groupById(groupId);
    if (group?.iconPath && paths.includes(group.iconPath)) {
      const dangling = group.iconPath;
      try {
        // Only while the icon is still the removed file: one chosen meanwhile is newer.
        if (await this.backend.replaceGroupIcon(groupId, dangling, null)) {
          if (group.iconPath === dangling) group.iconPath = null;
          this.changed();
        }
      } catch {
        // The icon stays; the next answer's clean-up tries again.
      }
    }
  }

  // Records an answer whose files are already stored, as the desktop does after its uploads:
  // the row first (its failure removes this batch's objects), then the group icon, the
  // notification, the metadata extraction and the clean-up of the earlier answer.
  async submitUploaded(request: PhotoRequest, assetIds: string[], uploaded: UploadResult): Promise<void> {
    const slot = this.mySlotFor(request);
    if (!slot || request.closed) return;
    const previous = this.responseFor(request.id, slot.id);
    const answer = answerOf(request, slot, 'photos', assetIds, uploaded);
    const newObjects = allPathsOf(answer);
    try {
      await this.backend.submitResponse(answer);
    } catch (error) {
      await this.backend.deleteQuietly(newObjects);
      throw error;
    }
    this.upsertLocal(answer);
    const urls = await this.backend.signedUrls(newObjects);
    this.photoUrls = new Map([...this.photoUrls, ...urls]);
    const group = this.groupById(request.groupId);
    if (group && !group.iconPath && uploaded.storagePaths.length > 0) {
      const firstThumb = uploaded.thumbPaths[0] ?? '';
      const iconPath = firstThumb !== '' ? firstThumb : uploaded.storagePaths[0];
      try {
        // Only where the group still has no icon: one chosen meanwhile is newer.
        if (await this.backend.replaceGroupIcon(request.groupId, null, iconPath) && !group.iconPath) {
          group.iconPath = iconPath;
        }
      } catch {
        // The group stays without an icon.
      }
    }
    this.changed();
    void this.backend.notifyResponse(request.id);
    if (uploaded.storagePaths.length > 0) void this.backend.extractPhotoMeta(request.groupId, uploaded.storagePaths);
    await this.cleanUpReplaced(request.groupId, previous);
  }

  async submitNoPhotos(request: PhotoRequest): Promise<void> {
    const slot = this.mySlotFor(request);
    if (!slot || request.closed) return;
    const previous = this.responseFor(request.id, slot.id);
    const answer = answerOf(request, slot, 'noPhotos', [], { storagePaths: [], thumbPaths: [] });
    await this.backend.submitResponse(answer);
    this.upsertLocal(answer);
    this.changed();
    void this.backend.notifyResponse(request.id);
    await this.cleanUpReplaced(request.groupId, previous);
  }
}
