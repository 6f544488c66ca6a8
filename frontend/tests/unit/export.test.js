import { describe, expect, test } from 'vitest';
import { exportFileName, pdfFileName, splitSavedPath } from '../../src/services/export.js';
import { passThroughColors, readPngStream } from '../../src/sheets/pdf-sheets.js';
import { deflateSync } from 'node:zlib';


describe('file names', () => {
  test('the PDF carries the UTC date, the spreadsheet the local date', () => {
    const moment = new Date(2026, 2, 5, 10, 0, 0);
    expect(pdfFileName(new Date(Date.UTC(2026, 2, 4, 23, 30)))).toBe('电子发票合并打印-2026-03-04.pdf');
    expect(exportFileName(moment, '2,100.50')).toBe('2026年03月05日_总额2,100.50元_发票统计.xlsx');
    expect(exportFileName(moment, '')).toBe('2026年03月05日_总额0.00元_发票统计.xlsx');
  });

  test('a saved path splits into the folder and the name the notice shows', () => {
    expect(splitSavedPath('/home/u/文档/Omvex发票打印/pdf/a (2).pdf')).toEqual({ folder: '/home/u/文档/Omvex发票打印/pdf', name: 'a (2).pdf' });
    expect(splitSavedPath('a.pdf')).toEqual({ folder: '', name: 'a.pdf' });
  });
});

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set([...type].map((c) => c.charCodeAt(0)), 4);
  out.set(data, 8);
  return out; // The CRC is not checked by the reader.
}

function png({ colorType = 2, bitDepth = 8, interlace = 0, idats = [[1, 2, 3], [4, 5]] } = {}) {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, 640);
  view.setUint32(4, 480);
  header.set([bitDepth, colorType, 0, 0, interlace], 8);
  const parts = [Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header)];
  for (const idat of idats) parts.push(chunk('IDAT', Uint8Array.from(idat)));
  parts.push(chunk('IEND', new Uint8Array(0)));
  return Uint8Array.from(parts.flatMap((p) => [...p]));
}

describe('PNG stream reading', () => {
  test('joins the IDAT chunks and reads the header', () => {
    const stream = readPngStream(png());
    expect(stream).toMatchObject({ width: 640, height: 480, bitDepth: 8, colorType: 2, interlace: 0 });
    expect([...stream.data]).toEqual([1, 2, 3, 4, 5]);
  });

  test.each([
    [{ colorType: 2 }, 3],
    [{ colorType: 0 }, 1],
    [{ colorType: 6 }, 0],
    [{ colorType: 3 }, 0],
    [{ colorType: 2, bitDepth: 16 }, 0],
    [{ colorType: 2, interlace: 1 }, 0],
  ])('%o passes through with %i colours', (options, colors) => {
    expect(passThroughColors(readPngStream(png(options)))).toBe(colors);
  });

  test('rejects what is not a PNG', () => {
    expect(readPngStream(deflateSync(Buffer.from('not a png at all, not at all, no')))).toBeNull();
    expect(readPngStream(png().subarray(0, 40))).toBeNull();
    expect(readPngStream(png({ idats: [] }))).toBeNull();
  });
});
