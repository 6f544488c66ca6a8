// What every route that draws PDF pages shares, on the page's thread and in
// the image workers alike: how a document is opened, how a page is drawn and
// what is kept of the first page's text. Both routes must give the same
// pixels, so they take these from one place.

export const PDF_CMAP_URL = '/pdfjs/cmaps/';
export const PDF_STANDARD_FONT_URL = '/pdfjs/standard_fonts/';

// pdf.js leaves out (before decoding) an image with more pixels than this;
// the bounds check (pdf-bounds.js) refuses such a file first.
export const PDF_MAX_IMAGE_PIXELS = 80 * 1000 * 1000;

// getDocument's parameters for the bytes `data`; `extra` adds what a route
// needs beyond them (its pdf.js worker, or a worker's stand-in document).
export function pdfDocumentParams(data, extra = {}) {
  return {
    data,
    cMapUrl: PDF_CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: PDF_STANDARD_FONT_URL,
    // Real invoices name SimSun, KaiTi or STSong without embedding them.
    useSystemFonts: true,
    disableFontFace: false,
    maxImageSize: PDF_MAX_IMAGE_PIXELS,
    ...extra,
  };
}

// Canvas size of a page at `scale`: the canvas cuts fractions off, say so
// here so an OffscreenCanvas gets the same size.
export function pageCanvasSize(viewport) {
  return { width: Math.floor(viewport.width), height: Math.floor(viewport.height) };
}

// page.render's parameters.
export function pageRenderParams(pdfjs, context, canvas, viewport) {
  // Invoices carry their red seals as signature widgets, and some draw the
  // seal only there. ENABLE paints every viewable annotation's appearance
  // into the bitmap; ENABLE_FORMS would hand text and choice fields to an
  // HTML form layer that this page never builds, so their printed values
  // would be missing from the sheet.
  return { canvasContext: context, canvas, viewport, annotationMode: pdfjs.AnnotationMode.ENABLE };
}

// The first page's text layer, for the text-field reader (src/recognition/text-fields):
// the items it uses (PDF user space, points) and the page's viewport at
// scale 1, whose transform turns user space into top-down points. Read from
// the stream by hand: page.getTextContent iterates a ReadableStream with
// for-await, which WebKitGTK's streams do not offer. A page whose text cannot
// be read gives null (the QR code still works); the failure is logged.
// At most `maxItems` and one more are kept (the reader refuses a page with
// more; callers pass its TEXT_LIMITS.items). This file imports nothing: the
// tests run its source as it is.
export async function pageTextOf(page, fileName = '', maxItems = Infinity) {
  try {
    const reader = page.streamTextContent().getReader();
    const items = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (const { str, transform, width, height } of value.items) {
        if (typeof str === 'string') items.push({ str, transform, width, height });
      }
      // More text than the reader reads: the rest is not kept (the reader
      // refuses the page by the count it already has).
      if (items.length > maxItems) {
        await reader.cancel();
        break;
      }
    }
    const viewport = page.getViewport({ scale: 1 });
    return { items, width: viewport.width, height: viewport.height, transform: viewport.transform };
  } catch (error) {
    console.warn(`[票面文字读取失败] ${fileName}`, error instanceof Error ? error.message : String(error));
    return null;
  }
}

// Embedded XML files kept per document (a railway ticket or an air itinerary
// carries its XBRL instance so), and the size of each: an instance is a few
// kilobytes.
export const EMBEDDED_XML_MAX_FILES = 4;
export const EMBEDDED_XML_MAX_BYTES = 1024 * 1024;

// 'utf-16le' or 'utf-16be' where the bytes (after any byte order mark) read
// as UTF-16 white space, then "<" (looked for within the first 64
// characters): how XML in UTF-16 is known without its mark; else null.
export function utf16Order(bytes) {
  const space = (byte) => byte === 0x20 || byte === 0x09 || byte === 0x0a || byte === 0x0d;
  for (const [label, low] of [['utf-16le', 0], ['utf-16be', 1]]) {
    for (let at = 0; at + 1 < bytes.length && at < 128; at += 2) {
      const unit = bytes[at + low];
      if (bytes[at + 1 - low] !== 0) break;
      if (unit === 0x3c) return label;
      if (!space(unit)) break;
    }
  }
  return null;
}

// The first bytes of an XML document: "<" after any byte order mark and
// white space, in UTF-8 or in UTF-16 of either byte order.
function looksLikeXml(content) {
  if ((content[0] === 0xff && content[1] === 0xfe) || (content[0] === 0xfe && content[1] === 0xff)) return utf16Order(content.subarray(2)) !== null;
  if (utf16Order(content)) return true;
  let at = content[0] === 0xef && content[1] === 0xbb && content[2] === 0xbf ? 3 : 0;
  while (at < content.length && at < 64 && (content[at] === 0x20 || content[at] === 0x09 || content[at] === 0x0a || content[at] === 0x0d)) at += 1;
  return content[at] === 0x3c;
}

// The document's embedded XML files as [{ name, bytes }], for the ticket
// reader (src/recognition/tickets.js). pdf.js hands every embedded file over
// whole; only XML files within the bounds are kept. A file is known as XML by
// its name in its file entry (/F, /UF) or its key in the name tree (producers
// leave one or the other out, pdf.js then says "unnamed"), or else by its
// first bytes. A document whose attachments cannot be read gives none
// (logged): its QR code still works.
export async function embeddedXmlFiles(pdf, fileName = '') {
  try {
    const attachments = await pdf.getAttachments();
    const files = [];
    for (const [key, attachment] of Object.entries(attachments || {})) {
      const content = attachment?.content;
      if (!(content instanceof Uint8Array)) continue;
      const given = String(attachment?.filename ?? '');
      const names = [given, String(key ?? '').split('/').pop()].filter((name) => name && name !== 'unnamed');
      const name = names.find((candidate) => candidate.toLowerCase().endsWith('.xml')) ?? (looksLikeXml(content) ? names[0] ?? 'unnamed' : '');
      if (!name) continue;
      if (content.length > EMBEDDED_XML_MAX_BYTES) {
        console.warn(`[附件过大] ${fileName}`, `${name}: ${content.length}字节`);
        continue;
      }
      files.push({ name, bytes: content });
      if (files.length >= EMBEDDED_XML_MAX_FILES) break;
    }
    return files;
  } catch (error) {
    console.warn(`[附件读取失败] ${fileName}`, error instanceof Error ? error.message : String(error));
    return [];
  }
}

// A page without a text layer is a picture of a page (a scan): its QR code
// may be anywhere on it, the page turned any way, and its text is there only
// for OCR to read.
export function isPictureOnly(pageText) {
  return !!pageText && Array.isArray(pageText.items) && !pageText.items.some((item) => String(item.str).trim());
}
