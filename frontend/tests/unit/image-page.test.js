import { describe, expect, test } from 'vitest';
import { isDamagedImageFile, isWholeImageFile } from '../../src/import/image-page.js';
import { crc32 } from '../../src/import/png-encode.js';

// A small PNG's chunk framing with true checksums (the image data need not
// decode: only the framing is checked).
function png() {
  const parts = [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]];
  const chunk = (type, data) => {
    const body = new Uint8Array([...type].map((c) => c.charCodeAt(0)).concat(data));
    const crc = crc32([body]);
    parts.push([24, 16, 8, 0].map((shift) => (data.length >>> shift) & 255), [...body],
      [24, 16, 8, 0].map((shift) => (crc >>> shift) & 255));
  };
  chunk('IHDR', [0, 0, 0, 40, 0, 0, 0, 30, 8, 2, 0, 0, 0]);
  chunk('IDAT', [120, 156, 3, 0, 0, 0, 0, 1]);
  chunk('IEND', []);
  return new Uint8Array(parts.flat());
}

function broken(bytes, at) {
  const copy = bytes.slice();
  copy[at] ^= 0x5a;
  return copy;
}

const jpeg = (tail) => new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, 1, 2, 3, ...tail]);

describe('isWholeImageFile', () => {
  const whole = png();
  const idatData = whole.indexOf(0x49, 33) + 4; // the first byte of IDAT's data
  test.each([
    ['a PNG whose chunks check out', whole, true],
    ['a PNG with a bad checksum', broken(whole, idatData), false],
    ['a PNG cut short', whole.subarray(0, whole.length - 10), false],
    ['a PNG without its end', whole.subarray(0, whole.length - 12), false],
    ['a JPEG with its end marker', jpeg([0xff, 0xd9]), true],
    ['a JPEG with zeros after its end marker', jpeg([0xff, 0xd9, 0, 0]), true],
    ['a JPEG cut short', jpeg([4, 5, 6]), false],
    ['neither', new TextEncoder().encode('plain text, not a picture'), false],
  ])('%s', async (_label, bytes, expected) => {
    expect(await isWholeImageFile(new Blob([bytes]))).toBe(expected);
  });
});

// Only a file that is certainly damaged is called so on its row; one that is
// merely not kept as its own page image is not.
describe('isDamagedImageFile', () => {
  const whole = png();
  const idatData = whole.indexOf(0x49, 33) + 4;
  test.each([
    ['a whole PNG', whole, false],
    ['a PNG with a bad checksum', broken(whole, idatData), true],
    ['a PNG cut short', whole.subarray(0, whole.length - 10), true],
    ['a whole JPEG', jpeg([0xff, 0xd9]), false],
    ['a phone photo with data after its end marker', jpeg([0xff, 0xd9, 0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70]), false],
    ['a JPEG cut off before its end marker', jpeg([4, 5, 6]), true],
    ['a picture of another kind (a GIF named .png)', new TextEncoder().encode('GIF89a....'), false],
  ])('%s', async (_label, bytes, expected) => {
    expect(await isDamagedImageFile(new Blob([bytes]))).toBe(expected);
  });
});
