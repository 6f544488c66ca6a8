// JBIG2 images as OFD packages store them, written here from T.88's
// structures (tests/support/jbig2-craft.mjs): checked and cut to the
// embedded form by the reader, decoded by pdf.js as the page's drawing does,
// pixel for pixel, in every form; and refused before decoding past a bound.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  JBIG2_LIMITS, decodeJbig2, isJbig2File, isJbig2Format, jbig2Structure, looksLikeJbig2Segments,
} from '../../src/ofd/jbig2.js';
import { jbig2Image } from '../support/jbig2-craft.mjs';

// A picture in the manner of a QR code: finder squares and a scatter of
// modules, 45 × 37 pixels (neither a multiple of 8).
function picture(width = 45, height = 37) {
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = [];
    for (let x = 0; x < width; x += 1) {
      const finder = (x < 7 && y < 7) && (x === 0 || y === 0 || x === 6 || y === 6 || (x > 1 && x < 5 && y > 1 && y < 5));
      row.push(finder || ((x * 7 + y * 13 + ((x * y) % 5)) % 3 === 0 && x > 8) ? 1 : 0);
    }
    rows.push(row);
  }
  return rows;
}

let pdfjs;
beforeAll(async () => {
  // pdf.js's parser in this thread, as a test has no workers.
  globalThis.pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
  pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
});
afterAll(() => {
  delete globalThis.pdfjsWorker;
});

function blackPixels(decoded) {
  const rows = [];
  for (let y = 0; y < decoded.height; y += 1) {
    const row = [];
    for (let x = 0; x < decoded.width; x += 1) row.push(decoded.data[(y * decoded.width + x) * 4] < 128 ? 1 : 0);
    rows.push(row);
  }
  return rows;
}

describe('JBIG2 images', () => {
  const rows = picture();

  it.each(['file', 'random', 'segments'])('%s form: known, sized before decoding, decoded pixel for pixel', async (form) => {
    const bytes = jbig2Image(rows, form);
    expect(isJbig2File(bytes)).toBe(form !== 'segments');
    if (form === 'segments') expect(looksLikeJbig2Segments(bytes)).toBe(true);
    const { width, height, stream } = jbig2Structure(bytes);
    expect([width, height]).toEqual([45, 37]);
    // The embedded form: the page's information and its region only.
    expect(stream).toEqual(jbig2Image(rows, 'segments'));
    const decoded = await decodeJbig2(bytes, { pdfjs });
    expect([decoded.width, decoded.height]).toEqual([45, 37]);
    expect(blackPixels(decoded)).toEqual(rows);
  });

  it('knows the format names producers give JBIG2 resources', () => {
    expect(['GBIG2', 'gbig2', 'JB2', 'JBIG2', 'jbig'].map(isJbig2Format)).toEqual([true, true, true, true, true]);
    expect(['PNG', 'JPEG', '', null].map(isJbig2Format)).toEqual([false, false, false, false]);
  });

  const file = () => jbig2Image(rows, 'file');
  const withPageSize = (bytes, width, height) => {
    const copy = bytes.slice();
    // The page information's data starts after the 13-byte file header and
    // its 11-byte segment header.
    new DataView(copy.buffer).setUint32(24, width);
    new DataView(copy.buffer).setUint32(28, height);
    return copy;
  };
  it.each([
    ['a page past the pixel bound', () => withPageSize(file(), 40000, 40000), /^JBIG2图像尺寸无效: 40000×40000像素（上限16000000像素，每边65536像素）$/],
    ['a page of no size', () => withPageSize(file(), 0, 10), /^JBIG2图像尺寸无效: 0×10像素/],
    ['a page of too many rows', () => withPageSize(file(), 1, 70000), /^JBIG2图像尺寸无效: 1×70000像素/],
    ['a file cut short', () => file().subarray(0, 40), /^JBIG2图像数据不完整$/],
    ['no page information', () => file().subarray(0, 13), /^JBIG2图像没有页面信息$/],
    ['more segments than the bound', () => {
      const header = file().subarray(0, 13);
      const end = Uint8Array.from([0, 0, 0, 9, 62, 0, 1, 0, 0, 0, 0]);
      const many = new Uint8Array(13 + end.length * (JBIG2_LIMITS.segments + 1));
      many.set(header);
      for (let i = 0; i <= JBIG2_LIMITS.segments; i += 1) many.set(end, 13 + i * end.length);
      return many;
    }, /^JBIG2图像段过多（上限1024个）$/],
    ['a file past the size bound', () => new Uint8Array(JBIG2_LIMITS.bytes + 1), /^JBIG2图像过大/],
  ])('refuses %s before decoding', async (_label, make, message) => {
    expect(() => jbig2Structure(make())).toThrow(message);
    await expect(decodeJbig2(make(), { pdfjs })).rejects.toThrow(message);
  });
});
