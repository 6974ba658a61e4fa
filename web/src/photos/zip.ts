// A ZIP archive written as a stream: entries are stored as they are (no recompression), so
// every entry is byte for byte the file it came from, and nothing but the entry being read
// is ever held. Sizes and checksums follow each entry's data (a data descriptor), and ZIP64
// records are added wherever a size, an offset or the number of entries needs them, so an
// archive of any size reads back in every ZIP reader.

const table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes: Uint8Array, previous = 0): number {
  let c = ~previous >>> 0;
  for (let i = 0; i < bytes.length; ++i) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

export interface ZipEntry {
  // Folders separated by "/".
  name: string;
  // The entry's length as its source announced it: the data must have exactly this length.
  size: number;
  data: AsyncIterable<Uint8Array>;
}

export class LengthMismatch extends Error {}

const max32 = 0xffffffff;
const encoder = new TextEncoder();

class Bytes {
  private parts: number[] = [];
  u16(v: number): this {
    this.parts.push(v & 0xff, (v >>> 8) & 0xff);
    return this;
  }
  u32(v: number): this {
    this.parts.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
    return this;
  }
  u64(v: number): this {
    this.u32(v % 0x100000000);
    return this.u32(Math.floor(v / 0x100000000));
  }
  raw(b: Uint8Array): this {
    for (const x of b) this.parts.push(x);
    return this;
  }
  done(): Uint8Array {
    return Uint8Array.from(this.parts);
  }
}

function dosTime(d: Date): [number, number] {
  const time = (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1);
  const date = (Math.max(0, d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate();
  return [time, date];
}

interface Written {
  name: Uint8Array;
  offset: number;
  size: number;
  crc: number;
  zip64: boolean;
}

// The archive's bytes, entry by entry as `entries` yields them; `onEntry` after each entry's
// data is complete. An entry whose data is not its announced length ends the archive with
// LengthMismatch (a shorter or longer file is never written as if it were whole).
export async function* zipChunks(entries: AsyncIterable<ZipEntry>, now = new Date(), onEntry?: (e: ZipEntry) => void): AsyncGenerator<Uint8Array> {
  const [time, date] = dosTime(now);
  const written: Written[] = [];
  let offset = 0;
  const flags = 0x0808; // sizes after the data; UTF-8 names
  for await (const entry of entries) {
    const name = encoder.encode(entry.name);
    const zip64 = entry.size >= max32;
    const local = new Bytes()
      .u32(0x04034b50).u16(zip64 ? 45 : 20).u16(flags).u16(0).u16(time).u16(date)
      .u32(0).u32(zip64 ? max32 : 0).u32(zip64 ? max32 : 0)
      .u16(name.length).u16(zip64 ? 20 : 0).raw(name);
    if (zip64) local.u16(0x0001).u16(16).u64(0).u64(0);
    // Lengths are taken before a chunk is handed on: a reader may transfer (detach) its buffer.
    const header = local.done();
    const headerLength = header.length;
    yield header;
    let crc = 0;
    let length = 0;
    for await (const chunk of entry.data) {
      length += chunk.length;
      if (length > entry.size) throw new LengthMismatch(`${entry.name}: longer than ${entry.size} bytes`);
      crc = crc32(chunk, crc);
      yield chunk;
    }
    if (length !== entry.size) throw new LengthMismatch(`${entry.name}: ${length} of ${entry.size} bytes`);
    const descriptor = new Bytes().u32(0x08074b50).u32(crc);
    if (zip64) descriptor.u64(length).u64(length);
    else descriptor.u32(length).u32(length);
    const tail = descriptor.done();
    const tailLength = tail.length;
    yield tail;
    written.push({ name, offset, size: length, crc, zip64 });
    offset += headerLength + length + tailLength;
    onEntry?.(entry);
  }
  const directoryOffset = offset;
  let directorySize = 0;
  for (const w of written) {
    const bigSize = w.size >= max32;
    const bigOffset = w.offset >= max32;
    const extra = new Bytes();
    if (bigSize) extra.u64(w.size).u64(w.size);
    if (bigOffset) extra.u64(w.offset);
    const extraBytes = extra.done();
    const record = new Bytes()
      .u32(0x02014b50).u16((3 << 8) | 45).u16(w.zip64 || bigOffset ? 45 : 20).u16(flags).u16(0).u16(time).u16(date)
      .u32(w.crc).u32(bigSize ? max32 : w.size).u32(bigSize ? max32 : w.size)
      .u16(w.name.length).u16(extraBytes.length > 0 ? extraBytes.length + 4 : 0).u16(0).u16(0).u16(0)
      .u32(0o100644 * 0x10000).u32(bigOffset ? max32 : w.offset).raw(w.name);
    if (extraBytes.length > 0) record.u16(0x0001).u16(extraBytes.length).raw(extraBytes);
    const bytes = record.done();
    directorySize += bytes.length;
    yield bytes;
  }
  const end = new Bytes();
  const needs64 = written.length >= 0xffff || directoryOffset >= max32 || directorySize >= max32;
  if (needs64) {
    const zip64End = directoryOffset + directorySize;
    end.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0)
      .u64(written.length).u64(written.length).u64(directorySize).u64(directoryOffset);
    end.u32(0x07064b50).u32(0).u64(zip64End).u32(1);
  }
  end.u32(0x06054b50).u16(0).u16(0)
    .u16(needs64 ? 0xffff : written.length).u16(needs64 ? 0xffff : written.length)
    .u32(needs64 ? max32 : directorySize).u32(needs64 ? max32 : directoryOffset).u16(0);
  yield end.done();
}
