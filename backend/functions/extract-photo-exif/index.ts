// Reads capture time and GPS position of a group's stored photos into photo_meta. Which files
// the caller may name is edge.photo_objects' rule; the files come through the storage API with
// the service key and are read without a transaction open; one bad file skips only itself.
// A capture time without an offset is the camera's wall clock: it is read in the caller's
// time zone (the optional "timeZone", an IANA name), else taken as UTC.

import exifr from "npm:exifr@7.1.3";
import { asUser, edgeFunction, HttpError, isUuid, objectUrl, serviceFetch, stringField } from "../_shared/edge.ts";

const maxPaths = 1000;
// The metadata sit near the start of a photo; a video is not read to its end for them.
const maxBytes = 16 * 1024 * 1024;

export interface PhotoMeta {
    // The camera's wall clock, "YYYY-MM-DDTHH:MM:SS".
    takenAt: string | null;
    // Its offset ("+02:00") when the file names one.
    takenOffset: string | null;
    lat: number | null;
    lng: number | null;
}

type Time = { takenAt: string; takenOffset: string | null };

// The wall clock of a date and time the calendar has (no 31 February, as the database reads it).
function wallClock(y: string, mo: string, d: string, h: string, mi: string, s: string): string | null {
    if (y === "0000") return null;
    const [year, month, day, hour, minute, second] = [y, mo, d, h, mi, s].map(Number);
    const lastDay = new Date(Date.UTC(year, month, 0)).getUTCDate();
    if (month < 1 || month > 12 || day < 1 || day > lastDay || hour > 23 || minute > 59 || second > 60) return null;
    return `${y}-${mo}-${d}T${h}:${mi}:${s}`;
}

// EXIF's "2024:06:01 14:30:05" with its offset tag ("+02:00"); null for blank or odd values.
export function exifTime(stamp: unknown, offset: unknown): Time | null {
    const m = typeof stamp === "string" ? /^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(stamp) : null;
    const takenAt = m && wallClock(m[1], m[2], m[3], m[4], m[5], m[6]);
    if (!takenAt) return null;
    const takenOffset = typeof offset === "string" && /^[+-]\d{2}:\d{2}$/.test(offset) ? offset : null;
    return { takenAt, takenOffset };
}

// XMP's ISO 8601 date ("2008-10-22T16:28:39", with fractions, "Z" or an offset as written).
export function xmpTime(stamp: unknown): Time | null {
    const m = typeof stamp === "string"
        ? /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z|[+-]\d{2}:\d{2})?$/.exec(stamp)
        : null;
    const takenAt = m && wallClock(m[1], m[2], m[3], m[4], m[5], m[6] ?? "00");
    if (!m || !takenAt) return null;
    return { takenAt, takenOffset: m[7] === undefined ? null : m[7] === "Z" ? "+00:00" : m[7] };
}

// Whether a name has the shape of an IANA time zone name; whether the zone exists is the
// time zone database's to say.
export function looksLikeTimeZone(name: unknown): name is string {
    return typeof name === "string" && name.length <= 64 &&
        /^[A-Za-z][A-Za-z0-9_+-]*(\/[A-Za-z0-9_+-]+){0,2}$/.test(name);
}

// The capture time to store and the zone to read it in (null: the text says it all).
export function storedTime(meta: PhotoMeta, zone: string | null): { text: string; zone: string | null } | null {
    if (meta.takenAt === null) return null;
    if (meta.takenOffset !== null) return { text: meta.takenAt + meta.takenOffset, zone: null };
    return zone === null ? { text: meta.takenAt + "+00:00", zone: null } : { text: meta.takenAt, zone };
}

const parseOptions = {
    tiff: true,
    exif: true,
    gps: true,
    ifd1: false,
    interop: false,
    xmp: false,
    icc: false,
    iptc: false,
    jfif: false,
    ihdr: false,
    mergeOutput: false,
    translateKeys: true,
    translateValues: false,
    reviveValues: false,
};

// Degrees, minutes, seconds, signed by the reference letter.
function coordinate(value: unknown, ref: unknown, limit: number): number | null {
    if (!Array.isArray(value) || value.length < 3 || !value.slice(0, 3).every((v) => typeof v === "number")) {
        return null;
    }
    let degrees = value[0] + value[1] / 60 + value[2] / 3600;
    if (ref === "S" || ref === "W") degrees = -degrees;
    return Number.isFinite(degrees) && Math.abs(degrees) <= limit ? degrees : null;
}

// XMP's capture time: exif:DateTimeOriginal, else xmp:CreateDate. Read on its own, as the
// reader files XMP's "exif" namespace under the same name as the EXIF block.
async function readXmpTime(bytes: Uint8Array): Promise<Time | null> {
    let tags;
    try {
        tags = await exifr.parse(bytes, { ...parseOptions, tiff: false, exif: false, gps: false, xmp: true });
    } catch {
        return null;
    }
    return xmpTime(tags?.exif?.DateTimeOriginal) ?? xmpTime(tags?.xmp?.CreateDate);
}

// The boxes of an ISO base media file (HEIC, HEIF) between `start` and `end`.
function* boxes(view: DataView, start: number, end: number): Generator<{ type: string; body: number; end: number }> {
    let at = start;
    while (at + 8 <= end) {
        let size = view.getUint32(at);
        const type = String.fromCharCode(...new Uint8Array(view.buffer, view.byteOffset + at + 4, 4));
        let body = at + 8;
        if (size === 1) {
            if (at + 16 > end) return;
            size = Number(view.getBigUint64(at + 8));
            body = at + 16;
        } else if (size === 0) {
            size = end - at;
        }
        if (size < body - at || at + size > end) return;
        yield { type, body, end: at + size };
        at += size;
    }
}

function uintOf(view: DataView, at: number, size: number): number {
    switch (size) {
        case 0: return 0;
        case 2: return view.getUint16(at);
        case 4: return view.getUint32(at);
        case 8: return Number(view.getBigUint64(at));
        default: throw new RangeError(`field of ${size} bytes`);
    }
}

// The TIFF data of a HEIC/HEIF's Exif item, located through its meta box (iinf, iloc with
// its base offsets, as libheif writes them); null for other files. The reader's own HEIC
// support skips iloc's base offsets, so it misreads files that use them.
export function heifExifTiff(bytes: Uint8Array): Uint8Array | null {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    try {
        const top = [...boxes(view, 0, bytes.length)];
        if (top[0]?.type !== "ftyp") return null;
        const meta = top.find((b) => b.type === "meta");
        if (!meta) return null;
        const inside = [...boxes(view, meta.body + 4, meta.end)];
        const iinf = inside.find((b) => b.type === "iinf");
        const iloc = inside.find((b) => b.type === "iloc");
        if (!iinf || !iloc) return null;
        let exifId: number | null = null;
        const iinfVersion = view.getUint8(iinf.body);
        for (const infe of boxes(view, iinf.body + 4 + (iinfVersion === 0 ? 2 : 4), iinf.end)) {
            const version = view.getUint8(infe.body);
            if (infe.type !== "infe" || version < 2) continue;
            const idSize = version === 2 ? 2 : 4;
            const typeAt = infe.body + 4 + idSize + 2;
            if (String.fromCharCode(...bytes.subarray(typeAt, typeAt + 4)) === "Exif") {
                exifId = uintOf(view, infe.body + 4, idSize);
                break;
            }
        }
        if (exifId === null) return null;
        const version = view.getUint8(iloc.body);
        let at = iloc.body + 4;
        const offsetSize = view.getUint8(at) >> 4, lengthSize = view.getUint8(at) & 15;
        const baseSize = view.getUint8(at + 1) >> 4, indexSize = version > 0 ? view.getUint8(at + 1) & 15 : 0;
        at += 2;
        const count = uintOf(view, at, version < 2 ? 2 : 4);
        at += version < 2 ? 2 : 4;
        for (let i = 0; i < count && at < iloc.end; ++i) {
            const id = uintOf(view, at, version < 2 ? 2 : 4);
            at += version < 2 ? 2 : 4;
            const method = version > 0 ? view.getUint16(at) & 15 : 0;
            at += (version > 0 ? 2 : 0) + 2; // construction method, data reference index
            const base = uintOf(view, at, baseSize);
            at += baseSize;
            const extents = view.getUint16(at);
            at += 2;
            if (id === exifId) {
                if (method !== 0 || extents < 1) return null;
                const start = base + uintOf(view, at + indexSize, offsetSize);
                const length = uintOf(view, at + indexSize + offsetSize, lengthSize);
                if (length < 4 || start + length > bytes.length) return null;
                const tiff = start + 4 + view.getUint32(start);
                return tiff + 8 <= start + length ? bytes.subarray(tiff, start + length) : null;
            }
            at += extents * (indexSize + offsetSize + lengthSize);
        }
    } catch {
        return null; // a box that runs past the end of the file
    }
    return null;
}

export async function readPhotoMeta(bytes: Uint8Array): Promise<PhotoMeta | null> {
    let tags;
    try {
        tags = await exifr.parse(heifExifTiff(bytes) ?? bytes, parseOptions);
    } catch {
        tags = null; // not an image, or damaged metadata
    }
    const exif = tags?.exif ?? {};
    const original = exif.DateTimeOriginal !== undefined;
    // The reader names IFD0's DateTime (0x0132) "ModifyDate".
    const time = exifTime(
        original ? exif.DateTimeOriginal : tags?.ifd0?.ModifyDate,
        original ? exif.OffsetTimeOriginal : exif.OffsetTime,
    ) ?? await readXmpTime(bytes);
    let lat = coordinate(tags?.gps?.GPSLatitude, tags?.gps?.GPSLatitudeRef, 90);
    let lng = coordinate(tags?.gps?.GPSLongitude, tags?.gps?.GPSLongitudeRef, 180);
    if (lat === null || lng === null) lat = lng = null;
    return time === null && lat === null
        ? null
        : { takenAt: time?.takenAt ?? null, takenOffset: time?.takenOffset ?? null, lat, lng };
}

async function download(name: string): Promise<Uint8Array | null> {
    // The whole file is asked for and the reading stops at the limit.
    const r = await serviceFetch(`/storage/v1/object/authenticated/photos/${objectUrl(name)}`);
    if (!r.ok || !r.body) {
        await r.body?.cancel();
        return null;
    }
    const chunks: Uint8Array[] = [];
    let size = 0;
    const reader = r.body.getReader();
    while (size < maxBytes) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        size += value.length;
    }
    await reader.cancel();
    const bytes = new Uint8Array(Math.min(size, maxBytes));
    let at = 0;
    for (const chunk of chunks) {
        const part = chunk.subarray(0, bytes.length - at);
        bytes.set(part, at);
        at += part.length;
    }
    return bytes;
}

export default edgeFunction(async (caller, body, req) => {
    const groupId = stringField(body, "groupId");
    const paths = body.paths;
    if (!Array.isArray(paths) || paths.length > maxPaths || !paths.every((p) => typeof p === "string")) {
        throw new HttpError(400, { error: "paths must list up to 1000 storage paths" });
    }
    if (!isUuid(groupId)) return { result: "not_authorized" };
    const objects = await asUser(caller, req, async (tx) => {
        const [{ out }] = await tx`select edge.photo_objects(${groupId}::uuid, ${paths as string[]}::text[]) as out`;
        return out as { id: string; name: string }[] | null;
    });
    if (objects === null) return { result: "not_authorized" };

    const found: [string, PhotoMeta][] = [];
    for (const object of objects) {
        const bytes = await download(object.name);
        const meta = bytes && await readPhotoMeta(bytes);
        if (meta) found.push([object.name, meta]);
    }
    const updated = await asUser(caller, req, async (tx) => {
        // A zone the database does not know counts as none (UTC).
        let zone: string | null = null;
        if (looksLikeTimeZone(body.timeZone)) {
            const asked = body.timeZone;
            try {
                await tx.savepoint((sp) => sp`select now() at time zone ${asked}::text`);
                zone = asked;
            } catch {
                zone = null;
            }
        }
        let count = 0;
        for (const [path, meta] of found) {
            const taken = storedTime(meta, zone);
            const text = taken?.text ?? null;
            const wallZone = taken?.zone ?? null;
            try {
                await tx.savepoint((sp) =>
                    sp`select edge.save_photo_meta(${groupId}::uuid, ${path},
                                         case when ${wallZone}::text is null then ${text}::timestamptz
                                              else timezone(${wallZone}::text, ${text}::timestamp) end,
                                         ${meta.lat}::float8, ${meta.lng}::float8)`
                );
                ++count;
            } catch (e) {
                console.error(`functions: photo metadata skipped: ${(e as { code?: string }).code ?? e}`);
            }
        }
        return count;
    });
    return { result: "ok", updated };
});
