// What the fuzz run feeds and what it runs: each target reads its input the
// way the page does (the OFD reader from package to drawing calls and the
// ticket data it attaches, the text-field reader from text runs to fields,
// the ticket reader from an XBRL file to a ticket) and says whether an error
// is a clear one (the reader's own, naming a cause or a bound) or a fault.
// Loaded both by the runner (inputs, kept files) and in its worker (running).
import { DOMParser } from '@xmldom/xmldom';
import { readOfd } from '../../src/ofd/document.js';
import { drawPage, loadAssets } from '../../src/ofd/draw.js';
import { invoiceDataOf } from '../../src/ofd/invoice-data.js';
import { OfdError } from '../../src/ofd/package.js';
import { pageCanvasSize } from '../../src/ofd/render.js';
import { crossCheck, invoiceFromText, readInvoiceTextFields } from '../../src/recognition/text-fields/index.js';
import { TEXT_LIMITS, TextLimitError } from '../../src/recognition/text-fields/lines.js';
import { attachedXmlFiles } from '../../src/ofd/attachments.js';
import { TicketDataError, readTicketXml, ticketFromEmbeddedXml } from '../../src/recognition/tickets.js';
import { invoiceFieldsOfXbrl } from '../../src/recognition/xbrl-invoice.js';
import { parseXml } from '../../src/ofd/xml.js';
import { decodeJbig2 } from '../../src/ofd/jbig2.js';
import { readGlyphOutlines } from '../../src/ofd/glyph-outlines.js';
import { PdfBoundError, boundedScale, checkPdfBytes } from '../../src/import/pdf-bounds.js';

// A 2D context that draws nothing: every call is taken and counted, so the
// drawing code runs over a page whatever it holds.
function drawingStub(width, height) {
  const state = { calls: 0 };
  const own = {
    canvas: { width, height },
    globalAlpha: 1,
    measureText: (text) => ({ width: String(text).length * 7 }),
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
  };
  const context = new Proxy(own, {
    get(target, key) {
      if (key in target) return target[key];
      return () => {
        state.calls += 1;
      };
    },
    set(target, key, value) {
      target[key] = value;
      return true;
    },
  });
  return { context, state };
}

async function runOfd(bytes) {
  const doc = readOfd(bytes, { DOMParser });
  const data = invoiceDataOf(doc);
  const ticket = ticketFromEmbeddedXml(attachedXmlFiles(doc), { DOMParser });
  // Images, fonts and seal pictures as far as a page without a canvas goes:
  // seals are parsed (and OFD seals read), images fail to decode.
  const assets = await loadAssets(doc, { fontSet: null });
  let calls = 0;
  try {
    for (const page of doc.pages) {
      const { width, height } = pageCanvasSize(page.box, 3);
      const { context, state } = drawingStub(width, height);
      drawPage(context, page, assets, width / page.box.w);
      calls += state.calls;
    }
  } finally {
    assets.dispose();
  }
  return `${doc.pages.length} pages, ${calls} drawing calls, data ${data ? (data.error ? 'refused' : 'read') : 'none'}, ticket ${ticket ? (ticket.error ? 'refused' : 'read') : 'none'}`;
}

const TEXT_FIELDS = ['title', 'invoiceType', 'invoiceCode', 'invoiceNumber', 'invoiceDate', 'invoiceDatePrinted', 'invoiceCheckCode',
  'totalText', 'netText', 'taxText', 'sellerName', 'sellerTaxId', 'buyerName', 'buyerTaxId'];
const AMOUNT_FIELDS = ['totalAmount', 'netAmount', 'taxAmount'];

function runTextFields(page) {
  const fields = readInvoiceTextFields(page);
  for (const key of TEXT_FIELDS) {
    if (typeof fields[key] !== 'string' || Array.from(fields[key]).length > TEXT_LIMITS.valueChars) throw new Error(`字段过长: ${key}`);
  }
  for (const key of AMOUNT_FIELDS) {
    if (fields[key] !== null && !Number.isFinite(fields[key])) throw new Error(`金额异常: ${key}: ${fields[key]}`);
  }
  crossCheck({ invoiceType: '10', invoiceNumber: '1', invoiceDate: '2024-01-01', invoiceAmount: 1 }, fields);
  try {
    invoiceFromText(fields);
  } catch (error) {
    if (!/^票面/.test(error.message)) throw error;
  }
  return `${fields.layout}, number ${fields.invoiceNumber.length} chars, total ${fields.totalAmount}`;
}

// A ticket's values stay within their bound, its amounts are numbers or
// nothing, its segments are few.
function runTicketXml(bytes) {
  const ticket = readTicketXml(new TextDecoder().decode(bytes), { name: 'rai_issuer_fuzz.xml', DOMParser });
  if (!ticket) return 'no ticket';
  for (const [key, value] of Object.entries(ticket)) {
    if (typeof value === 'string' && Array.from(value).length > 400) throw new Error(`字段过长: ${key}`);
    if (typeof value === 'number' && !Number.isFinite(value)) throw new Error(`金额异常: ${key}: ${value}`);
  }
  if (ticket.segments && ticket.segments.length > 16) throw new Error(`航段过多: ${ticket.segments.length}`);
  return `${ticket.kind} ${ticket.invoiceNumber.length} digits, total ${ticket.total}, ${ticket.segments ? ticket.segments.length : 0} segments`;
}

// The bounds a PDF is looked over against before pdf.js reads it: its
// header, its streams inflated and counted, its images' sizes, and the
// scale of each page box it names.
function runPdfBounds(bytes) {
  checkPdfBytes(bytes);
  const boxes = [...new TextDecoder('latin1').decode(bytes).matchAll(/\/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)/g)];
  for (const [, x0, y0, x1, y1] of boxes.slice(0, 100)) {
    const scale = boundedScale(Math.abs(x1 - x0), Math.abs(y1 - y0), 2);
    if (!(scale > 0 && scale <= 2)) throw new Error(`缩放异常: ${scale}`);
  }
  return `accepted, ${boxes.length} page boxes`;
}

// An inv instance's fields are short texts, its figures read as figures.
function runInvoiceXbrl(bytes) {
  const fields = invoiceFieldsOfXbrl(parseXml(new TextDecoder().decode(bytes), 'invoice_fuzz.xml', DOMParser));
  if (!fields) return 'no invoice';
  for (const [key, value] of Object.entries(fields)) {
    if (typeof value !== 'string' || Array.from(value).length > 400) throw new Error(`字段过长: ${key}`);
  }
  return `invoice ${fields.invoiceNumber.length} digits, type ${fields.invoiceType || 'none'}`;
}

// pdf.js's parser in the worker's own thread (a worker thread has no
// workers of its own to give it).
let pdfjsInThread = null;
async function pdfjsHere() {
  if (!pdfjsInThread) {
    globalThis.pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
    pdfjsInThread = await import('pdfjs-dist/legacy/build/pdf.mjs');
  }
  return pdfjsInThread;
}

// A decoded JBIG2 image is as large as its page says, every pixel set.
async function runJbig2(bytes) {
  const image = await decodeJbig2(bytes, { pdfjs: await pdfjsHere() });
  if (image.data.length !== image.width * image.height * 4) throw new Error(`像素数不符: ${image.data.length}`);
  return `${image.width}×${image.height}`;
}

// A font's first glyphs read as outlines of finite numbers.
function runFont(bytes) {
  const font = readGlyphOutlines(bytes);
  let commands = 0;
  for (let id = 0; id < Math.min(font.glyphCount, 64); id += 1) {
    for (const command of font.outline(id)) {
      if (command.slice(1).some((n) => !Number.isFinite(n))) throw new Error(`字形坐标异常: ${id}`);
      commands += 1;
    }
    if (!Number.isFinite(font.advance(id))) throw new Error(`字形宽度异常: ${id}`);
  }
  return `${font.glyphCount} glyphs, ${commands} commands`;
}

export const TARGETS = {
  font: {
    extension: 'ttf',
    run: runFont,
    isClear: (error) => error instanceof OfdError,
    encode: (bytes) => bytes,
    decode: (bytes) => new Uint8Array(bytes),
  },
  'invoice-xbrl': {
    extension: 'xml',
    run: runInvoiceXbrl,
    isClear: (error) => error instanceof OfdError || error instanceof TicketDataError,
    encode: (bytes) => bytes,
    decode: (bytes) => new Uint8Array(bytes),
  },
  jbig2: {
    extension: 'jb2',
    run: runJbig2,
    isClear: (error) => error instanceof OfdError,
    encode: (bytes) => bytes,
    decode: (bytes) => new Uint8Array(bytes),
  },
  'pdf-bounds': {
    extension: 'pdf',
    run: runPdfBounds,
    isClear: (error) => error instanceof PdfBoundError,
    encode: (bytes) => bytes,
    decode: (bytes) => new Uint8Array(bytes),
  },
  ofd: {
    extension: 'ofd',
    run: runOfd,
    isClear: (error) => error instanceof OfdError,
    encode: (bytes) => bytes,
    decode: (bytes) => new Uint8Array(bytes),
  },
  'ticket-xml': {
    extension: 'xml',
    run: runTicketXml,
    isClear: (error) => error instanceof OfdError || error instanceof TicketDataError,
    encode: (bytes) => bytes,
    decode: (bytes) => new Uint8Array(bytes),
  },
  'text-fields': {
    extension: 'json',
    run: runTextFields,
    isClear: (error) => error instanceof TextLimitError,
    // JSON, with the numbers it has no words for (NaN, ±Infinity) kept.
    encode: (page) => new TextEncoder().encode(JSON.stringify(page, (key, value) => (
      typeof value === 'number' && !Number.isFinite(value) ? { $number: String(value) } : value))),
    decode: (bytes) => JSON.parse(new TextDecoder().decode(bytes), (key, value) => (
      value && typeof value === 'object' && typeof value.$number === 'string' ? Number(value.$number) : value)),
  },
};
