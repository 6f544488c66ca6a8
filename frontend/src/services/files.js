// Import of invoice files: the host's dialog and dropped paths, page rendering
// and QR recognition, one file after another.
import { base64ToBytes, errorText, loadImage, mimeTypeFromName } from '../utils.js';
import { pageErrorText } from '../causes.js';
import { findQrTextIn, invoiceFromQrText, scanInvoiceQr } from '../recognition/qr.js';
import { preparePdfRoute, renderImagePage, renderPdfPages } from '../import/render-pages.js';
import { readTextOnHost, straightenOnHost } from '../import/photo-pages.js';
import { checkImageFile } from '../import/image-bounds.js';
import { RefusedFile, fetchSourceBytes } from '../import/source-fetch.js';
import { renderOfdPages } from '../ofd/render.js';
import { renderXmlInvoicePages } from '../import/xml-invoice-page.js';
import { IMAGE_FILE_TIMEOUT_MS, OFD_FILE_TIMEOUT_MS, fileTimeoutMs, renderWithinTime } from '../import/time-bound.js';
import { readingFromData } from '../recognition/carried-data.js';
import { joinTwins, twinFor } from '../recognition/twins.js';
import { imageWorkersOf, workersForBatch } from '../import/image-workers.js';
import { recognizeFromText, textFieldDefaults } from '../recognition/text-fields/entry.js';
import { applyTicketData, ticketDefaults, ticketFromEmbeddedXml } from '../recognition/tickets.js';
import { SOURCE_TEXT } from '../recognition/text-fields/index.js';
import { isPictureOnly } from '../import/pdf-pages.js';
import { afterNextUpdate } from '../frame-writes.js';
import { applyKeptFields, takesKeptFields } from '../session-record.js';
import { A4_POINTS } from '../sheets/sheet-plan.js';

const NO_VALID_FILES = '未检测到有效发票文件，请重新上传！';
const REPEATED_NOTICE_MS = 5000;
// Why a file was not taken, where the page itself finds it.
const EMPTY_FILE = '空文件';
const UNSUPPORTED_TYPE = '不支持的文件类型';
// Skipped files named in the notice's line; the rest under 展开.
const SKIPPED_NAMED = 5;

// Hex SHA-256 of a file's bytes; empty where the page has no digest (a
// context without SubtleCrypto), which makes every file fresh.
export async function contentHashOf(blob) {
  if (!globalThis.crypto || !globalThis.crypto.subtle) return '';
  const digest = await globalThis.crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}
// Performance measures of the host's work on pictures (the latest of each
// is kept), for benchmarks that observe them.
export const STRAIGHTEN_MEASURE = '照片矫正';
export const OCR_MEASURE = '文字识别';

function measured(name, started) {
  performance.clearMeasures(name);
  performance.measure(name, { start: started, end: performance.now() });
}
// recognitionSource of an invoice read from the text OCR found on its picture.
export const SOURCE_OCR = 'ocr';
const SUPPORTED_EXTENSIONS = ['.pdf', '.ofd', '.xml', '.png', '.jpg', '.jpeg'];
// A file this large (a long scan) is read while no other is.
const LARGE_FILE_BYTES = 32 * 1024 * 1024;
const isLargeFile = (entry) => Boolean(entry.file && entry.file.size > LARGE_FILE_BYTES);
const DECODE_SLICE_MS = 30;
const PREPARE_AFTER_CLEAR_MS = 300;
// Rows added to the queue per rendering update.
const ROWS_PER_TURN = 50;
// Files fetched from the host's source route at once.
const SOURCE_FETCHES = 4;

export function isSupportedFileName(name) {
  const lower = String(name ?? '').toLowerCase();
  return SUPPORTED_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

export function fileKindOf(name) {
  const lower = String(name ?? '').toLowerCase();
  if (lower.endsWith('.pdf')) return 'pdf';
  if (lower.endsWith('.xml')) return 'xml';
  if (lower.endsWith('.zip')) return 'zip';
  return lower.endsWith('.ofd') ? 'ofd' : 'image';
}

export function createFilesService(ctx) {
  const { state, constants } = ctx;
  const services = () => ctx.services;
  // Bumped by clearFiles: a batch started before the last clear has nothing
  // left to show and stops at its next step.
  let generation = 0;
  // Batches running that will sort the list when they end (a restore in its
  // kept order does not).
  let sortingBatches = 0;

  const revokePages = (pages) => services().preview.revokePageSources(pages);

  // The id by which the host knows the file it read (a sheet plan may name
  // the file by it instead of sending its bytes back).
  const sourceIds = new WeakMap();
  // A restored list's fields, by file and then by entry: the entry takes
  // them in place of recognising its file again (see takesKeptFields).
  const keptFieldsOfFile = new WeakMap();
  const restoredFields = new WeakMap();

  // The File of a host record, with the id the host knows it by.
  function fileOf(record, bytes) {
    const type = record.mimeType ? record.mimeType : mimeTypeFromName(record.name);
    const file = new File([bytes], record.name, { type });
    if (typeof record.sourceId === 'string' && record.sourceId) sourceIds.set(file, record.sourceId);
    // The host's digest of the bytes it serves, where it gives one.
    if (typeof record.sha256 === 'string' && /^[0-9a-f]{64}$/.test(record.sha256)) contentHashes.set(file, record.sha256);
    return file;
  }

  // Decoding the host's base64 takes a while for hundreds of files: the
  // page's thread is let go between slices of it.
  async function toInvoiceFiles(records) {
    const list = Array.isArray(records) ? records : [];
    const files = [];
    let sliceStart = performance.now();
    for (const record of list) {
      if (performance.now() - sliceStart > DECODE_SLICE_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        sliceStart = performance.now();
      }
      if (isHostFailure(record)) files.push(unreadFileOf(record, record.error));
      else if (record && record.name && record.content) files.push(fileOf(record, base64ToBytes(record.content)));
    }
    return files;
  }

  // Records without content (from a host with the source route): each
  // file's bytes are fetched by its id, off the page's thread, a few at a
  // time. A file that cannot be fetched becomes a failed row that says why
  // (the route answers the host's reason), and the rest import; an empty
  // file is skipped, as the host's base64 answer leaves it out. Gives the
  // records fetched and, at the same index, the file of each (null for an
  // empty one).
  async function fetchSourceFiles(records) {
    const list = (Array.isArray(records) ? records : []).filter(
      (record) => isHostFailure(record) || (record && record.name && typeof record.sourceId === 'string' && record.sourceId),
    );
    const files = new Array(list.length);
    let next = 0;
    const fetchNext = async () => {
      while (next < list.length) {
        const index = next;
        next += 1;
        const record = list[index];
        if (isHostFailure(record)) {
          files[index] = unreadFileOf(record, record.error);
          continue;
        }
        try {
          const bytes = await fetchSourceBytes(`/sources/${encodeURIComponent(record.sourceId)}`, { pdf: fileKindOf(record.name) === 'pdf' });
          files[index] = bytes.size > 0 ? fileOf(record, bytes) : null;
        } catch (error) {
          files[index] = unreadFileOf(record, error instanceof RefusedFile ? error.message : `读取文件失败: ${pageErrorText(error)}`);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(SOURCE_FETCHES, list.length) }, fetchNext));
    return { list, files };
  }

  // A record of a file the host could not read itself (a damaged bundle, an
  // entry of one too large): it has no content or id, only the reason.
  const isHostFailure = (record) => Boolean(record && record.name && typeof record.error === 'string' && record.error);

  // A file the host listed but the page could not get: it still gets its
  // row, failed, with the reason.
  function unreadFileOf(record, reason) {
    const unread = { name: String(record.name), readError: reason };
    // A PDF over its limit that can be read page by page: where to ask for
    // it again when the user imports it anyway.
    if (record.tooLarge && typeof record.tooLarge.path === 'string' && record.tooLarge.path) unread.anywayPath = record.tooLarge.path;
    if (typeof record.sourceId === 'string' && record.sourceId) sourceIds.set(unread, record.sourceId);
    return unread;
  }

  // The entry of a fetched File, or of an unread file ({ name, readError }).
  function createEntry(file) {
    const unread = typeof file.readError === 'string';
    const entry = {
      localFileId: crypto.randomUUID(),
      name: file.name,
      file: unread ? null : file,
      sourceId: sourceIds.get(file) || '',
      // See unreadFileOf: '' for any row but a too large PDF's.
      anywayPath: unread && typeof file.anywayPath === 'string' ? file.anywayPath : '',
      ext: fileKindOf(file.name),
      previewStatus: 'pending',
      pages: [],
      previewError: '',
      // What the rendering left out of the file ("页数过多，只取前 50 页").
      pageNote: '',
      recognitionStatus: 'pending',
      recognitionError: '',
      // 'data' when the fields came from the file's own invoice data (OFD),
      // 'xml' from a fully digital invoice's XML, 'qr' when from the QR code,
      // 'text' when from the printed text; empty until recognised.
      recognitionSource: '',
      // The SHA-256 of the file's bytes: the same file dropped again is
      // known by it.
      contentHash: contentHashes.get(file) || '',
      // The OCR pass over a picture whose QR code could not be read: ''
      // (none is due), 'waiting' (after the batch's QR pass), 'reading',
      // then 'done' or 'failed' (the host's cause in `textReadError`).
      textRead: '',
      textReadError: '',
      // A photo of paper on a desk: the sheet's corners the host found on it
      // (its page is shown straightened), and whether the row asks for the
      // photo as it was taken instead. The pages not shown wait in
      // `alternatePages` once made.
      paper: null,
      showOriginal: false,
      alternatePages: [],
      invoiceType: '',
      invoiceCode: '',
      invoiceNumber: '',
      invoiceAmount: null,
      invoiceDate: '',
      invoiceCheckCode: '',
      ...textFieldDefaults(),
      ...ticketDefaults(),
    };
    // Why the file could not be read: its rendering fails with it, and the
    // kept list keeps it for a row the host has no id for.
    if (unread) entry.readError = file.readError;
    const kept = keptFieldsOfFile.get(file);
    if (kept) {
      restoredFields.set(entry, kept);
      // The same identity as before the restart, unless the list already
      // holds it (the same list restored twice).
      const id = kept.localFileId;
      if (typeof id === 'string' && id && !state.files.some((item) => item.localFileId === id)) entry.localFileId = id;
    }
    return entry;
  }

  // The QR search of the first page runs where its PNG is written, on the
  // same pixels (in an image worker, or on the canvas here), which spares
  // decoding that PNG again. The outcome waits on the entry for its
  // recognition step.
  const firstPageScans = new WeakMap();
  // The first page's text layer, kept likewise for the recognition step.
  const firstPageTexts = new WeakMap();
  // The invoice data an OFD package or an XML invoice carries, waiting
  // likewise.
  const carriedData = new WeakMap();
  // The XML files a PDF embeds or an OFD attaches (a ticket's data), likewise.
  const embeddedFiles = new WeakMap();


  function scanCanvas(canvas) {
    try {
      return { text: findQrTextIn(canvas, { decodeQr: ctx.deps.getQrScanner(), regions: constants.QR_SCAN_REGIONS }) };
    } catch (error) {
      return { error: errorText(error) };
    }
  }

  // Whether the host writes and prints the invoices' own pages and pictures
  // (the page's images then only feed the preview).
  const hostWritesOutputs = () => Boolean(ctx.apis.SaveMergedPdf && ctx.apis.PrintMergedSheets);

  // The scale a PDF's page images are drawn at: only as sharp as the preview
  // can show them where the host writes and prints the invoices' own pages,
  // else as sharp as the outputs made from the images need.
  function pdfPageImageScale() {
    if (!hostWritesOutputs()) return constants.PDF_RENDER_SCALE;
    const ratio = Number(window.devicePixelRatio) > 0 ? Number(window.devicePixelRatio) : 1;
    return Math.min(constants.PDF_RENDER_SCALE, constants.PDF_PREVIEW_SCALE * Math.max(1, ratio));
  }

  // The longest edge a straightened photo's page image needs: as sharp as
  // the preview can show an A4 page where the host writes and prints the
  // photos themselves (straightened again from the file), else as sharp as
  // the host makes it (0). A 12-Mpx photo's page at its own size costs the
  // host and the workers a second more to make, turn and write.
  function photoPageEdge() {
    if (!hostWritesOutputs()) return 0;
    return Math.round(A4_POINTS.height * pdfPageImageScale());
  }

  // Rendering, on the page's thread. Resolves once the pages are drawn, with
  // { finishing }: the promise of { pages, scan } or { error }, settled when
  // their PNGs are written.
  // `later`: for a PDF, what its pages after the first turn wait for (the
  // rest of its batch).
  async function startRendering(entry, { later } = {}) {
    entry.previewError = '';
    firstPageScans.delete(entry);
    firstPageTexts.delete(entry);
    carriedData.delete(entry);
    embeddedFiles.delete(entry);
    entry.pageNote = '';
    if (typeof entry.readError === 'string') return { finishing: Promise.resolve({ error: new Error(entry.readError) }) };
    const options = { workers: imageWorkersOf(ctx.deps), scanRegions: constants.QR_SCAN_REGIONS, scanCanvas };
    try {
      let staged;
      if (entry.ext === 'pdf') {
        staged = await renderPdfPages(entry.file, {
          pdfjs: ctx.deps.getPdfJs(),
          scale: pdfPageImageScale(),
          qrScale: constants.PDF_RENDER_SCALE,
          revokePageSources: revokePages,
          later,
          ...options,
        });
      } else if (entry.ext === 'ofd') {
        staged = await renderWithinTime(() => renderOfdPages(entry.file, {
          scale: constants.PDF_RENDER_SCALE, revokePageSources: revokePages, pdfjs: ctx.deps.getPdfJs(), ...options,
        }), fileTimeoutMs(OFD_FILE_TIMEOUT_MS, entry.file.size), revokePages);
      } else if (entry.ext === 'xml') {
        staged = await renderXmlInvoicePages(entry.file, { scale: pdfPageImageScale(), fullScale: constants.PDF_RENDER_SCALE, ...options });
      } else {
        staged = await renderWithinTime(() => ({ done: renderPhotoPage(entry, options) }),
          fileTimeoutMs(IMAGE_FILE_TIMEOUT_MS, entry.file.size), revokePages);
      }
      return { finishing: staged.done.catch((error) => ({ error })) };
    } catch (error) {
      return { finishing: Promise.resolve({ error }) };
    }
  }

  // An image file's page: a photo of paper on a desk straightened by the
  // host first (where it offers that), then made upright with its QR code
  // searched. Settles like a rendering's `done`.
  async function renderPhotoPage(entry, options) {
    // Neither the host nor the engine decodes a picture too large for either.
    await checkImageFile(entry.file);
    let straightened = null;
    const started = performance.now();
    try {
      straightened = await straightenOnHost(ctx.apis, entry.file, entry.sourceId, { pageEdge: photoPageEdge() });
    } catch (error) {
      // The photo is then shown as it was taken.
      console.warn(`[照片矫正失败] ${entry.name}`, errorText(error));
    }
    if (ctx.apis.StraightenInvoiceImage) measured(STRAIGHTEN_MEASURE, started);
    const file = straightened ? straightened.blob : entry.file;
    const staged = await renderImagePage(file, {
      maxEdge: constants.IMAGE_MAX_EDGE,
      devicePixelRatio: window.devicePixelRatio,
      ...options,
    });
    const done = await staged.done;
    entry.paper = straightened ? straightened.paper : null;
    return done;
  }

  function settleRendering(entry, outcome) {
    if (outcome.error) {
      entry.previewStatus = 'failed';
      entry.pages = [];
      entry.previewError = pageErrorText(outcome.error);
      console.warn(`[预览生成失败] ${entry.name}`, entry.previewError);
      return;
    }
    entry.pages = outcome.pages;
    entry.previewStatus = 'ready';
    if (outcome.scan) firstPageScans.set(entry, outcome.scan);
    if (outcome.invoiceData) carriedData.set(entry, outcome.invoiceData);
    if (outcome.xmlInvoice) carriedData.set(entry, xmlData(outcome.xmlInvoice));
    if (outcome.firstPageText) firstPageTexts.set(entry, outcome.firstPageText);
    if (outcome.embeddedXml && outcome.embeddedXml.length) embeddedFiles.set(entry, outcome.embeddedXml);
    entry.pageNote = outcome.note || '';
  }

  async function readInvoiceQr(entry) {
    const early = firstPageScans.get(entry);
    firstPageScans.delete(entry);
    if (!early) {
      return scanInvoiceQr(entry.pages[0]?.src || '', {
        decodeQr: ctx.deps.getQrScanner(),
        loadImage,
        regions: constants.QR_SCAN_REGIONS,
      });
    }
    if (early.error) throw new Error(early.error);
    return invoiceFromQrText(early.text);
  }

  // An XML invoice's reading in the shape of an OFD's carried data.
  function xmlData(invoice) {
    return {
      ...invoice,
      sellerName: invoice.seller.name,
      sellerTaxId: invoice.seller.taxId,
      buyerName: invoice.buyer.name,
      buyerTaxId: invoice.buyer.taxId,
      fromXml: true,
    };
  }

  // The file's own invoice data when it has usable data (checked against the
  // page's QR code when that was read too), else the QR code.
  async function readInvoice(entry) {
    const data = carriedData.get(entry);
    carriedData.delete(entry);
    if (data && !data.error) {
      const early = firstPageScans.get(entry);
      firstPageScans.delete(entry);
      let qr = null;
      if (early && early.text) {
        try {
          qr = invoiceFromQrText(early.text);
        } catch (error) {
          console.warn(`[二维码识别失败] ${entry.name}`, errorText(error));
        }
      }
      const reading = readingFromData(data, qr);
      return { ...reading.fields, text: data.text, carried: reading.printed, warning: reading.warning, source: data.fromXml ? 'xml' : 'data' };
    }
    if (data) console.warn(`[发票数据识别失败] ${entry.name}`, data.error);
    return { ...(await readInvoiceQr(entry)), source: 'qr' };
  }

  async function recognizeEntry(entry) {
    const kept = restoredFields.get(entry);
    restoredFields.delete(entry);
    if (takesKeptFields(entry, kept)) {
      firstPageScans.delete(entry);
      firstPageTexts.delete(entry);
      carriedData.delete(entry);
      embeddedFiles.delete(entry);
      applyKeptFields(entry, kept);
      state.isRecognizing = state.files.some((item) => item.recognitionStatus === 'recognizing');
      return;
    }
    entry.recognitionStatus = 'recognizing';
    entry.recognitionError = '';
    state.isRecognizing = true;
    // 'data', 'xml' or 'qr' once the six fields are read; the text step then
    // checks them, or reads them itself when they could not be. `carried`:
    // the figures and parties the data gave; `warning`: where the data and
    // the page's QR code disagree.
    let readSource = '';
    let carried = null;
    let warning = '';
    try {
      const result = await readInvoice(entry);
      entry.invoiceType = result.invoiceType;
      entry.invoiceCode = result.invoiceCode;
      entry.invoiceDate = result.invoiceDate;
      entry.invoiceNumber = result.invoiceNumber;
      entry.invoiceAmount = result.invoiceAmount;
      entry.invoiceCheckCode = result.invoiceCheckCode;
      readSource = result.source;
      carried = result.carried || null;
      warning = result.warning || '';
      if (result.source !== 'qr') console.log(`[发票数据识别成功] ${entry.name}`, result.text);
      else console.log(`[二维码识别成功] ${entry.name}`, result.text);
    } catch (error) {
      entry.invoiceType = '';
      entry.invoiceCode = '';
      entry.invoiceDate = '';
      entry.invoiceNumber = '';
      entry.invoiceAmount = null;
      entry.invoiceCheckCode = '';
      entry.recognitionError = errorText(error);
      console.warn(`[二维码识别失败] ${entry.name}`, entry.recognitionError);
    }
    const pageText = firstPageTexts.get(entry);
    firstPageTexts.delete(entry);
    recognizeFromText(entry, entry.previewStatus === 'ready' ? pageText : null, readSource, { carried, warning });
    const embedded = embeddedFiles.get(entry);
    embeddedFiles.delete(entry);
    applyTicketData(entry, ticketFromEmbeddedXml(embedded));
    const recognized = entry.invoiceDate !== '' || entry.invoiceNumber !== '' || entry.invoiceAmount != null;
    entry.recognitionStatus = recognized ? 'ready' : 'unrecognized';
    // A picture of a page (an image file, a PDF page without text) whose QR
    // code could not be read is read by OCR once the batch's QR pass is done.
    if (!recognized && entry.previewStatus === 'ready' && entry.pages.length > 0
      && (entry.ext === 'image' || (entry.ext === 'pdf' && isPictureOnly(pageText)))) {
      awaitingText.add(entry);
      entry.textRead = 'waiting';
    }
    state.isRecognizing = state.files.some((item) => item.recognitionStatus === 'recognizing');
  }

  // The entries whose printed text is still to be read (see above).
  const awaitingText = new WeakSet();

  // An entry's page as the host reads it: an image file by its id (or
  // bytes), straightened and turned as its page image shows it; a drawn page
  // as its page image, upright already.
  function textSourceOf(entry) {
    const page = entry.pages[0];
    if (entry.ext === 'image') {
      const shownStraight = entry.paper && !entry.showOriginal;
      return { blob: entry.file, options: { sourceId: entry.sourceId, paper: shownStraight ? entry.paper : null, turn: page.turn || 0 } };
    }
    return { blob: page.blob, options: {} };
  }

  // A page the text showed to lie turned is drawn upright, and its file's
  // page or picture turned likewise in the outputs.
  async function turnPageImage(entry, turned) {
    const page = entry.pages[0];
    const workers = imageWorkersOf(ctx.deps);
    if (!workers || !workers.available) return;
    const asJpeg = page.blob && page.blob.type === 'image/jpeg';
    const blob = await workers.run({ kind: 'turn', blob: page.blob, turn: turned, asJpeg });
    if (!isQueued(entry) || entry.pages[0] !== page) return;
    const record = { src: URL.createObjectURL(blob), ownsSrc: true, blob, turn: ((page.turn || 0) + turned) % 4 };
    entry.pages = [record, ...entry.pages.slice(1)];
    revokePages([page]);
  }

  async function readTextOf(entry) {
    const { blob, options } = textSourceOf(entry);
    let read = null;
    const started = performance.now();
    entry.textRead = 'reading';
    try {
      // Nothing told how the page stands: no QR code was read.
      read = await readTextOnHost(ctx.apis, blob, { ...options, findTurn: true });
    } catch (error) {
      entry.textRead = 'failed';
      entry.textReadError = errorText(error);
      console.warn(`[文字识别失败] ${entry.name}`, entry.textReadError);
      return;
    } finally {
      measured(OCR_MEASURE, started);
    }
    entry.textRead = 'done';
    if (!read || !read.pageText || !isQueued(entry)) return;
    if (read.turned) {
      try {
        await turnPageImage(entry, read.turned);
      } catch (error) {
        console.warn(`[页面旋转失败] ${entry.name}`, errorText(error));
      }
    }
    const { pageText } = read;
    recognizeFromText(entry, pageText, '');
    if (entry.recognitionSource === SOURCE_TEXT) {
      entry.recognitionSource = SOURCE_OCR;
      entry.recognitionStatus = 'ready';
    }
  }

  // OCR of the batch's pictures left unrecognised by their QR codes: at most
  // one page per core at a time (the host's own count), in queue order; a
  // clear stops it, and rows removed meanwhile are skipped.
  async function readTextOfBatch(entries, batchGeneration) {
    const waiting = entries.filter((entry) => awaitingText.has(entry));
    for (const entry of waiting) awaitingText.delete(entry);
    if (waiting.length === 0) return;
    if (typeof ctx.apis.ReadInvoicePageText !== 'function') {
      for (const entry of waiting) entry.textRead = '';
      return;
    }
    // Busy from here on, before the core count is asked: between the QR pass
    // and the first page read, no row may look finished.
    for (const entry of waiting) entry.recognitionStatus = 'recognizing';
    state.isRecognizing = true;
    services().queue.renderBatchProgress();
    let cores = 1;
    try {
      cores = ctx.apis.GetProcessorCount ? Number(await ctx.apis.GetProcessorCount()) || 1 : navigator.hardwareConcurrency || 1;
    } catch {
      cores = 1;
    }
    let next = 0;
    const reader = async () => {
      while (next < waiting.length && generation === batchGeneration) {
        const entry = waiting[next];
        next += 1;
        if (!isQueued(entry)) {
          entry.textRead = '';
          continue;
        }
        await readTextOf(entry);
        if (entry.recognitionStatus === 'recognizing') entry.recognitionStatus = 'unrecognized';
        if (generation === batchGeneration) services().queue.renderBatchProgress();
      }
    };
    await Promise.all(Array.from({ length: Math.max(1, Math.min(cores, waiting.length)) }, reader));
    for (const entry of waiting) if (entry.recognitionStatus === 'recognizing') entry.recognitionStatus = 'unrecognized';
    state.isRecognizing = state.files.some((item) => item.recognitionStatus === 'recognizing');
  }

  const isQueued = (entry) => state.files.includes(entry);

  // Files of one batch (a bundle, a folder, one drop) in different formats
  // with the same number are one invoice: the newly recognised entry joins
  // the row of its twin, which stays where the earlier of the two stood.
  function joinTwinOf(entry, batch) {
    if (!isQueued(entry)) return;
    const partner = twinFor(entry, batch.filter((other) => other !== entry && isQueued(other)));
    if (!partner) return;
    const { kept, dropped } = joinTwins(partner, entry);
    // Neither of the two stands before `at`: it is the same place once both
    // are taken out.
    const at = Math.min(state.files.indexOf(partner), state.files.indexOf(entry));
    const files = state.files.filter((item) => item !== dropped && item !== kept);
    files.splice(at, 0, kept);
    state.files = files;
    revokePages(dropped.pages);
    dropped.pages = [];
    console.log(`[同票文件合并] ${kept.name}`, dropped.name);
  }

  // Takes an entry's pages when they are written, recognises it and counts it
  // done. False when a clear ended the batch meanwhile.
  async function completeEntry({ entry, started }, batchGeneration, batch) {
    if (started) {
      settleRendering(entry, await started.finishing);
      if (isQueued(entry)) {
        await recognizeEntry(entry);
        joinTwinOf(entry, batch);
        // Checked after the list has the row, on the host's threads: the
        // row that holds this file now (its own, or the one it was joined to).
        ctx.services.signatures?.schedule(state.files.find((row) => row === entry
          || (row.twins || []).some((twin) => twin.sourceId && twin.sourceId === entry.sourceId)));
      } else {
        // Deleted (or cleared) while rendering: the queue already let go of
        // the entry, so the pages made meanwhile are ours to give back.
        revokePages(entry.pages);
        entry.pages = [];
        firstPageScans.delete(entry);
        firstPageTexts.delete(entry);
        carriedData.delete(entry);
        embeddedFiles.delete(entry);
        restoredFields.delete(entry);
      }
    }
    if (generation !== batchGeneration) return false;
    state.uploadDone += 1;
    services().queue.renderBatchProgress();
    // Its fields are in: the kept list follows.
    services().session.noteListChanged();
    return true;
  }

  // The files of `files` whose bytes no entry of the list holds, nor an
  // earlier file of `files` (the same file dropped again, a folder and a ZIP
  // of copies): a file's identity is its SHA-256, whatever its path or
  // name. An unread file is always fresh (its row says why).
  async function withoutFilesListed(files) {
    const known = new Set(state.files.map((entry) => entry.contentHash).filter(Boolean));
    const fresh = [];
    let repeated = 0;
    for (const file of files) {
      if (typeof file.readError === 'string' || !(file instanceof Blob)) {
        fresh.push(file);
        continue;
      }
      const hash = contentHashes.get(file) || await contentHashOf(file);
      if (hash && known.has(hash)) {
        repeated += 1;
        continue;
      }
      if (hash) {
        known.add(hash);
        contentHashes.set(file, hash);
      }
      fresh.push(file);
    }
    return { fresh, repeated };
  }
  const contentHashes = new WeakMap();

  // `keepOrder`: the batch is a restored list in its kept order, which the
  // end of the batch leaves as it is instead of sorting.
  async function addInvoiceFiles(files, { keepOrder = false, restored = false } = {}) {
    // A file the page could not get (or the host could not read: a damaged
    // bundle) has its failed row whatever its name; a file whose bytes the
    // list (or this batch) holds already gets none.
    const taken = files.filter((file) => isSupportedFileName(file.name) || typeof file.readError === 'string');
    const { fresh, repeated } = await withoutFilesListed(taken);
    if (repeated > 0) services().notice.info(`${repeated} 个文件已在列表中，未重复添加`, REPEATED_NOTICE_MS);
    const entries = fresh.map(createEntry);
    const batchGeneration = generation;
    if (!keepOrder) sortingBatches += 1;
    state.isUploading = entries.length > 0;
    state.uploadTotal = entries.length;
    state.uploadDone = 0;
    // The rows join the queue fifty per rendering update, and the window gets
    // to paint them before the first file is started: building and laying out
    // hundreds of rows at once would hold the thread for half a second.
    let at = 0;
    do {
      state.files = [...state.files, ...entries.slice(at, at + ROWS_PER_TURN)];
      at += ROWS_PER_TURN;
      services().queue.renderQueue();
      services().queue.renderUploadState();
      services().queue.renderToolbarState();
      services().session.noteListChanged();
      await afterNextUpdate();
    } while (at < entries.length && generation === batchGeneration);

    // One lane per image worker in use and one more: each takes the next
    // entry, starts it and completes it when its own work is done, so a row
    // never waits for a slower file before it (a long or slow PDF holds one
    // lane). At most `ahead` + 1 entries are in flight (two drawn here where
    // no worker draws).
    const workers = imageWorkersOf(ctx.deps);
    // The pool is sized by the batch too, not only by the cores: a few files
    // gain nothing from six workers but their heaps.
    const ahead = workers && workers.useAtMost ? workers.useAtMost(workersForBatch(entries.length, workers.size, state.files.length)) : (workers ? workers.size : 1);
    let next = 0;
    let running = 0;
    // While a large file is read alone: what it costs the page's process is
    // paid for by the part of the budget the others would take, so no lane
    // starts another entry until it is done, and it starts once the others
    // in flight are.
    let alone = null;
    const idle = [];
    // A long PDF's pages after its first turn wait until every other entry
    // of the batch is done (or a clear ends it): it yields its worker to the
    // rest. `deferred` of the entries running wait so.
    let deferred = 0;
    const deferredWaiting = [];
    const settled = () => {
      if (running - deferred === 0) for (const resolve of idle.splice(0)) resolve();
      if (deferred > 0 && running === deferred && (next >= entries.length || generation !== batchGeneration)) {
        deferred = 0;
        for (const resolve of deferredWaiting.splice(0)) resolve();
      }
    };
    const later = () => new Promise((resolve) => {
      deferred += 1;
      deferredWaiting.push(resolve);
      settled();
    });
    const run = async (entry) => {
      running += 1;
      try {
        // A row deleted before its turn is never rendered: nothing would show it.
        // A large file is read alone, in one go: no one waits behind it for
        // a worker meanwhile.
        const started = isQueued(entry) ? await startRendering(entry, { later: isLargeFile(entry) ? null : later }) : null;
        // Also after a clear: the pages of a rendering in flight are released.
        return await completeEntry({ entry, started }, batchGeneration, entries);
      } finally {
        running -= 1;
        settled();
      }
    };
    const lane = async () => {
      while (generation === batchGeneration) {
        while (alone) await alone;
        if (next >= entries.length) {
          settled();
          return;
        }
        const entry = entries[next];
        next += 1;
        if (!isLargeFile(entry)) {
          if (!(await run(entry))) return;
          continue;
        }
        let release;
        alone = new Promise((resolve) => {
          release = resolve;
        });
        try {
          if (running - deferred > 0) await new Promise((resolve) => idle.push(resolve));
          if (generation !== batchGeneration || !(await run(entry))) return;
        } finally {
          alone = null;
          release();
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(ahead + 1, entries.length) }, lane));
    settled();
    if (workers && workers.renewDocumentWorkers) workers.renewDocumentWorkers();
    // The sheets drawn next take light workers (no pdf.js): one per 20 rows
    // of the list, whatever the batch was given beside them.
    if (workers && workers.useAtMost) workers.useAtMost(workersForBatch(state.files.length, workers.size, 0));
    if (generation === batchGeneration) await readTextOfBatch(entries, batchGeneration);

    // A clear already reset the batch flags; touching them now could end a
    // batch started after the clear.
    if (generation !== batchGeneration) return;
    state.isUploading = false;
    state.uploadTotal = 0;
    state.uploadDone = 0;
    // The closing rebuild redraws every view once the sheets show the whole
    // batch (until then the line stays busy and the print and download
    // buttons do not offer the old sheets). With every row removed during the
    // batch there is nothing to sort or rebuild, so the redraw is made here.
    if (state.files.length === 0) {
      services().queue.renderUploadState();
      services().queue.renderToolbarState();
    }
    // Seen before, buyer not ours: said on each row before the batch's
    // closing redraw. A restored list is no new import: its rows keep what
    // the ledger said when they were dropped (their kept fields).
    if (services().ledger) {
      const queued = new Set(state.files);
      await services().ledger.checkEntries(entries.filter((entry) => queued.has(entry)), { lookUp: !restored });
    }
    if (generation !== batchGeneration) return;
    if (keepOrder) {
      services().preview.scheduleRebuild();
    } else {
      sortingBatches -= 1;
      services().queue.applySort();
    }
  }

  async function importFiles(files, options) {
    if (files.length === 0) return false;
    await addInvoiceFiles(files, options);
    return true;
  }

  async function importFileData(records) {
    return importFiles(await toInvoiceFiles(records));
  }

  // The host's source route when it has one, else its base64 answer.
  // Imports what the host read, and names in one notice every file that was
  // not taken, with why: those the host skipped (not an invoice's type,
  // empty, gone, not readable), empty ones fetched, and names the page does
  // not take.
  async function importFrom(sourcesCall, dataCall) {
    let records;
    let files;
    const skipped = [];
    if (typeof sourcesCall === 'function') {
      records = await sourcesCall();
      const fetched = await fetchSourceFiles(records);
      fetched.list.forEach((record, index) => {
        if (fetched.files[index] === null) skipped.push({ name: record.name, why: EMPTY_FILE });
      });
      files = fetched.files.filter(Boolean);
    } else {
      records = await dataCall();
      files = await toInvoiceFiles(records);
    }
    for (const record of Array.isArray(records) ? records : []) {
      if (record && typeof record.skipped === 'string' && record.skipped) skipped.push({ name: String(record.name ?? ''), why: record.skipped });
    }
    for (const file of files) {
      if (!isSupportedFileName(file.name) && typeof file.readError !== 'string') skipped.push({ name: file.name, why: UNSUPPORTED_TYPE });
    }
    state.skippedCount = skipped.length;
    const imported = await importFiles(files);
    // A batch's line follows with its closing redraw; without one, now.
    if (!files.length) services().queue.renderUploadState();
    reportSkipped(skipped);
    return { records, imported, skipped };
  }

  // "已跳过 3 个文件：a.docx（不支持的文件类型）、…": the first few named in
  // the line, the rest listed under 展开; it stays until closed, so it takes
  // its own place in the side panel rather than lying over the preview.
  function reportSkipped(skipped) {
    if (!skipped.length) return;
    const named = skipped.map(({ name, why }) => `${name}（${why}）`);
    const shown = named.slice(0, SKIPPED_NAMED);
    const text = `已跳过 ${skipped.length} 个文件：${shown.join('、')}${named.length > shown.length ? '…' : ''}`;
    services().notice.warning(text, 0, { more: named.slice(SKIPPED_NAMED), actions: [{ label: '关闭', run: () => {} }], docked: true });
  }

  async function openNativeFileDialog() {
    try {
      const { records, imported, skipped } = await importFrom(ctx.apis.OpenInvoiceFileSources, () => ctx.apis.OpenInvoiceFiles());
      if (!imported && !skipped.length && Array.isArray(records) && records.length > 0) services().notice.warning(NO_VALID_FILES);
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  async function handleDroppedPaths(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    const kept = paths.filter((path) => typeof path === 'string' && path.trim() !== '');
    if (kept.length === 0) return;
    try {
      const sourcesCall = ctx.apis.LoadInvoiceFileSources;
      const { imported, skipped } = await importFrom(sourcesCall && (() => sourcesCall(kept)), () => ctx.apis.LoadInvoiceFiles(kept));
      if (!imported && !skipped.length) services().notice.warning(NO_VALID_FILES);
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  // "仍然导入" on the row of a PDF over its limit: the host reads it all
  // the same, the page takes it a part at a time (the first 50 pages), and
  // it comes in as a new row in place of the failed one.
  async function importAnyway(fileId) {
    const entry = state.files.find((item) => item.localFileId === fileId);
    const load = ctx.apis.LoadInvoiceFileSources;
    if (!entry || !entry.anywayPath || typeof load !== 'function' || state.isUploading) return;
    const path = entry.anywayPath;
    entry.anywayPath = '';
    try {
      const { files } = await fetchSourceFiles(await load([path], { overLimits: true }));
      const taken = files.filter(Boolean);
      if (!taken.length) return;
      state.files = state.files.filter((item) => item !== entry);
      await importFiles(taken);
    } catch (error) {
      entry.anywayPath = path;
      services().notice.error(errorText(error));
      services().queue.renderQueue();
    }
  }

  // A kept list ({ entries: [{ sourceId, name, fields }] }, from the host's
  // session file) imported again behind the current rows: each file read
  // anew through the source route (one that is gone or changed since shows
  // as a failed row saying so), drawn again, and given its kept fields. The
  // kept order stays, unless the list was taken in the middle of a batch
  // (`sortPending`), which the restore then finishes as that batch would
  // have. False when the list held no file.
  async function restoreFiles(entries, { sortPending = false } = {}) {
    const { list, files } = await fetchSourceFiles(entries);
    const restored = [];
    list.forEach((record, index) => {
      const file = files[index] || unreadFileOf(record, '读取文件失败: 文件已改变');
      if (record.fields && typeof record.fields === 'object') keptFieldsOfFile.set(file, record.fields);
      restored.push(file);
    });
    return importFiles(restored, { keepOrder: !sortPending, restored: true });
  }

  // A straightened photo's row shows the photo as it was taken instead (only
  // turned upright), or straightened again. The other page is made once, the
  // first time it is asked for, and kept; the sheets are composed anew.
  async function togglePhotoOriginal(fileId) {
    const entry = state.files.find((item) => item.localFileId === fileId);
    if (!entry || !entry.paper || entry.previewStatus !== 'ready' || switchingPhotos.has(entry)) return;
    switchingPhotos.add(entry);
    try {
      if (!entry.alternatePages.length) {
        const staged = await renderImagePage(entry.file, {
          maxEdge: constants.IMAGE_MAX_EDGE,
          devicePixelRatio: window.devicePixelRatio,
          workers: imageWorkersOf(ctx.deps),
          scanRegions: constants.QR_SCAN_REGIONS,
          scanCanvas,
        });
        const made = await staged.done;
        if (!isQueued(entry)) {
          revokePages(made.pages);
          return;
        }
        entry.alternatePages = made.pages;
      }
      [entry.pages, entry.alternatePages] = [entry.alternatePages, entry.pages];
      entry.showOriginal = !entry.showOriginal;
      services().queue.renderQueue();
      services().preview.scheduleRebuild();
    } catch (error) {
      services().notice.error(errorText(error));
    } finally {
      switchingPhotos.delete(entry);
    }
  }
  const switchingPhotos = new WeakSet();

  // 清空: the batch at work stops; the rows go with an undo (removal.js),
  // which also keeps them in the host's kept list until it lapses.
  function clearFiles() {
    const entries = state.files;
    generation += 1;
    sortingBatches = 0;
    services().preview.revokePageSources(state.previewPages);
    state.previewPages = [];
    state.isUploading = false;
    state.uploadDone = 0;
    state.uploadTotal = 0;
    state.skippedCount = 0;
    if (entries.length) services().removal.remove(entries, { cleared: true });
    state.files = [];
    state.isRecognizing = false;
    services().renderAll();
    services().session.dropOffer();
    if (ctx.deps.releaseIdleWorkers) ctx.deps.releaseIdleWorkers();
    // Fresh, the next drop would wait for a worker to start and compile
    // pdf.js again; a moment later, so the ended workers' memory goes first.
    setTimeout(prepareForFiles, PREPARE_AFTER_CLEAR_MS);
  }

  // Entries an undo puts back whose import a removal stopped half-way: read
  // again from their files, as a batch of their own.
  function importAgain(entries) {
    const files = entries.map((entry) => entry.file).filter(Boolean);
    for (const entry of entries) {
      services().preview.revokePageSources(entry.pages);
      services().preview.revokePageSources(entry.alternatePages || []);
    }
    if (!files.length) return;
    importFiles(files).catch((error) => services().notice.error(errorText(error)));
  }

  // Readies the PDF route (one worker that has drawn and searched a page)
  // while the list is idle.
  function prepareForFiles() {
    if (state.isUploading || state.isRecognizing) return;
    preparePdfRoute({
      pdfjs: ctx.deps.getPdfJs(),
      workers: imageWorkersOf(ctx.deps),
      scale: pdfPageImageScale(),
      qrScale: constants.PDF_RENDER_SCALE,
      scanRegions: constants.QR_SCAN_REGIONS,
    });
  }

  return {
    openNativeFileDialog: () => openNativeFileDialog(),
    handleDroppedPaths,
    clearFiles,
    importAgain,
    prepareForFiles,
    restoreFiles,
    // Whether a batch at work will sort the list when it ends.
    sortPending: () => sortingBatches > 0,
    togglePhotoOriginal,
    importAnyway,
    // Not wired to controls; exposed for the benchmark and tests that drive a
    // batch without the host.
    importFileData,
  };
}
