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
    return typeof name === "string" && name.length <= 64 && /^[A-Za-z][A-Za-z0-9_+-]*(\/[A-Za-z0-9_+-]+){0,2}$/.test(name);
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

export async function readPhotoMeta(bytes: Uint8Array): Promise<PhotoMeta | null> {
    let tags;
    try {
        tags = await exifr.parse(bytes, parseOptions);
    } catch {
        tags = null; // not an image, or damaged metadata
    }
    const exif = tags?.exif ?? {};
    const original = exif.DateTimeOriginal !== undefined;
    const time = exifTime(
        original ? exif.DateTimeOriginal : tags?.ifd0?.DateTime,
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
                await tx.savepoint((sp) => sp`select now() at time zone ${asked}`);
                zone = asked;
            } catch {
                zone = null;
            }
        }
        let count = 0;
        for (const [path, meta] of found) {
            const taken = storedTime(meta, zone);
            try {
                await tx.savepoint((sp) =>
                    sp`select edge.save_photo_meta(${groupId}::uuid, ${path},
                                         case when ${taken?.zone ?? null}::text is null
                                              then ${taken?.text ?? null}::timestamptz
                                              else timezone(${taken?.zone ?? null}::text, ${taken?.text ?? null}::timestamp) end,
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
