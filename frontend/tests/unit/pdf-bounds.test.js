import { describe, expect, test } from 'vitest';
import { deflateSync } from 'node:zlib';
import { NOT_PDF, PDF_LIMITS, boundedScale, checkPdfBytes, hasPdfHeader, pagesToDraw } from '../../src/import/pdf-bounds.js';
import { checkImageFile, imageDimensionsOf } from '../../src/import/image-bounds.js';
import { hostilePdfs, pdfOf, pngClaiming, streamObject } from '../support/hostile-pdf.mjs';

const bytesOf = (buffer) => new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.length);

// An honest one-page PDF whose content stream (deflated) and embedded XML
// are of the sizes real files have.
function honestPdf({ contentBytes = 200 * 1024, imageWidth = 2480, imageHeight = 3508 } = {}) {
  const content = Buffer.alloc(contentBytes, '0 0 m 10 10 l S\n');
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>',
    streamObject('/Filter /FlateDecode', deflateSync(content)),
    streamObject(`/Type /XObject /Subtype /Image /Width ${imageWidth} /Height ${imageHeight} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode`, Buffer.from([0xff, 0xd8, 0xff, 0xd9])),
  ]);
}

describe('checkPdfBytes', () => {
  const refused = hostilePdfs().filter((fixture) => fixture.error && !/页面尺寸/.test(fixture.error));
  test.each(refused.map((fixture) => [fixture.name, fixture]))('%s is refused before pdf.js reads it', (_name, fixture) => {
    expect(fixture.bytes.length).toBeLessThan(4 * 1024 * 1024);
    expect(() => checkPdfBytes(bytesOf(fixture.bytes))).toThrow(fixture.error);
  });

  test.each([
    ['an honest page with a scan at 300 dpi', honestPdf()],
    ['a content stream of 24 MB', honestPdf({ contentBytes: 24 * 1024 * 1024 })],
    ['a page of 5000 pages (drawn in part)', hostilePdfs().find((f) => f.warn).bytes],
    ['a page of a square mile (drawn smaller)', hostilePdfs().find((f) => /页面尺寸/.test(f.error)).bytes],
  ])('%s passes', (_label, bytes) => {
    expect(() => checkPdfBytes(bytesOf(bytes))).not.toThrow();
  });

  test('limits: a stream past its own limit, the file past the sum of them', () => {
    const limits = { ...PDF_LIMITS, streamBytes: 1024 * 1024, fileBytes: 3 * 1024 * 1024 };
    expect(() => checkPdfBytes(bytesOf(honestPdf({ contentBytes: 2 * 1024 * 1024 })), limits)).toThrow('压缩内容超过上限');
    const streams = Array.from({ length: 4 }, () => streamObject('/Filter /FlateDecode', deflateSync(Buffer.alloc(900 * 1024, 32))));
    const four = pdfOf(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [] /Count 0 >>', ...streams]);
    expect(() => checkPdfBytes(bytesOf(four), limits)).toThrow('压缩内容超过上限');
    expect(() => checkPdfBytes(bytesOf(four), { ...limits, fileBytes: 4 * 1024 * 1024 })).not.toThrow();
  });

  test('read window by window: a bomb past the first window is found, no read takes the whole file', () => {
    const bomb = hostilePdfs().find((f) => f.name === 'content-bomb.pdf').bytes;
    // 40 MB of image data first, in two images of known and unknown length.
    const image = (bytes, known) => Buffer.concat([
      Buffer.from(`<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceGray${known ? ` /Length ${bytes.length}` : ''} >>\nstream\n`, 'latin1'),
      bytes, Buffer.from('\nendstream', 'latin1')]);
    const filler = Buffer.alloc(20 * 1024 * 1024, 'xstream\n');
    const objects = Buffer.concat([Buffer.from('7 0 obj\n', 'latin1'), image(filler, true), Buffer.from('\nendobj\n8 0 obj\n', 'latin1'), image(filler, false), Buffer.from('\nendobj\n', 'latin1')]);
    const at = bomb.indexOf('1 0 obj');
    const whole = Buffer.concat([bomb.subarray(0, at), objects, bomb.subarray(at)]);
    let largest = 0;
    const source = { length: whole.length, read: (from, to) => { largest = Math.max(largest, to - from); return bytesOf(whole).subarray(from, to); } };
    expect(() => checkPdfBytes(source)).toThrow('压缩内容超过上限');
    expect(largest).toBeLessThan(17 * 1024 * 1024);
    const honest = Buffer.concat([honestPdf().subarray(0, 20), objects, honestPdf().subarray(20)]);
    expect(() => checkPdfBytes(bytesOf(honest))).not.toThrow();
  });

  test('the header within the first kilobyte', () => {
    const late = Buffer.concat([Buffer.alloc(1100, 32), honestPdf()]);
    const early = Buffer.concat([Buffer.alloc(1000, 32), honestPdf()]);
    expect(hasPdfHeader(bytesOf(early))).toBe(true);
    expect(hasPdfHeader(bytesOf(late))).toBe(false);
    expect(() => checkPdfBytes(bytesOf(late))).toThrow(NOT_PDF);
    expect(() => checkPdfBytes(new Uint8Array(64 * 1024))).toThrow(NOT_PDF);
  });
});

describe('page bounds', () => {
  test.each([
    // width, height (points), scale -> scale drawn at
    [595, 842, 2, 2],
    [595, 842, 4.17, 4.17],
    [2384, 3370, 2, Math.sqrt(PDF_LIMITS.pagePixels / (2384 * 3370))],
  ])('%s × %s points at %s', (width, height, scale, expected) => {
    const drawn = boundedScale(width, height, scale);
    expect(drawn).toBeCloseTo(expected, 6);
    expect(width * drawn * height * drawn).toBeLessThanOrEqual(PDF_LIMITS.pagePixels + 1);
  });

  test.each([[583200, 583200], [595, 20000], [0, 842], [Number.NaN, 842]])('%s × %s points is no page', (width, height) => {
    expect(() => boundedScale(width, height, 2)).toThrow(/^页面尺寸过大/);
  });

  test('the first 50 pages, and the row says so', () => {
    expect(pagesToDraw(3)).toEqual({ count: 3, note: '' });
    expect(pagesToDraw(50)).toEqual({ count: 50, note: '' });
    expect(pagesToDraw(5000)).toEqual({ count: 50, note: '页数过多，只取前 50 页' });
  });
});

describe('image bounds', () => {
  // A JPEG's markers up to its frame header, with an EXIF block before it.
  function jpegHead(width, height, exifBytes = 30000) {
    const app1 = Buffer.alloc(4 + exifBytes);
    app1.writeUInt16BE(0xffe1, 0);
    app1.writeUInt16BE(exifBytes + 2, 2);
    const sof = Buffer.from([0xff, 0xc2, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
    return Buffer.concat([Buffer.from([0xff, 0xd8]), app1, sof, Buffer.from([0xff, 0xda, 0, 2])]);
  }

  test.each([
    ['a PNG', pngClaiming(23000, 23000), { width: 23000, height: 23000 }],
    ['a progressive JPEG after its EXIF block', jpegHead(4000, 3000), { width: 4000, height: 3000 }],
    ['neither', Buffer.from('GIF89a......'), null],
  ])('%s', (_label, bytes, expected) => {
    expect(imageDimensionsOf(bytesOf(bytes))).toEqual(expected);
  });

  test('a picture over the limit fails before it is decoded; one within passes', async () => {
    await expect(checkImageFile(new Blob([pngClaiming(23000, 23000)]))).rejects.toThrow('图片尺寸过大（23000 × 23000 像素）');
    await expect(checkImageFile(new Blob([jpegHead(65000, 65000)]))).rejects.toThrow('图片尺寸过大（65000 × 65000 像素）');
    await expect(checkImageFile(new Blob([jpegHead(4000, 3000)]))).resolves.toBeUndefined();
  });
});
