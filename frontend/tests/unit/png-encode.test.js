import { inflateSync } from 'node:zlib';
import { PNG } from 'pngjs';
import { describe, expect, test } from 'vitest';
import { encodeOpaqueContextPng, encodeOpaquePixelsPng } from '../../src/import/png-encode.js';
import { passThroughColors, readPngStream } from '../../src/sheets/pdf-sheets.js';

function pixels(width, height, alphaAt = -1) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i += 1) {
    data[i * 4] = (i * 7) & 255;
    data[i * 4 + 1] = (i >> 3) & 255;
    data[i * 4 + 2] = i % 5 ? 250 : 3;
    data[i * 4 + 3] = i === alphaAt ? 254 : 255;
  }
  return data;
}

async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

describe('encodeOpaquePixelsPng', () => {
  // 150 rows: more than two bands of rows, the last one short.
  test('an RGB PNG with the same pixels, every row filtered Up', async () => {
    const data = pixels(61, 150);
    {
      const bytes = await bytesOf(await encodeOpaquePixelsPng(data, 61, 150));
      const decoded = PNG.sync.read(Buffer.from(bytes));
      expect([decoded.width, decoded.height]).toEqual([61, 150]);
      expect(Buffer.from(decoded.data).equals(Buffer.from(data))).toBe(true);
      const stream = readPngStream(bytes);
      expect(passThroughColors(stream)).toBe(3);
      const raw = inflateSync(stream.data);
      expect(raw.length).toBe(150 * (61 * 3 + 1));
      for (let row = 0; row < 150; row += 1) expect(raw[row * (61 * 3 + 1)]).toBe(2);
    }
  });

  test('reads unaligned pixel views byte by byte and gives the same file', async () => {
    const source = pixels(13, 9);
    const shifted = new Uint8ClampedArray(source.length + 1);
    shifted.set(source, 1);
    const a = await bytesOf(await encodeOpaquePixelsPng(source, 13, 9));
    const b = await bytesOf(await encodeOpaquePixelsPng(shifted.subarray(1), 13, 9));
    expect(Buffer.from(a).equals(Buffer.from(b))).toBe(true);
  });

  test('a context read back band by band gives the same file as its pixels held whole', async () => {
    const data = pixels(37, 150);
    const reads = [];
    const context = {
      getImageData(x, y, width, height) {
        reads.push([x, y, width, height]);
        return { data: data.slice(y * width * 4, (y + height) * width * 4) };
      },
    };
    const banded = await bytesOf(await encodeOpaqueContextPng(context, 37, 150));
    const whole = await bytesOf(await encodeOpaquePixelsPng(data, 37, 150));
    expect(Buffer.from(banded).equals(Buffer.from(whole))).toBe(true);
    expect(reads).toEqual([[0, 0, 37, 64], [0, 64, 37, 64], [0, 128, 37, 22]]);
  });

  test('a pixel that is not fully opaque, or no pixels at all, gives null', async () => {
    expect(await encodeOpaquePixelsPng(pixels(20, 100, 1900), 20, 100)).toBeNull();
    expect(await encodeOpaquePixelsPng(new Uint8ClampedArray(0), 0, 0)).toBeNull();
  });
});
