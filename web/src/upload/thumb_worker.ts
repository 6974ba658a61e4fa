// The thumbnail worker: for one picked file at a time it reads the capture time and place
// from the EXIF header and makes the 600-pixel JPEG thumbnail, off the page's thread. The
// image is decoded straight to the thumbnail's size; no canvas ever holds the full picture.
import exifr from 'exifr';
import { headerSize, thumbnailSize } from './image_header';

export interface ThumbRequest {
  id: number;
  file: Blob;
}

export interface ThumbReply {
  id: number;
  thumb: Blob | null;
  takenAt: number | null;
  lat: number | null;
  lng: number | null;
}

interface Exif {
  orientation: number;
  takenAt: number | null;
  lat: number | null;
  lng: number | null;
}

// "2026:06:13 14:05:09" with an optional "+02:00" offset; without one the camera's clock is
// taken to be the local one, as on the desktop.
function exifTime(text: unknown, offset: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  if (typeof offset === 'string') {
    const o = /^([+-])(\d{2}):(\d{2})$/.exec(offset);
    if (o) {
      const sign = o[1] === '-' ? -1 : 1;
      return Date.UTC(y, mo - 1, d, h, mi, s) - sign * (Number(o[2]) * 60 + Number(o[3])) * 60000;
    }
  }
  const local = new Date(y, mo - 1, d, h, mi, s).getTime();
  return Number.isNaN(local) ? null : local;
}

async function readExif(file: Blob): Promise<Exif> {
  const none: Exif = { orientation: 1, takenAt: null, lat: null, lng: null };
  try {
    const tags = await exifr.parse(file, {
      tiff: true, exif: true, gps: true, ifd1: false, interop: false, xmp: false, icc: false, iptc: false,
      reviveValues: false, translateValues: false,
    });
    if (!tags) return none;
    const lat = typeof tags.latitude === 'number' && Number.isFinite(tags.latitude) ? tags.latitude : null;
    const lng = typeof tags.longitude === 'number' && Number.isFinite(tags.longitude) ? tags.longitude : null;
    return {
      orientation: typeof tags.Orientation === 'number' ? tags.Orientation : 1,
      takenAt: exifTime(tags.DateTimeOriginal ?? tags.CreateDate, tags.OffsetTimeOriginal),
      lat,
      lng,
    };
  } catch {
    return none;
  }
}

async function makeThumb(file: Blob, orientation: number): Promise<Blob | null> {
  try {
    const head = new Uint8Array(await file.slice(0, 512 * 1024).arrayBuffer());
    let stored = headerSize(head);
    if (!stored) {
      // Formats without a header we read (WebP, TIFF): small enough in practice to decode.
      const probe = await createImageBitmap(file);
      stored = { width: probe.width, height: probe.height };
      probe.close();
    }
    const size = thumbnailSize(stored, orientation);
    if (!size) {
      // Decodable? Then the file is its own thumbnail.
      const check = await createImageBitmap(file);
      check.close();
      return file;
    }
    const bitmap = await createImageBitmap(file, {
      imageOrientation: 'from-image',
      resizeWidth: size.width,
      resizeHeight: size.height,
      resizeQuality: 'high',
    });
    const canvas = new OffscreenCanvas(size.width, size.height);
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.8 });
  } catch {
    // Not an image this browser decodes (HEIC on most): no thumbnail, as on the desktop.
    return null;
  }
}

self.onmessage = async (event: MessageEvent<ThumbRequest>) => {
  const { id, file } = event.data;
  const exif = await readExif(file);
  const isImage = !file.type || file.type.startsWith('image/');
  const thumb = isImage ? await makeThumb(file, exif.orientation) : null;
  const reply: ThumbReply = { id, thumb, takenAt: exif.takenAt, lat: exif.lat, lng: exif.lng };
  (self as unknown as Worker).postMessage(reply);
};
