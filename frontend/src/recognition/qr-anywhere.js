// The invoice QR code of an image page (a photo, a scan) wherever it lies on
// the page and whichever way up, with ZXing-C++ (zxing-wasm): it finds codes
// seen in perspective, blurred or small, and tells how the code is turned,
// which is how the invoice is turned (the code stands upright on it).
//
// The corner where an upright invoice carries its code is searched first: on
// most pages that finds it at a fraction of the cost of the whole page.

import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';
import { parseInvoiceQr, scanPixelsForQr, scanRegionRect } from './qr.js';

// The module's own default fetches its .wasm from a CDN; the app ships it
// among its assets and names it here (zxing-loader.js), before any search.
let located = false;

// The module is compiled by the first search, not when a worker starts: at
// the start of a batch of PDFs that compile competed with pdf.js's on every
// worker and made the batch slower.
export function locateZxingWasm(url) {
  prepareZXingModule({
    overrides: { locateFile: (path, prefix) => (path.endsWith('.wasm') ? url : prefix + path) },
  });
  located = true;
}

// For node (tests, benchmarks): the module's bytes themselves.
export function provideZxingWasm(bytes) {
  prepareZXingModule({ overrides: { wasmBinary: bytes } });
  located = true;
}

const QR_ONLY = Object.freeze({ formats: ['QRCode'], maxNumberOfSymbols: 1, tryInvert: true });
// In a region where the code is expected: upright, not too small.
const CORNER = Object.freeze({ ...QR_ONLY, tryHarder: true, tryRotate: false, tryDownscale: true });
// Anywhere on the page, any way up.
const WHOLE = Object.freeze({ ...QR_ONLY, tryHarder: true, tryRotate: true, tryDownscale: true });
// The same, for a page that may carry other codes beside the invoice's (a
// shop's, a ticket office's): a few of them, to pick the invoice's from.
const EVERY_ON_PAGE = Object.freeze({ ...WHOLE, maxNumberOfSymbols: 4 });

// Clockwise quarter turns that bring a code (and its invoice) upright, from
// the code's orientation (degrees clockwise, as ZXing gives it).
export function uprightTurnOf(orientation) {
  const quarters = Math.round((Number(orientation) || 0) / 90);
  return (((4 - quarters) % 4) + 4) % 4;
}

function crop(pixels, width, height, rect) {
  const out = new Uint8ClampedArray(rect.w * rect.h * 4);
  for (let row = 0; row < rect.h; row += 1) {
    const start = ((rect.y + row) * width + rect.x) * 4;
    out.set(pixels.subarray(start, start + rect.w * 4), row * rect.w * 4);
  }
  return out;
}

// What a search gives of a code ZXing read: its text and the turns that
// stand it upright.
function readingOf(code) {
  return { text: code.text, turn: uprightTurnOf(code.orientation) };
}

async function readOne(data, width, height, options) {
  if (!located) throw new Error('二维码识别模块未就绪');
  const [found] = await readBarcodes({ data, width, height, colorSpace: 'srgb' }, options);
  return found && found.isValid && found.text ? found : null;
}

// { text, turn, where } from RGBA pixels (opaque), or null: `where` is
// 'corner' or 'page'. regions: where an upright page carries its code
// (fractions of the page), searched in order; whole: whether to search the
// whole page when none of them holds a code.
//
// The first region (where an upright invoice has its code) comes first, then
// the whole page any way up: a turned picture is read there at once, where
// the other regions (wider views of that corner, a ticket's place) cost it a
// failed search each. They follow when the page gives no invoice's code: a
// small code the whole page's view misses, or the invoice's beside another.
export async function findQrAnywhere(pixels, width, height, { regions = [], whole = true } = {}) {
  const inRegion = async (region) => {
    const rect = scanRegionRect(width, height, region);
    const found = await readOne(crop(pixels, width, height, rect), rect.w, rect.h, CORNER);
    return found ? { ...readingOf(found), where: 'corner' } : null;
  };
  const [first, ...others] = regions;
  const inCorner = first ? await inRegion(first) : null;
  if (inCorner) return inCorner;
  let onPage = null;
  if (whole) {
    const found = await readOne(pixels, width, height, WHOLE);
    onPage = found ? { ...readingOf(found), where: 'page' } : null;
    if (onPage && isInvoicePayload(onPage.text)) return onPage;
  }
  for (const region of others) {
    const found = await inRegion(region);
    if (found) return found;
  }
  return onPage;
}

function isInvoicePayload(text) {
  try {
    parseInvoiceQr(text);
    return true;
  } catch {
    return false;
  }
}

// The invoice's QR code on a drawn page (a PDF's or an OFD's, or a scan's),
// wherever it sits and whichever way up: { text, turn } or null. The corner
// where an invoice carries it first (a few milliseconds), then the whole page
// (ZXing reads one in about ten, where jsQR takes as many per region it
// tries, and a ticket's code is not in that corner). A page may carry other
// codes beside the invoice's (a shop's, a ticket office's): only when the
// first one read is not an invoice's are several read to pick from.
export async function findInvoiceQrOnPage(pixels, width, height, { corner = null } = {}) {
  if (!located) return null;
  const invoiceCode = (found) => found.find((one) => one.isValid && one.text && isInvoicePayload(one.text));
  if (corner) {
    const rect = scanRegionRect(width, height, corner);
    const found = await readOne(crop(pixels, width, height, rect), rect.w, rect.h, CORNER);
    if (found && isInvoicePayload(found.text)) return readingOf(found);
  }
  const image = { data: pixels, width, height, colorSpace: 'srgb' };
  const first = await readBarcodes(image, WHOLE);
  if (!first.length) return null;
  const code = invoiceCode(first) || invoiceCode(await readBarcodes(image, EVERY_ON_PAGE));
  return code ? readingOf(code) : null;
}

// The QR search of a drawn page, as scanPixelsForQr gives it ({ text },
// { error }, or null where a region is not opaque), with `turn` when ZXing
// found the code turned: ZXing first (the first region's corner, then the
// whole page), then jsQR's quickest pass over the regions, which has read
// codes ZXing passed over. jsQR's slower passes (half and full size, light
// codes) are what ZXing's own tries cover, and cost a page without a code
// half a second and a few hundred megabytes of short-lived memory.
// pageWidth/pageHeight: where the pixels are only the top-left part of the
// page (as scanPixelsForQr has them); the corner is then not read apart.
export async function scanDrawnPage(pixels, width, height, { decodeQr, regions, pageWidth = width, pageHeight = height }) {
  const whole = pageWidth === width && pageHeight === height;
  const corner = whole && regions && regions.length ? regions[0] : null;
  const found = await findInvoiceQrOnPage(pixels, width, height, { corner });
  if (found) return { text: found.text, turn: found.turn };
  return scanPixelsForQr(pixels, width, height, { decodeQr, regions, pageWidth, pageHeight, quick: true });
}
