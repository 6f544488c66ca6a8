import jsQR from 'jsqr';
import QRCode from 'qrcode';
import { describe, expect, it } from 'vitest';
import {
  decodeQrRegion,
  invertRgba,
  scanExtentOf,
  normalizeInvoiceDate,
  parseInvoiceAmount,
  parseInvoiceQr,
  requireField,
  scanPixelsForQr,
  scanRegionRect,
} from '../../src/recognition/qr.js';

describe('parseInvoiceQr', () => {
  it('reads every field of a full payload', () => {
    expect(parseInvoiceQr('01,10,044031900111,12345678,100.50,20240131,12345678901234567890')).toEqual({
      invoiceType: '10',
      invoiceCode: '044031900111',
      invoiceNumber: '12345678',
      invoiceAmount: 100.5,
      invoiceDate: '2024-01-31',
      invoiceCheckCode: '12345678901234567890',
    });
  });

  it.each([
    ['six fields leave the check code empty', '01,10,044031900111,12345678,100.50,20240131', { invoiceCheckCode: '' }],
    ['pieces are trimmed', ' 01 , 04 , 1 , 0042 , 6.2 , 20180323 , CC ,', {
      invoiceType: '04', invoiceCode: '1', invoiceNumber: '0042', invoiceAmount: 6.2, invoiceCheckCode: 'CC',
    }],
    ['fully digital invoices leave code and check code empty', '01,31,,24322000000489101796,20000.00,20241205,,BBBB', {
      invoiceType: '31', invoiceCode: '', invoiceNumber: '24322000000489101796', invoiceAmount: 20000, invoiceCheckCode: '',
    }],
    ...[
      ['six fields', '01,51,,25117000000012345678,553.00,20251103'],
      ['trailing empty fields', '01,51,,25117000000012345678,553.00,20251103,,,,\r\n'],
      ['a trailing check field', '01,51,,25117000000012345678,553.00,20251103,,8F3A'],
      ['the check field where a check code would stand', '01,51,,25117000000012345678,553.00,20251103,8F3A'],
      ['an amount without decimals', '01,51,,25117000000012345678,553,20251103,,8F3A,'],
    ].map(([label, text]) => [`a railway ticket with ${label}`, text, {
      invoiceType: '51', invoiceCode: '', invoiceNumber: '25117000000012345678', invoiceAmount: 553, invoiceDate: '2025-11-03', invoiceCheckCode: '',
    }]),
    ['an air itinerary with its check field', '01,61,,25119110000000005678,1680.00,20251106,,C0DE', {
      invoiceType: '61', invoiceCode: '', invoiceNumber: '25119110000000005678', invoiceAmount: 1680, invoiceDate: '2025-11-06', invoiceCheckCode: '',
    }],
  ])('%s', (_label, text, expected) => {
    expect(parseInvoiceQr(text)).toMatchObject(expected);
  });

  it.each([
    ['five fields', '01,10,044031900111,12345678,100.50', '发票二维码字段数量不足'],
    ['empty text', '', '发票二维码字段数量不足'],
    ['empty number', '01,10,c,,100.50,20240131', '发票号码不能为空'],
    ['empty amount', '01,10,c,12345678,,20240131', '发票金额格式不正确'],
    ['empty date', '01,10,c,12345678,1,', '开票日期不能为空'],
    ['invalid date wins over an empty number', '01,10,c,,100.50,20241301', '开票日期不是有效日期'],
    ['empty date wins over a bad amount', '01,10,c,1,x, ', '开票日期不能为空'],
    ['empty number wins over a bad amount', '01,10,c,,12元,20240131', '发票号码不能为空'],
  ])('%s fails', (_label, text, message) => {
    expect(() => parseInvoiceQr(text)).toThrow(new Error(message));
  });
});

describe('normalizeInvoiceDate', () => {
  it.each([
    ['20240131', '2024-01-31'],
    ['20240231', '2024-02-31'],
    [' 20241201 ', '2024-12-01'],
    ['2024-01-31', '2024-01-31'],
    ['2024年1月31日', '2024年1月31日'],
    ['2024013', '2024013'],
  ])('%s gives %s', (input, expected) => {
    expect(normalizeInvoiceDate(input)).toBe(expected);
  });

  it.each([
    ['20241301', '开票日期不是有效日期'],
    ['20240001', '开票日期不是有效日期'],
    ['20240100', '开票日期不是有效日期'],
    ['20240132', '开票日期不是有效日期'],
    ['', '开票日期不能为空'],
    ['   ', '开票日期不能为空'],
  ])('%j fails with %s', (input, message) => {
    expect(() => normalizeInvoiceDate(input)).toThrow(new Error(message));
  });
});

describe('parseInvoiceAmount', () => {
  it.each([
    ['100.50', 100.5],
    ['-3.5', -3.5],
    ['1e3', 1000],
    ['0x10', 16],
    ['0b11', 3],
    [' 6.2 ', 6.2],
  ])('%s gives %s', (input, expected) => {
    expect(parseInvoiceAmount(input)).toBe(expected);
  });

  it.each(['12元', '1,234.50', '', '  ', 'Infinity', 'abc', '-0x10'])('%j fails', (input) => {
    expect(() => parseInvoiceAmount(input)).toThrow(new Error('发票金额格式不正确'));
  });
});

describe('requireField', () => {
  it('trims the value and names the label when empty', () => {
    expect(requireField('  42 ', '发票号码')).toBe('42');
    expect(() => requireField(' ', '发票号码')).toThrow(new Error('发票号码不能为空'));
  });
});

describe('scanRegionRect', () => {
  it.each([
    [{ left: 0, top: 0, width: 0.42, height: 0.42 }, { x: 0, y: 0, w: 749, h: 1060 }],
    [{ left: 0, top: 0, width: 0.5, height: 0.5 }, { x: 0, y: 0, w: 892, h: 1262 }],
    [{ left: 0, top: 0, width: 0.58, height: 0.46 }, { x: 0, y: 0, w: 1035, h: 1161 }],
    [{ left: 0.9, top: 0.9, width: 0.5, height: 0.5 }, { x: 1606, y: 2272, w: 179, h: 253 }],
  ])('crops %j of an A4 page at scale 3', (region, expected) => {
    expect(scanRegionRect(1785, 2525, region)).toEqual(expected);
  });

  it('keeps at least one pixel', () => {
    expect(scanRegionRect(10, 10, { left: 0, top: 0, width: 0.01, height: 0.01 })).toEqual({ x: 0, y: 0, w: 1, h: 1 });
  });
});

describe('scanPixelsForQr', () => {
  const REGIONS = [
    { left: 0, top: 0, width: 0.42, height: 0.42 },
    { left: 0, top: 0, width: 0.5, height: 0.5 },
  ];
  const PAYLOAD = '01,10,012002000111,12345678,100.50,20240105,12345678901234567890,ABCD';

  // A white RGBA page with the payload's QR code (6 px modules) at `at`.
  function page(width, height, at, transparentAt = null) {
    const pixels = new Uint8ClampedArray(width * height * 4).fill(255);
    const qr = QRCode.create(PAYLOAD, { errorCorrectionLevel: 'M' });
    for (let my = 0; my < qr.modules.size; my += 1) {
      for (let mx = 0; mx < qr.modules.size; mx += 1) {
        if (!qr.modules.get(my, mx)) continue;
        for (let dy = 0; dy < 6; dy += 1) {
          for (let dx = 0; dx < 6; dx += 1) {
            const i = ((at[1] + my * 6 + dy) * width + at[0] + mx * 6 + dx) * 4;
            pixels[i] = 0;
            pixels[i + 1] = 0;
            pixels[i + 2] = 0;
          }
        }
      }
    }
    if (transparentAt) pixels[(transparentAt[1] * width + transparentAt[0]) * 4 + 3] = 0;
    return pixels;
  }

  it.each([
    ['first region', [24, 24], null, { text: PAYLOAD }],
    ['second region only', [140, 140], null, { text: PAYLOAD }],
    ['no code in any region', [420, 420], null, { error: '未识别到发票二维码' }],
    ['a transparent pixel in a searched region', [420, 420], [5, 5], null],
  ])('%s', (_label, at, transparentAt, expected) => {
    const width = 700;
    const height = 700;
    expect(scanPixelsForQr(page(width, height, at, transparentAt), width, height, { decodeQr: jsQR, regions: REGIONS })).toEqual(expected);
  });

  // Every region is tried the quick way (half size, dark code) before any is
  // searched the slower ways: a code only the second region holds costs two
  // searches, not the first region's four and one more.
  it.each([
    ['first region', [24, 24], 1],
    ['second region only', [140, 140], 2],
    ['no code in any region', [420, 420], 8],
  ])('searches in order: %s', (_label, at, searches) => {
    let calls = 0;
    const decodeQr = (...args) => {
      calls += 1;
      return jsQR(...args);
    };
    scanPixelsForQr(page(700, 700, at), 700, 700, { decodeQr, regions: REGIONS });
    expect(calls).toBe(searches);
  });

  // Only the page's top-left part, as far as the regions reach, read back:
  // the same regions of the same page, the same outcome.
  it.each([
    ['first region', [24, 24], { text: PAYLOAD }],
    ['second region only', [140, 140], { text: PAYLOAD }],
    ['no code in any region', [420, 420], { error: '未识别到发票二维码' }],
  ])('the top-left part of a page: %s', (_label, at, expected) => {
    const width = 700;
    const height = 700;
    const whole = page(width, height, at);
    const extent = scanExtentOf(REGIONS);
    expect(extent).toEqual({ right: 0.5, bottom: 0.5 });
    const partWidth = Math.ceil(width * extent.right);
    const partHeight = Math.ceil(height * extent.bottom);
    const part = new Uint8ClampedArray(partWidth * partHeight * 4);
    for (let row = 0; row < partHeight; row += 1) part.set(whole.subarray(row * width * 4, (row * width + partWidth) * 4), row * partWidth * 4);
    const options = { decodeQr: jsQR, regions: REGIONS, pageWidth: width, pageHeight: height };
    expect(scanPixelsForQr(part, partWidth, partHeight, options)).toEqual(expected);
  });
});

describe('decodeQrRegion', () => {
  const PAYLOAD = '01,04,044001900111,87654321,56.60,20240301,11111222223333344444';

  // A white RGBA square of `size` pixels with the payload's QR code drawn
  // with `module`-pixel modules at (21, 21), off the grid of 2 × 2 blocks that
  // halving averages; module 0 draws no code.
  function region(size, module) {
    const pixels = new Uint8ClampedArray(size * size * 4).fill(255);
    if (!module) return pixels;
    const qr = QRCode.create(PAYLOAD, { errorCorrectionLevel: 'M' });
    for (let my = 0; my < qr.modules.size; my += 1) {
      for (let mx = 0; mx < qr.modules.size; mx += 1) {
        if (!qr.modules.get(my, mx)) continue;
        for (let dy = 0; dy < module; dy += 1) {
          for (let dx = 0; dx < module; dx += 1) {
            const i = ((21 + my * module + dy) * size + 21 + mx * module + dx) * 4;
            pixels.fill(0, i, i + 3);
          }
        }
      }
    }
    return pixels;
  }

  // jsQR, recording the width and the inversion of every search.
  function recordingDecoder() {
    const searches = [];
    const decode = (pixels, width, height, options) => {
      searches.push(`${width} ${pixels[0] === 255 ? 'light ground' : 'dark ground'} ${options.inversionAttempts}`);
      return jsQR(pixels, width, height, options);
    };
    return { decode, searches };
  }

  it.each([
    // Modules wide enough to survive halving: one search, at half size.
    ['6-pixel modules', 400, 6, false, PAYLOAD, ['200 light ground dontInvert']],
    // Halved 1-pixel modules are lost: the full-size search still finds it.
    ['2-pixel modules', 400, 2, false, PAYLOAD, ['200 light ground dontInvert', '400 light ground dontInvert']],
    ['no code', 400, 0, false, null, ['200 light ground dontInvert', '400 light ground dontInvert', '200 dark ground dontInvert', '400 dark ground dontInvert']],
    // Too small a region to halve: searched once, at full size.
    ['a small region', 200, 3, false, PAYLOAD, ['200 light ground dontInvert']],
    // Found only once dark codes were looked for at both sizes.
    ['a light code on a dark ground', 400, 6, true, PAYLOAD, ['200 dark ground dontInvert', '400 dark ground dontInvert', '200 light ground dontInvert']],
  ])('%s', (_label, size, module, light, text, searches) => {
    const decoder = recordingDecoder();
    const pixels = light ? invertRgba(region(size, module)) : region(size, module);
    const found = decodeQrRegion(pixels, size, size, decoder.decode);
    expect(found ? found.data : null).toBe(text);
    expect(decoder.searches).toEqual(searches);
  });
});
