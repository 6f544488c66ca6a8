// Reading the invoice QR code: where to look on the first page and how to turn
// its comma-separated payload into the invoice fields.
import { qrAmountIsTotal } from './kinds.js';

export const INVOICE_NUMBER_LABEL = '发票号码';
export const NO_QR_CODE = '未识别到发票二维码';

export function requireField(value, label) {
  const text = String(value ?? '').trim();
  if (!text) throw new Error(`${label}不能为空`);
  return text;
}

export function parseInvoiceAmount(value) {
  const text = String(value ?? '').trim();
  // Number() is the intended conversion: it takes signs, fractions, exponents
  // and 0x/0o/0b integers, and rejects any stray character such as "元" or ",".
  const amount = text ? Number(text) : NaN;
  if (!Number.isFinite(amount)) throw new Error('发票金额格式不正确');
  return amount;
}

export function normalizeInvoiceDate(value) {
  const text = String(value ?? '').trim();
  if (!text) throw new Error('开票日期不能为空');
  if (!/^[0-9]{8}$/.test(text)) return text;
  const month = Number(text.slice(4, 6));
  const day = Number(text.slice(6, 8));
  // Deliberately no month-length check: 20240231 is taken as 2024-02-31.
  if (month < 1 || month > 12 || day < 1 || day > 31) throw new Error('开票日期不是有效日期');
  return `${text.slice(0, 4)}-${text.slice(4, 6)}-${text.slice(6, 8)}`;
}

export function parseInvoiceQr(text) {
  const pieces = String(text ?? '').split(',').map((piece) => piece.trim());
  if (pieces.length < 6) throw new Error('发票二维码字段数量不足');
  // The date is checked before the number and the amount, so its message wins
  // when several fields are bad.
  const invoiceType = pieces[1] ?? '';
  const invoiceCode = pieces[2] ?? '';
  const invoiceDate = normalizeInvoiceDate(pieces[5]);
  const invoiceNumber = requireField(pieces[3], INVOICE_NUMBER_LABEL);
  const invoiceAmount = parseInvoiceAmount(pieces[4]);
  // The fully digital kinds and their tickets have no check code: what some
  // producers write where it would stand is the payload's own check field.
  const invoiceCheckCode = qrAmountIsTotal(invoiceType) ? '' : pieces[6] ?? '';
  return { invoiceType, invoiceCode, invoiceNumber, invoiceAmount, invoiceDate, invoiceCheckCode };
}

// RGBA pixels at half the size, each pixel the mean of a 2 × 2 block.
export function halveRgba(pixels, width, height) {
  const w = width >> 1;
  const h = height >> 1;
  const out = new Uint8ClampedArray(w * h * 4);
  const stride = width * 4;
  for (let y = 0; y < h; y += 1) {
    let i = 2 * y * stride;
    let o = y * w * 4;
    for (let x = 0; x < w; x += 1, i += 8, o += 4) {
      for (let c = 0; c < 4; c += 1) {
        out[o + c] = (pixels[i + c] + pixels[i + 4 + c] + pixels[i + stride + c] + pixels[i + stride + 4 + c] + 2) >> 2;
      }
    }
  }
  return { pixels: out, width: w, height: h };
}

// Below this many pixels across, a halved region is not searched on its own.
const HALF_SEARCH_MIN_WIDTH = 240;

// RGBA pixels with their colours turned over (alpha kept).
export function invertRgba(pixels) {
  const out = new Uint8ClampedArray(pixels);
  for (let i = 0; i < out.length; i += 4) {
    out[i] = 255 - out[i];
    out[i + 1] = 255 - out[i + 1];
    out[i + 2] = 255 - out[i + 2];
  }
  return out;
}

// How jsQR is asked to search: dark modules only. Its own "attemptBoth"
// makes every search, found or not, binarise and scan twice; its
// "onlyInvert" fails outright. A light code is looked for by handing it the
// pixels turned over instead.
const DARK_ONLY = Object.freeze({ inversionAttempts: 'dontInvert' });

// The sizes a region is searched at: half size first where the region is
// large enough (drawn at the page-image scale, an invoice's code has modules
// 4 to 7 pixels wide, which still decode when halved, at a quarter of the
// cost of the search), then full size, so what decodes at full size is
// still found.
function sizesOf(pixels, width, height) {
  const full = { pixels, width, height };
  return width >= HALF_SEARCH_MIN_WIDTH && height >= HALF_SEARCH_MIN_WIDTH ? [halveRgba(pixels, width, height), full] : [full];
}

function attempt(image, light, decodeQr) {
  const found = decodeQr(light ? invertRgba(image.pixels) : image.pixels, image.width, image.height, DARK_ONLY);
  return found && found.data ? found : null;
}

// The QR code in one region's RGBA pixels, or null: a dark code at each size,
// then a light code on a dark ground, the same two ways.
export function decodeQrRegion(pixels, width, height, decodeQr) {
  const sizes = sizesOf(pixels, width, height);
  for (const light of [false, true]) {
    for (const image of sizes) {
      const found = attempt(image, light, decodeQr);
      if (found) return found;
    }
  }
  return null;
}

// The QR code in the first of `count` regions that holds one; cropAt(index)
// gives a region's { data, width, height }, or null to stop the search
// (returned as NOT_SEARCHED). Every region is first tried the quickest way
// (its first size, dark code), in order, before any region is searched the
// slower ways: a code the first region shows that way is found as soon as
// before, and one that only a later region holds (a railway ticket's, on
// the right) is found without first searching the earlier regions every
// other way. quick: only that first pass (where a better reader has already
// searched every way, and the slower ways cost jsQR half a second a page).
const NOT_SEARCHED = Symbol('not searched');

function decodeQrInRegions(count, cropAt, decodeQr, { quick = false } = {}) {
  const sized = [];
  const sizesAt = (index) => {
    if (sized[index] === undefined) {
      const crop = cropAt(index);
      sized[index] = crop ? sizesOf(crop.data, crop.width, crop.height) : null;
    }
    return sized[index];
  };
  for (let index = 0; index < count; index += 1) {
    const sizes = sizesAt(index);
    if (!sizes) return NOT_SEARCHED;
    const found = attempt(sizes[0], false, decodeQr);
    if (found) return found;
  }
  if (quick) return null;
  for (let index = 0; index < count; index += 1) {
    const sizes = sizesAt(index);
    const tries = [...sizes.slice(1).map((image) => [image, false]), ...sizes.map((image) => [image, true])];
    for (const [image, light] of tries) {
      const found = attempt(image, light, decodeQr);
      if (found) return found;
    }
  }
  return null;
}

// Pixel rectangle of a scan region (fractions of the page) inside a W × H image.
export function scanRegionRect(width, height, region) {
  const x = Math.max(0, Math.floor(width * region.left));
  const y = Math.max(0, Math.floor(height * region.top));
  const w = Math.max(1, Math.min(width - x, Math.floor(width * region.width)));
  const h = Math.max(1, Math.min(height - y, Math.floor(height * region.height)));
  return { x, y, w, h };
}

export function cropScanRegion(image, region) {
  const width = image.naturalWidth || image.width;
  const height = image.naturalHeight || image.height;
  const { x, y, w, h } = scanRegionRect(width, height, region);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('无法创建识别画布');
  // White underneath, so transparent pixels of a PNG read as paper, not black.
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, w, h);
  context.drawImage(image, x, y, w, h, 0, 0, w, h);
  return { data: context.getImageData(0, 0, w, h).data, width: w, height: h };
}

// How far right and down the regions reach, as fractions of the page.
export function scanExtentOf(regions) {
  let right = 0;
  let bottom = 0;
  for (const region of regions) {
    right = Math.max(right, Math.min(1, region.left + region.width));
    bottom = Math.max(bottom, Math.min(1, region.top + region.height));
  }
  return { right, bottom };
}

// The same search on RGBA pixels held whole (a rendered page read back):
// { text } from the first region that holds a code, { error } when none does,
// or null when a region holds a pixel that is not fully opaque, which the
// canvas route (cropScanRegion) would first lay on white. The pixels are
// `width` × `height`; they may be only the top-left part of a page of
// pageWidth × pageHeight (the regions are fractions of the page), as long as
// they reach as far as the regions do (scanExtentOf). quick: as
// decodeQrInRegions has it.
export function scanPixelsForQr(pixels, width, height, {
  decodeQr, regions, pageWidth = width, pageHeight = height, quick = false,
}) {
  const cropAt = (index) => {
    const rect = scanRegionRect(pageWidth, pageHeight, regions[index]);
    const x = Math.min(rect.x, width - 1);
    const y = Math.min(rect.y, height - 1);
    const w = Math.max(1, Math.min(rect.w, width - x));
    const h = Math.max(1, Math.min(rect.h, height - y));
    const crop = new Uint8ClampedArray(w * h * 4);
    for (let row = 0; row < h; row += 1) {
      const start = ((y + row) * width + x) * 4;
      crop.set(pixels.subarray(start, start + w * 4), row * w * 4);
    }
    for (let i = 3; i < crop.length; i += 4) if (crop[i] !== 255) return null;
    return { data: crop, width: w, height: h };
  };
  const result = decodeQrInRegions(regions.length, cropAt, decodeQr, { quick });
  if (result === NOT_SEARCHED) return null;
  return result ? { text: result.data } : { error: NO_QR_CODE };
}

// The QR text in the first region that holds one (searched as
// decodeQrInRegions says). `image` is anything a canvas can draw (a loaded
// page image, or the canvas the page was rendered on: the same pixels its
// PNG holds).
export function findQrTextIn(image, { decodeQr, regions }) {
  const result = decodeQrInRegions(regions.length, (index) => cropScanRegion(image, regions[index]), decodeQr);
  if (!result) throw new Error(NO_QR_CODE);
  return result.data;
}

// decodeQr is jsQR; loadImage the page utility. Both are passed in so this
// module stays free of the page's bundle wiring.
export async function findQrText(src, { decodeQr, loadImage, regions }) {
  if (!src) throw new Error('缺少可识别的页面图像');
  const image = await loadImage(src);
  return findQrTextIn(image, { decodeQr, regions });
}

// The invoice fields of a QR text, with the text itself.
export function invoiceFromQrText(text) {
  return { ...parseInvoiceQr(text), text };
}

export async function scanInvoiceQr(src, options) {
  return invoiceFromQrText(await findQrText(src, options));
}
