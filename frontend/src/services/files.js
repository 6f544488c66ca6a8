// Import of invoice files: the host's dialog and dropped paths, page rendering
// and QR recognition, one file after another.
import { base64ToBytes, errorText, loadImage, mimeTypeFromName } from '../utils.js';
import { findQrTextIn, parseInvoiceQr, scanInvoiceQr } from '../recognition.js';
import { renderImagePage, renderPdfPages } from '../render-pages.js';

const NO_VALID_FILES = '未检测到有效发票文件，请重新上传！';
const SUPPORTED_EXTENSIONS = ['.pdf', '.png', '.jpg', '.jpeg'];

export function isSupportedFileName(name) {
  const lower = String(name ?? '').toLowerCase();
  return SUPPORTED_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

export function fileKindOf(name) {
  return String(name ?? '').toLowerCase().endsWith('.pdf') ? 'pdf' : 'image';
}

export function createFilesService(ctx) {
  const { state, constants } = ctx;
  const services = () => ctx.services;
  // Bumped by clearFiles: a batch started before the last clear has nothing
  // left to show and stops at its next step.
  let generation = 0;

  const revokePages = (pages) => services().preview.revokePageSources(pages);

  function redrawQueue() {
    services().queue.renderQueue();
    services().queue.renderUploadState();
  }

  function toInvoiceFiles(records) {
    const list = Array.isArray(records) ? records : [];
    const files = [];
    for (const record of list) {
      if (!record || !record.name || !record.content) continue;
      const bytes = base64ToBytes(record.content);
      const type = record.mimeType ? record.mimeType : mimeTypeFromName(record.name);
      files.push(new File([bytes], record.name, { type }));
    }
    return files;
  }

  function createEntry(file) {
    return {
      localFileId: crypto.randomUUID(),
      name: file.name,
      file,
      ext: fileKindOf(file.name),
      previewStatus: 'pending',
      pages: [],
      previewError: '',
      recognitionStatus: 'pending',
      recognitionError: '',
      invoiceType: '',
      invoiceCode: '',
      invoiceNumber: '',
      invoiceAmount: null,
      invoiceDate: '',
      invoiceCheckCode: '',
    };
  }

  function imageWorkers() {
    return ctx.deps.getImageWorkers ? ctx.deps.getImageWorkers() : null;
  }

  // The QR search of the first page runs on the canvas the page was rendered
  // on, while the page's PNG is written: it sees the pixels the PNG holds and
  // spares decoding that PNG again. The outcome waits on the entry for its
  // recognition step.
  const firstPageScans = new WeakMap();

  function scanFirstPage(entry) {
    return (canvas, index) => {
      if (index !== 0) return null;
      let outcome;
      try {
        outcome = { text: findQrTextIn(canvas, { decodeQr: ctx.deps.getQrScanner(), regions: constants.QR_SCAN_REGIONS }) };
      } catch (error) {
        outcome = { error };
      }
      firstPageScans.set(entry, outcome);
      return null;
    };
  }

  async function renderEntryPages(entry) {
    entry.previewError = '';
    firstPageScans.delete(entry);
    const workers = imageWorkers();
    const inspect = scanFirstPage(entry);
    try {
      entry.pages = entry.ext === 'pdf'
        ? await renderPdfPages(entry.file, {
          pdfjs: ctx.deps.getPdfJs(),
          scale: constants.PDF_RENDER_SCALE,
          revokePageSources: revokePages,
          workers,
          inspect,
        })
        : [await renderImagePage(entry.file, {
          maxEdge: constants.IMAGE_MAX_EDGE,
          devicePixelRatio: window.devicePixelRatio,
          workers,
          inspect,
        })];
      entry.previewStatus = 'ready';
    } catch (error) {
      entry.previewStatus = 'failed';
      entry.pages = [];
      entry.previewError = errorText(error);
      firstPageScans.delete(entry);
      console.warn(`[预览生成失败] ${entry.name}`, entry.previewError);
    }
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
    if (early.error) throw early.error;
    return { ...parseInvoiceQr(early.text), text: early.text };
  }

  async function recognizeEntry(entry) {
    entry.recognitionStatus = 'recognizing';
    entry.recognitionError = '';
    state.isRecognizing = true;
    try {
      const result = await readInvoiceQr(entry);
      entry.invoiceType = result.invoiceType;
      entry.invoiceCode = result.invoiceCode;
      entry.invoiceDate = result.invoiceDate;
      entry.invoiceNumber = result.invoiceNumber;
      entry.invoiceAmount = result.invoiceAmount;
      entry.invoiceCheckCode = result.invoiceCheckCode;
      console.log(`[二维码识别成功] ${entry.name}`, result.text);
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
    const recognized = entry.invoiceDate !== '' || entry.invoiceNumber !== '' || entry.invoiceAmount != null;
    entry.recognitionStatus = recognized ? 'ready' : 'unrecognized';
    state.isRecognizing = state.files.some((item) => item.recognitionStatus === 'recognizing');
  }

  const isQueued = (entry) => state.files.includes(entry);

  async function addInvoiceFiles(files) {
    const entries = files.filter((file) => isSupportedFileName(file.name)).map(createEntry);
    const batchGeneration = generation;
    state.files = [...state.files, ...entries];
    state.isUploading = entries.length > 0;
    state.uploadTotal = entries.length;
    state.uploadDone = 0;
    services().queue.renderQueue();
    services().queue.renderUploadState();
    services().queue.renderToolbarState();

    for (const entry of entries) {
      if (generation !== batchGeneration) break;
      // A row deleted before its turn is never rendered: nothing would show it.
      if (isQueued(entry)) {
        await renderEntryPages(entry);
        if (isQueued(entry)) {
          await recognizeEntry(entry);
        } else {
          // Deleted (or cleared) while rendering: the queue already let go of
          // the entry, so the pages made meanwhile are ours to give back.
          revokePages(entry.pages);
          entry.pages = [];
        }
      }
      if (generation !== batchGeneration) break;
      state.uploadDone += 1;
      redrawQueue();
    }

    // A clear already reset the batch flags; touching them now could end a
    // batch started after the clear.
    if (generation !== batchGeneration) return;
    state.isUploading = false;
    state.uploadTotal = 0;
    state.uploadDone = 0;
    services().queue.applySort();
  }

  async function importFileData(records) {
    const files = toInvoiceFiles(records);
    if (files.length === 0) return false;
    await addInvoiceFiles(files);
    return true;
  }

  async function openNativeFileDialog() {
    try {
      const records = await ctx.apis.OpenInvoiceFiles();
      const imported = await importFileData(records);
      if (!imported && Array.isArray(records) && records.length > 0) services().notice.warning(NO_VALID_FILES);
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  async function handleDroppedPaths(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    const kept = paths.filter((path) => typeof path === 'string' && path.trim() !== '');
    if (kept.length === 0) return;
    try {
      const records = await ctx.apis.LoadInvoiceFiles(kept);
      if (!(await importFileData(records))) services().notice.warning(NO_VALID_FILES);
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  function clearFiles() {
    generation += 1;
    for (const entry of state.files) services().preview.revokePageSources(entry.pages);
    services().preview.revokePageSources(state.previewPages);
    state.files = [];
    state.previewPages = [];
    state.isRecognizing = false;
    state.isUploading = false;
    state.uploadDone = 0;
    state.uploadTotal = 0;
    services().renderAll();
  }

  return {
    openNativeFileDialog: () => openNativeFileDialog(),
    handleDroppedPaths,
    clearFiles,
    // Not wired to controls; exposed for the benchmark and tests that drive a
    // batch without the host.
    importFileData,
  };
}
