// Invoice files generated for the import and queue browser tests: PDFs written
// with jsPDF, PNGs with pngjs, QR codes from the qrcode package, and a small
// hand-written PDF whose only red is a signature widget's appearance.

import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { jsPDF } from 'jspdf';
import { PNG } from 'pngjs';
import QRCode from 'qrcode';
import { dropFiles } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export function payloadOf({ type = '10', code = '044031900111', number, amount = '100.50', date = '20240131', check = '12345678901234567890' }) {
  return `01,${type},${code},${number},${amount},${date},${check}`;
}

function qrPngDataUrl(payload) {
  return QRCode.toDataURL(payload, { errorCorrectionLevel: 'M', margin: 2, scale: 8 });
}

// A PDF of the given page size (points) with a QR code drawn at `qr` on page
// `qrPage` (1-based) and some invoice-like lines and text on every page.
export async function qrInvoicePdf(payload, {
  width = 610,
  height = 394,
  qr = { x: 20, y: 15, size: 70 },
  pages = 1,
  qrPage = 1,
} = {}) {
  const doc = new jsPDF({ unit: 'pt', format: [width, height], orientation: width > height ? 'landscape' : 'portrait' });
  const image = await qrPngDataUrl(payload);
  for (let number = 1; number <= pages; number += 1) {
    if (number > 1) doc.addPage([width, height], width > height ? 'landscape' : 'portrait');
    doc.setDrawColor(150, 90, 40);
    doc.rect(20, height * 0.3, width - 40, height * 0.55);
    doc.setFontSize(14);
    doc.text(`Invoice test page ${number}`, width / 2, 40, { align: 'center' });
    if (number === qrPage) doc.addImage(image, 'PNG', qr.x, qr.y, qr.size, qr.size);
  }
  return Buffer.from(doc.output('arraybuffer')).toString('base64');
}

// A PNG of width × height whose background is fully transparent, with the QR
// code's dark modules opaque black at (offset, offset).
export function transparentQrPng(payload, { width = 900, height = 600, offset = 30, moduleSize = 6 } = {}) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = qr.modules.size;
  const png = new PNG({ width, height, colorType: 6 });
  png.data.fill(0);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const mx = Math.floor((x - offset) / moduleSize);
      const my = Math.floor((y - offset) / moduleSize);
      if (mx >= 0 && my >= 0 && mx < size && my < size && qr.modules.get(my, mx)) {
        png.data[(y * width + x) * 4 + 3] = 255;
      }
    }
  }
  return PNG.sync.write(png).toString('base64');
}

// Bytes that start like a PDF but hold no document.
export function damagedPdf() {
  return Buffer.from('%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R\nthis is not a PDF body\n').toString('base64');
}

// A one-page PDF whose page content is empty and whose only drawing is the
// appearance stream of a signature widget: a filled red disc, the way
// invoices carry their seals.
export function signatureSealPdf() {
  const appearance = '1 0 0 rg\n50 0 m 77.6 0 100 22.4 100 50 c 100 77.6 77.6 100 50 100 c 22.4 100 0 77.6 0 50 c 0 22.4 22.4 0 50 0 c f\n';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R /Annots [4 0 R] >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (seal) /F 132 /Rect [150 50 250 150] /P 3 0 R /AP << /N 5 0 R >> >>',
    `<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length ${appearance.length} >>\nstream\n${appearance}endstream`,
    '<< /Length 0 >>\nstream\n\nendstream',
  ];
  let body = '%PDF-1.7\n';
  const offsets = [];
  objects.forEach((object, index) => {
    offsets.push(body.length);
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xrefAt = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`;
  return Buffer.from(body, 'latin1').toString('base64');
}

export function fileRecord(name, content, mimeType) {
  return mimeType === undefined ? { name, content } : { name, mimeType, content };
}

// Bridge double: LoadInvoiceFiles answers with the records stored under the
// dropped paths in window.__testData.files (a missing path gives nothing).
export const loadFromTestData = '(paths) => paths.flatMap((path) => window.__testData.files[path] ? [window.__testData.files[path]] : [])';

export async function dropAndWait(page, paths) {
  await dropFiles(page, paths);
  await waitForIdle(page);
}

// Waits until no batch runs and no row says "处理中".
export async function waitForIdle(page) {
  await page.waitForFunction(() => {
    const line = document.getElementById('upload-sub');
    if (!line || line.classList.contains('busy')) return false;
    return [...document.querySelectorAll('#queue .queue-cell.status')].every((cell) => cell.textContent !== '处理中');
  }, null, { timeout: 120000, polling: 100 });
}

// The rows as the user reads them.
export function readRows(page) {
  return page.$$eval('#queue .queue-item', (rows) => rows.map((row) => {
    const cell = (name) => row.querySelector(`.queue-cell.${name}`)?.textContent ?? null;
    return {
      id: row.dataset.fileId,
      className: row.className,
      name: cell('name'),
      type: cell('type'),
      number: cell('number'),
      date: cell('date'),
      amount: cell('amount'),
      status: cell('status'),
      error: row.querySelector('.error-line')?.textContent ?? null,
    };
  }));
}

// Records every text the drop zone's status line shows, in order.
export const recordUploadLine = () => {
  window.__uploadLines = [];
  document.addEventListener('DOMContentLoaded', () => {
    const line = document.getElementById('upload-sub');
    const note = () => {
      const text = line.textContent;
      if (window.__uploadLines[window.__uploadLines.length - 1] !== text) window.__uploadLines.push(text);
    };
    note();
    new MutationObserver(note).observe(line, { childList: true, characterData: true, subtree: true });
  });
};

// Counts object URLs made and revoked, with their sources, to follow page
// image ownership from the test.
export const recordObjectUrls = () => {
  window.__objectUrls = { created: [], revoked: [] };
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    window.__objectUrls.created.push(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.__objectUrls.revoked.push(url);
    revoke(url);
  };
};

const REAL_INVOICES = resolve(here, '..', '..', '..', '..', 'shared', 'fixtures', 'real-invoices');

// The shared real invoices, or null when this checkout does not have them.
export function realInvoices() {
  const payloadFile = join(REAL_INVOICES, 'qr-payloads.json');
  if (!existsSync(payloadFile)) return null;
  const payloads = JSON.parse(readFileSync(payloadFile, 'utf8'));
  const names = readdirSync(REAL_INVOICES).filter((name) => name.toLowerCase().endsWith('.pdf')).sort();
  return {
    dir: REAL_INVOICES,
    payloads,
    files: Object.fromEntries(names.map((name) => [name, fileRecord(name, readFileSync(join(REAL_INVOICES, name)).toString('base64'), 'application/pdf')])),
  };
}

// A white PNG page with the invoice QR code in its top-left corner.
export function qrInvoicePng(payload, { width = 900, height = 560, offset = 24, moduleSize = 5 } = {}) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = qr.modules.size;
  const png = new PNG({ width, height, colorType: 2 });
  png.data.fill(255);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const mx = Math.floor((x - offset) / moduleSize);
      const my = Math.floor((y - offset) / moduleSize);
      if (mx >= 0 && my >= 0 && mx < size && my < size && qr.modules.get(my, mx)) {
        const i = (y * width + x) * 4;
        png.data[i] = 0;
        png.data[i + 1] = 0;
        png.data[i + 2] = 0;
      }
    }
  }
  return PNG.sync.write(png, { colorType: 2 }).toString('base64');
}
