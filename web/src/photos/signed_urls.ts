// Signed addresses of stored files, asked for what a screen shows (and a screen ahead) and
// kept until shortly before they lapse, as the desktop keeps them: an address with less
// than a tenth of its lifetime left is signed again. Paths asked for in one turn go out as
// one batch; a path already being signed is not asked for twice.
export type Signer = (paths: string[]) => Promise<Map<string, string>>;

interface Kept {
  url: string;
  expiresAt: number;
}

export class SignedAddresses {
  private kept = new Map<string, Kept>();
  private signing = new Set<string>();
  private queued = new Set<string>();
  private listeners = new Set<() => void>();
  private scheduled = false;

  constructor(
    private readonly sign: Signer,
    private readonly lifetimeSeconds: number,
    private readonly now: () => number = () => Date.now(),
    private readonly batchSize = 200,
  ) {}

  // The address of `path` while it is fresh, else "" (and the path is signed soon).
  url(path: string): string {
    const kept = this.kept.get(path);
    if (kept && kept.expiresAt - this.now() > (this.lifetimeSeconds * 1000) / 10) return kept.url;
    this.want([path]);
    return kept && kept.expiresAt > this.now() ? kept.url : '';
  }

  // Signs every path of `paths` that has no fresh address, without waiting.
  want(paths: Iterable<string>): void {
    for (const path of paths) {
      if (path === '' || this.signing.has(path)) continue;
      const kept = this.kept.get(path);
      if (kept && kept.expiresAt - this.now() > (this.lifetimeSeconds * 1000) / 10) continue;
      this.queued.add(path);
    }
    if (this.queued.size > 0 && !this.scheduled) {
      this.scheduled = true;
      queueMicrotask(() => void this.flush());
    }
  }

  // The fresh address of `path`, signing it now when it has none ("" when signing fails).
  async fresh(path: string): Promise<string> {
    const now = this.url(path);
    if (now !== '' && this.kept.get(path)!.expiresAt - this.now() > (this.lifetimeSeconds * 1000) / 10) return now;
    const urls = await this.sign([path]);
    const url = urls.get(path) ?? '';
    if (url !== '') this.keep(urls);
    return url;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  forget(paths: Iterable<string>): void {
    for (const path of paths) this.kept.delete(path);
  }

  private keep(urls: Map<string, string>): void {
    const expiresAt = this.now() + this.lifetimeSeconds * 1000;
    for (const [path, url] of urls) this.kept.set(path, { url, expiresAt });
  }

  private async flush(): Promise<void> {
    this.scheduled = false;
    const paths = [...this.queued];
    this.queued.clear();
    const batches: string[][] = [];
    for (let i = 0; i < paths.length; i += this.batchSize) batches.push(paths.slice(i, i + this.batchSize));
    for (const path of paths) this.signing.add(path);
    await Promise.all(
      batches.map(async (batch) => {
        let urls = new Map<string, string>();
        try {
          urls = await this.sign(batch);
        } catch {
          // Unsigned paths show their placeholders and are asked for again when shown again.
        }
        for (const path of batch) this.signing.delete(path);
        if (urls.size === 0) return;
        this.keep(urls);
        for (const listener of [...this.listeners]) listener();
      }),
    );
  }
}
