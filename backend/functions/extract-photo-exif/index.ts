// Reads capture time and GPS position of a group's stored photos into photo_meta. Which files
// the caller may name is edge.photo_objects' rule; the files come through the storage API with
// the service key and are read without a transaction open; one bad file skips only itself.

import exifr from "npm:exifr@7.1.3";
import { asUser, edgeFunction, HttpError, isUuid, objectUrl, serviceFetch, stringField } from "../_shared/edge.ts";

const maxPaths = 1000;
// The metadata sit near the start of a photo; a video is not read to its end for them.
const maxBytes = 16 * 1024 * 1024;

export interface PhotoMeta {
    takenAt: string | null;
    lat: number | null;
    lng: number | null;
}

// "2024:06:01 14:30:05" (+ "+02:00") → "2024-06-01T14:30:05+02:00"; null for blank or odd values.
export function isoTime(stamp: unknown, offset: unknown): string | null {
    const m = typeof stamp === "string" ? /^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(stamp) : null;
    if (!m || m[1] === "0000") return null;
    const [month, day, hour, minute, second] = m.slice(2).map(Number);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
    const zone = typeof offset === "string" && /^[+-]\d{2}:\d{2}$/.test(offset) ? offset : "+00:00";
    return `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}${zone}`;
}

// Degrees, minutes, seconds, signed by the reference letter.
function coordinate(value: unknown, ref: unknown, limit: number): number | null {
    if (!Array.isArray(value) || value.length < 3 || !value.slice(0, 3).every((v) => typeof v === "number")) {
        return null;
    }
    let degrees = value[0] + value[1] / 60 + value[2] / 3600;
    if (ref === "S" || ref === "W") degrees = -degrees;
    return Number.isFinite(degrees) && Math.abs(degrees) <= limit ? degrees : null;
}

export async function readPhotoMeta(bytes: Uint8Array): Promise<PhotoMeta | null> {
    let tags;
    try {
        tags = await exifr.parse(bytes, {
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
        });
    } catch {
        return null; // not an image, or damaged metadata
    }
    if (!tags) return null;
    const exif = tags.exif ?? {};
    const original = exif.DateTimeOriginal !== undefined;
    const takenAt = isoTime(
        original ? exif.DateTimeOriginal : tags.ifd0?.DateTime,
        original ? exif.OffsetTimeOriginal : exif.OffsetTime,
    );
    let lat = coordinate(tags.gps?.GPSLatitude, tags.gps?.GPSLatitudeRef, 90);
    let lng = coordinate(tags.gps?.GPSLongitude, tags.gps?.GPSLongitudeRef, 180);
    if (lat === null || lng === null) lat = lng = null;
    return takenAt === null && lat === null ? null : { takenAt, lat, lng };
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
        let count = 0;
        for (const [path, meta] of found) {
            try {
                await tx.savepoint((sp) =>
                    sp`select edge.save_photo_meta(${groupId}::uuid, ${path}, ${meta.takenAt}::timestamptz,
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
