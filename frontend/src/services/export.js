// The merged PDF of the sheets and the invoice spreadsheet (its book laid out
// by invoice-book.js), both handed to the host to be written.

import { imageWorkersOf } from '../import/image-workers.js';
import { writeMergedPdf } from '../sheets/pdf-sheets.js';
import { withSheetPlan } from '../sheets/sheet-plan.js';
import { bytesToBase64, errorText } from '../utils.js';
import { workbookBytes } from '../workbook.js';
import { eachInvoiceOnce } from '../queue-model.js';
import { spreadsheetBook } from '../invoice-book.js';

const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

function twoDigits(value) {
  return String(value).padStart(2, '0');
}

// The PDF carries the UTC date, the spreadsheet the local one.
export function pdfFileName(now) {
  return `电子发票合并打印-${now.toISOString().slice(0, 10)}.pdf`;
}

export function exportFileName(now, formattedTotal) {
  const total = formattedTotal || '0.00';
  return `${now.getFullYear()}年${twoDigits(now.getMonth() + 1)}月${twoDigits(now.getDate())}日_总额${total}元_发票统计.xlsx`;
}

// The last part of a path the host answered, and the folder before it.
export function splitSavedPath(path) {
  const text = String(path ?? '');
  const cut = text.lastIndexOf('/');
  return cut < 0 ? { folder: '', name: text } : { folder: text.slice(0, cut) || '/', name: text.slice(cut + 1) };
}

export function createExportService(ctx) {
  const { state, constants } = ctx;

  // Every save says what it wrote and where, until dismissed; its buttons
  // ask the host, which shows only files it saved. Without a file manager
  // the folder on the notice is the way to the file.
  function announceSaved(path) {
    if (typeof path !== 'string' || !path) return;
    const { folder, name } = splitSavedPath(path);
    const notice = ctx.services.notice;
    const actions = [];
    const ask = (method) => async () => {
      const call = ctx.apis[method];
      if (typeof call !== 'function') return;
      try {
        await call(path);
      } catch (error) {
        notice.error(errorText(error), 6000);
      }
    };
    if (typeof ctx.apis.ShowSavedFile === 'function') actions.push({ label: '打开文件夹', run: ask('ShowSavedFile') });
    if (typeof ctx.apis.OpenSavedFile === 'function') actions.push({ label: '打开文件', run: ask('OpenSavedFile') });
    notice.show('success', `已保存：${name}`, 0, { note: folder ? `位于 ${folder}` : '', actions, keep: true, docked: true });
  }

  function queue() {
    return ctx.services.queue;
  }

  function refreshToolbar() {
    queue().renderToolbarState();
  }

  // The ledger's question before an output, and its list to record once the
  // output is written ({} for none); null when the user would rather not.
  function ledgerOptions(route, files) {
    const { ledger } = ctx.services;
    return ledger ? ledger.outputOptions(route, files) : Promise.resolve({});
  }
  const withOptions = (options) => (options && Object.keys(options).length ? options : undefined);
  // An output takes the rows only once their signatures are checked, and
  // says so when some are bad.
  async function signaturesChecked(files) {
    const signatures = ctx.services.signatures;
    if (!signatures) return;
    await signatures.settled(files);
    signatures.warnAbout(files);
  }

  // The host writes the invoices' own pages (vectors) from the sheet plan.
  async function downloadOnHost(saveMergedPdf) {
    const files = ctx.services.preview.outputFiles();
    const options = await ledgerOptions('pdf', files);
    if (!options) return;
    state.isDownloading = true;
    refreshToolbar();
    try {
      await signaturesChecked(ctx.services.preview.outputFiles());
      const name = pdfFileName(new Date());
      const { preview } = ctx.services;
      const extra = withOptions(options);
      const path = await withSheetPlan(files, preview.sheetSettings(), state.showDivider, constants,
        (plan) => (extra ? saveMergedPdf(plan, name, 'pdf', extra) : saveMergedPdf(plan, name, 'pdf')));
      announceSaved(path);
    } catch (error) {
      ctx.services.notice.error(errorText(error));
    } finally {
      state.isDownloading = false;
      refreshToolbar();
    }
  }

  async function downloadPreview() {
    const pages = state.previewPages;
    if (!Array.isArray(pages) || !pages.length || state.isDownloading) return;
    const saveMergedPdf = ctx.apis.SaveMergedPdf;
    if (typeof saveMergedPdf === 'function') {
      await downloadOnHost(saveMergedPdf);
      return;
    }
    const options = await ledgerOptions('pdf', ctx.services.preview.outputFiles());
    if (!options) return;
    state.isDownloading = true;
    refreshToolbar();
    // The full-size sheets are composed for this PDF alone, from the sheets'
    // own pages (kept readable whatever a rebuild does meanwhile), and go as
    // soon as it is written.
    let output = null;
    try {
      await signaturesChecked(ctx.services.preview.outputFiles());
      pages.forEach((page) => ctx.services.preview.normalizePreviewPage(page));
      output = await ctx.services.preview.composeOutputSheets(pages);
      const sheets = output.sheets.map((sheet) => ({
        ...ctx.services.preview.normalizePreviewPage(sheet),
        blob: sheet.blob instanceof Blob ? sheet.blob : null,
      }));
      const bytes = await writeMergedPdf(await ctx.deps.getJsPdf(), sheets, constants);
      output.release();
      const content = await bytesToBase64(bytes, 'application/pdf');
      announceSaved(await ctx.apis.SaveGeneratedFile(pdfFileName(new Date()), content, 'pdf', withOptions(options)));
    } catch (error) {
      ctx.services.notice.error(errorText(error));
    } finally {
      if (output) output.release();
      state.isDownloading = false;
      refreshToolbar();
    }
  }

  // The xlsx bytes, written in an image worker where there is one; where
  // the worker cannot, the page writes them itself.
  async function spreadsheetBytes(book) {
    const workers = imageWorkersOf(ctx.deps);
    if (workers) {
      try {
        return await workers.run({ kind: 'xlsx', book });
      } catch (error) {
        console.warn(`[图像处理线程] ${errorText(error)}`);
      }
    }
    return workbookBytes(await ctx.deps.getXlsx(), book);
  }

  // The rows a selection or the list's filter leaves; the whole list when
  // neither narrows it. The host writes the book where it can (the
  // formatting SheetJS's community build cannot write); else SheetJS here.
  async function exportInvoiceData() {
    const files = typeof queue().exportFiles === 'function' ? queue().exportFiles() : ctx.services.preview.outputFiles();
    if (!Array.isArray(files) || !files.length) return;
    if (state.isExporting || state.isDownloading || state.isPrinting) return;
    const options = await ledgerOptions('xlsx', files);
    if (!options) return;
    state.isExporting = true;
    refreshToolbar();
    try {
      await signaturesChecked(files);
      const isNumeric = (value) => queue().isNumericInvoiceAmount(value);
      const book = spreadsheetBook(files, isNumeric);
      // Each invoice once in the total, whatever copies the rows list.
      const total = eachInvoiceOnce(files).counted.reduce((sum, entry) => (isNumeric(entry.invoiceAmount) ? sum + entry.invoiceAmount : sum), 0);
      const name = exportFileName(new Date(), queue().formatInvoiceAmount(total));
      const saveOnHost = ctx.apis.SaveInvoiceSpreadsheet;
      if (typeof saveOnHost === 'function') {
        const extra = withOptions(options);
        announceSaved(await (extra ? saveOnHost(book, name, 'xlsx', extra) : saveOnHost(book, name, 'xlsx')));
      } else {
        const content = await bytesToBase64(await spreadsheetBytes(book), XLSX_MIME);
        announceSaved(await ctx.apis.SaveGeneratedFile(name, content, 'xlsx', withOptions(options)));
      }
    } catch (error) {
      ctx.services.notice.error(errorText(error));
    } finally {
      state.isExporting = false;
      refreshToolbar();
    }
  }

  return { downloadPreview, exportInvoiceData, signaturesChecked };
}
