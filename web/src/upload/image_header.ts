// Stored pixel dimensions from an image file's header, without decoding it: the thumbnail
// rule bounds on the stored sides, and a large photo must not be decoded at full size just
// to learn them.
export interface Size {
  width: number;
  height: number;
}

export function headerSize(bytes: Uint8Array): Size | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = bytes.length;
  // JPEG: walk the markers to the first start-of-frame.
  if (n > 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    let i = 2;
    while (i + 9 < n) {
      if (bytes[i] !== 0xff) return null;
      const marker = bytes[i + 1];
      if (marker === 0xff) {
        i += 1;
        continue;
      }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        i += 2;
        continue;
      }
      const length = view.getUint16(i + 2);
      const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
      if (isFrame) return { height: view.getUint16(i + 5), width: view.getUint16(i + 7) };
      i += 2 + length;
    }
    return null;
  }
  // PNG: IHDR is the first chunk.
  if (n >= 24 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  // GIF
  if (n >= 10 && bytes[0] === 0x47 && bytes[1] === 0x49 && bytes[2] === 0x46) {
    return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
  }
  // BMP
  if (n >= 26 && bytes[0] === 0x42 && bytes[1] === 0x4d) {
    return { width: Math.abs(view.getInt32(18, true)), height: Math.abs(view.getInt32(22, true)) };
  }
  return null;
}

// The thumbnail's size by the desktop's rule: the bound falls on the stored height when the
// stored image is taller than wide, else on its width, and is applied to the upright image.
// null: the image is small enough to be its own thumbnail.
export function thumbnailSize(stored: Size, orientation: number): Size | null {
  const longer = stored.height < stored.width ? stored.width : stored.height;
  if (longer <= 600) return null;
  const sideways = orientation >= 5 && orientation <= 8;
  const upright = sideways ? { width: stored.height, height: stored.width } : stored;
  if (stored.width < stored.height) {
    return { width: Math.max(1, Math.round((upright.width * 600) / upright.height)), height: 600 };
  }
  return { width: 600, height: Math.max(1, Math.round((upright.height * 600) / upright.width)) };
}
