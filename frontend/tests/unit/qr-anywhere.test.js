import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import QRCode from 'qrcode';
import { beforeAll, describe, expect, it } from 'vitest';
import jsQR from 'jsqr';
import { findQrAnywhere, provideZxingWasm, scanDrawnPage, uprightTurnOf } from '../../src/recognition/qr-anywhere.js';
import { WARM_UP_QR, warmUpQrModules } from '../../src/import/pdf-warm-up.js';

const require = createRequire(import.meta.url);
const REGIONS = [{ left: 0, top: 0, width: 0.42, height: 0.42 }];
const PAYLOAD = '01,10,044031900111,12345678,100.50,20240131,12345678901234567890';

beforeAll(() => {
  const wasm = readFileSync(require.resolve('zxing-wasm/reader/zxing_reader.wasm'));
  provideZxingWasm(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
});

// A white page with the payload's code drawn `module` pixels per module at
// (x, y), then the whole page turned `turn` clockwise quarter turns.
function page({ width = 900, height = 600, x, y, module = 5, turn = 0 }) {
  const qr = QRCode.create(PAYLOAD, { errorCorrectionLevel: 'M' });
  const n = qr.modules.size;
  const upright = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let r = 0; r < n * module; r += 1) {
    for (let c = 0; c < n * module; c += 1) {
      if (!qr.modules.get(Math.floor(r / module), Math.floor(c / module))) continue;
      const i = ((y + r) * width + x + c) * 4;
      upright[i] = 0;
      upright[i + 1] = 0;
      upright[i + 2] = 0;
    }
  }
  const sideways = turn % 2 === 1;
  const w = sideways ? height : width;
  const h = sideways ? width : height;
  const out = new Uint8ClampedArray(w * h * 4);
  for (let py = 0; py < height; py += 1) {
    for (let px = 0; px < width; px += 1) {
      let tx = px;
      let ty = py;
      for (let k = 0; k < turn; k += 1) [tx, ty] = [(k % 2 === 0 ? height : width) - 1 - ty, tx];
      out.set(upright.subarray((py * width + px) * 4, (py * width + px) * 4 + 4), (ty * w + tx) * 4);
    }
  }
  return { pixels: out, width: w, height: h };
}

describe('uprightTurnOf', () => {
  it.each([[0, 0], [90, 3], [180, 2], [-180, 2], [-90, 1], [270, 1], [88, 3], [-3, 0]])('a code turned %s° is stood up by %s quarter turns', (degrees, turn) => {
    expect(uprightTurnOf(degrees)).toBe(turn);
  });
});

describe('findQrAnywhere', () => {
  it('finds an upright code in the corner first', async () => {
    const { pixels, width, height } = page({ x: 30, y: 30 });
    await expect(findQrAnywhere(pixels, width, height, { regions: REGIONS })).resolves.toEqual({ text: PAYLOAD, turn: 0, where: 'corner' });
  });

  it.each([0, 1, 2, 3])('finds a code away from the corner on a page turned %s quarter turns, and how to stand it up', async (turn) => {
    const { pixels, width, height } = page({ x: 600, y: 330, turn });
    const found = await findQrAnywhere(pixels, width, height, { regions: REGIONS });
    expect(found).toMatchObject({ text: PAYLOAD, where: 'page' });
    expect((found.turn + turn) % 4).toBe(0);
  });

  it('searches only the corner when asked to', async () => {
    const { pixels, width, height } = page({ x: 600, y: 330 });
    await expect(findQrAnywhere(pixels, width, height, { regions: REGIONS, whole: false })).resolves.toBeNull();
  });

  it('gives null for a page without a code', async () => {
    const blank = new Uint8ClampedArray(400 * 300 * 4).fill(255);
    await expect(findQrAnywhere(blank, 400, 300, { regions: REGIONS })).resolves.toBeNull();
  });

  it('prefers the invoice\'s code in a later region to another code the whole page shows first', async () => {
    const shop = 'https://shop.example/pay?order=12345';
    const regions = [{ left: 0.5, top: 0, width: 0.5, height: 0.5 }, { left: 0, top: 0.5, width: 0.5, height: 0.5 }];
    const { pixels, width, height } = pageWith([{ payload: shop, x: 60, y: 40 }, { payload: PAYLOAD, x: 60, y: 400 }]);
    await expect(findQrAnywhere(pixels, width, height, { regions })).resolves.toMatchObject({ text: PAYLOAD, where: 'corner' });
    // Where no region holds one, the page's own code is what there is.
    await expect(findQrAnywhere(pixels, width, height, { regions: regions.slice(0, 1) })).resolves.toMatchObject({ where: 'page' });
  });
});

// A white width × height page with each code ({ payload, x, y }) drawn 5
// pixels per module.
function pageWith(codes, width = 1000, height = 660) {
  const pixels = new Uint8ClampedArray(width * height * 4).fill(255);
  for (const { payload, x, y } of codes) {
    const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
    for (let r = 0; r < qr.modules.size * 5; r += 1) {
      for (let c = 0; c < qr.modules.size * 5; c += 1) {
        if (qr.modules.get(Math.floor(r / 5), Math.floor(c / 5))) pixels.fill(0, ((y + r) * width + x + c) * 4, ((y + r) * width + x + c) * 4 + 3);
      }
    }
  }
  return { pixels, width, height };
}

describe('scanDrawnPage', () => {
  const TICKET = '01,51,,25117000000012345678,55.00,20251103,,';
  const SHOP = 'https://example.com/pay?id=1';
  const CORNER = [{ left: 0, top: 0, width: 0.42, height: 0.42 }];

  it.each([
    ['a ticket\'s code on the right, outside the corner jsQR searches', [{ payload: TICKET, x: 760, y: 200 }], TICKET],
    ['the invoice\'s code beside a shop\'s in the corner', [{ payload: SHOP, x: 20, y: 20 }, { payload: PAYLOAD, x: 700, y: 380 }], PAYLOAD],
    ['only a shop\'s code: the corner search reads it as before', [{ payload: SHOP, x: 20, y: 20 }], SHOP],
  ])('%s', async (_, codes, text) => {
    const { pixels, width, height } = pageWith(codes);
    await expect(scanDrawnPage(pixels, width, height, { decodeQr: jsQR, regions: CORNER })).resolves.toMatchObject({ text });
  });

  it('reads a light code on a dark ground and a fine one, the ways jsQR no longer tries', async () => {
    const light = pageWith([{ payload: PAYLOAD, x: 40, y: 40 }]);
    for (let i = 0; i < light.pixels.length; i += 4) light.pixels.fill(255 - light.pixels[i], i, i + 3);
    await expect(scanDrawnPage(light.pixels, light.width, light.height, { decodeQr: jsQR, regions: CORNER })).resolves.toMatchObject({ text: PAYLOAD });
    const fine = page({ width: 1400, height: 900, x: 40, y: 40, module: 2 });
    await expect(scanDrawnPage(fine.pixels, fine.width, fine.height, { decodeQr: jsQR, regions: CORNER })).resolves.toMatchObject({ text: PAYLOAD });
  });

  it('searches only the top part of a page drawn sharper, its regions placed on the whole page', async () => {
    // The top-left 600 × 400 of a 1000 × 1000 page, the code where the
    // corner region of the page (not of the part) ends.
    const { pixels } = pageWith([{ payload: PAYLOAD, x: 300, y: 200 }], 600, 400);
    await expect(scanDrawnPage(pixels, 600, 400, { decodeQr: jsQR, regions: CORNER, pageWidth: 1000, pageHeight: 1000 }))
      .resolves.toMatchObject({ text: PAYLOAD });
  });

  it('says there is no code where neither reader finds one', async () => {
    const { pixels, width, height } = pageWith([]);
    await expect(scanDrawnPage(pixels, width, height, { decodeQr: jsQR, regions: CORNER })).resolves.toEqual({ error: expect.any(String) });
  });
});

describe('the warm-up page\'s code', () => {
  it('is the code of its payload, module for module', () => {
    const qr = QRCode.create(WARM_UP_QR.payload, { errorCorrectionLevel: 'M' });
    const expected = [];
    for (let y = 0; y < qr.modules.size; y += 1) {
      expected.push(Array.from({ length: qr.modules.size }, (_, x) => (qr.modules.get(y, x) ? 1 : 0)).join(''));
    }
    expect(warmUpQrModules()).toEqual(expected);
  });
});
