import { describe, expect, test } from 'vitest';
import { isPlainRgbPng } from '../../src/import/render-pages.js';

// A PNG's signature and chunk headers (checksums are not read here).
function pngBytes({ depth = 8, colourType = 2, interlace = 0, chunks = [] } = {}) {
  const parts = [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]];
  const chunk = (type, data) => {
    const length = [24, 16, 8, 0].map((shift) => (data.length >>> shift) & 255);
    parts.push(length, [...type].map((c) => c.charCodeAt(0)), data, [0, 0, 0, 0]);
  };
  chunk('IHDR', [0, 0, 0, 40, 0, 0, 0, 30, depth, colourType, 0, 0, interlace]);
  for (const [type, data] of chunks) chunk(type, data);
  chunk('IDAT', [120, 156, 3, 0]);
  chunk('IEND', []);
  return new Uint8Array(parts.flat());
}

describe('isPlainRgbPng', () => {
  test.each([
    ['an 8-bit RGB PNG', 'scan.png', 'image/png', {}, true],
    ['with text and gamma chunks first', 'scan.PNG', '', { chunks: [['tEXt', [65, 0, 66]], ['gAMA', [0, 0, 177, 143]]] }, true],
    ['with a transparent colour', 'scan.png', 'image/png', { chunks: [['tRNS', [0, 255, 0, 255, 0, 255]]] }, false],
    ['with alpha', 'scan.png', 'image/png', { colourType: 6 }, false],
    ['with a palette', 'scan.png', 'image/png', { colourType: 3 }, false],
    ['16 bits per sample', 'scan.png', 'image/png', { depth: 16 }, false],
    ['interlaced', 'scan.png', 'image/png', { interlace: 1 }, false],
    ['named and typed as something else', 'scan.jpg', 'image/jpeg', {}, false],
  ])('%s: %s', async (_label, name, type, form, expected) => {
    expect(await isPlainRgbPng(new File([pngBytes(form)], name, { type }))).toBe(expected);
  });

  test('a file that is not a PNG inside', async () => {
    expect(await isPlainRgbPng(new File(['not a png at all, only text here....'], 'scan.png', { type: 'image/png' }))).toBe(false);
  });
});
