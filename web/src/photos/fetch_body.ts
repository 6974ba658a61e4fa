// A stored file's bytes as a stream, checked against the length its answer announced: a
// transfer cut off mid-way is asked for again from where it broke (a range request), a few
// times with growing pauses, so a phone's flaky link gives a whole file or an error.
export class FetchFailed extends Error {
  constructor(message: string, readonly status = 0) {
    super(message);
  }
}

export interface OpenedBody {
  size: number;
  data: AsyncIterable<Uint8Array>;
}

const pauses = [500, 2000, 5000];

function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      reject(new DOMException('aborted', 'AbortError'));
    }, { once: true });
  });
}

async function* readAll(body: ReadableStream<Uint8Array>): AsyncGenerator<Uint8Array> {
  const reader = body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      if (value && value.length > 0) yield value;
    }
  } finally {
    reader.releaseLock();
  }
}

// Opens `url` (status 200 with a length, else FetchFailed); the data is read as it is iterated.
export async function openBody(url: string, signal?: AbortSignal, fetcher: typeof fetch = fetch): Promise<OpenedBody> {
  const first = await fetcher(url, { signal, cache: 'no-store' });
  if (first.status !== 200 || !first.body) throw new FetchFailed(`status ${first.status}`, first.status);
  const announced = Number(first.headers.get('Content-Length'));
  if (!Number.isFinite(announced) || announced < 0 || first.headers.get('Content-Encoding')) {
    await first.body.cancel();
    throw new FetchFailed('no length');
  }
  const size = announced;
  async function* data(): AsyncGenerator<Uint8Array> {
    let received = 0;
    let body: ReadableStream<Uint8Array> = first.body!;
    let attempt = 0;
    for (;;) {
      try {
        for await (const chunk of readAll(body)) {
          received += chunk.length;
          attempt = 0;
          yield chunk;
        }
        if (received >= size) return;
        throw new FetchFailed('cut off');
      } catch (error) {
        if (signal?.aborted || (error instanceof DOMException && error.name === 'AbortError')) throw error;
        if (received > size || attempt >= pauses.length) throw error;
        await sleep(pauses[attempt++], signal);
        let again: Response;
        try {
          again = await fetcher(url, { signal, cache: 'no-store', headers: { Range: `bytes=${received}-` } });
        } catch (retryError) {
          if (signal?.aborted) throw retryError;
          body = new ReadableStream({ start: (c) => c.error(retryError) });
          continue;
        }
        const range = again.headers.get('Content-Range') ?? '';
        if (again.status !== 206 || !again.body || !range.startsWith(`bytes ${received}-`)) {
          await again.body?.cancel();
          throw new FetchFailed(`resume answered ${again.status}`);
        }
        body = again.body;
      }
    }
  }
  return { size, data: data() };
}
