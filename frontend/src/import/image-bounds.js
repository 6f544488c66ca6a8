// An image file's size in pixels, read from its header before anything
// decodes it: a PNG's IHDR, a JPEG's frame header. The engine's decoder and
// the host's would otherwise allocate the whole bitmap first.

// The host refuses pictures larger than this too (StraightenInvoiceImage).
export const IMAGE_MAX_PIXELS = 40 * 1000 * 1000;

// Where a JPEG's frame header may stand: after its EXIF block (at most 64 KB)
// and a few others.
const HEAD_BYTES = 256 * 1024;

// { width, height } from the first bytes of a PNG or JPEG, or null where
// they tell none (the decoder then has its say).
export function imageDimensionsOf(head) {
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  if (head.length >= 24 && head[0] === 0x89 && head[1] === 0x50 && head[2] === 0x4e && head[3] === 0x47) {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (head.length < 4 || head[0] !== 0xff || head[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 <= head.length) {
    if (head[at] !== 0xff) return null;
    const marker = head[at + 1];
    // Fill bytes, and markers without a length.
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
    if (marker === 0xda) return null;
    at += 2 + view.getUint16(at + 2);
  }
  return null;
}

// Fails, with the cause, for an image file with more pixels than the limit.
export async function checkImageFile(file, maxPixels = IMAGE_MAX_PIXELS) {
  const head = new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer());
  const size = imageDimensionsOf(head);
  if (size && size.width * size.height > maxPixels) {
    throw new Error(`图片尺寸过大（${size.width} × ${size.height} 像素）`);
  }
}
