// The merged PDF of the sheets and the invoice spreadsheet, both handed to the
// host as base64 to be written.

import { imageWorkersOf } from '../import/image-workers.js';
import { writeMergedPdf } from '../sheets/pdf-sheets.js';
import { withSheetPlan } from '../sheets/sheet-plan.js';
import { bytesToBase64, errorText } from '../utils.js';
import { workbookBytes, worksheetOf } from '../workbook.js';
import { eachInvoiceOnce } from '../queue-model.js';
import { spreadsheetTypeName } from '../recognition/kinds.js';
import { TICKET_COLUMNS, ticketCells } from '../recognition/tickets.js';
import { buyerMismatchText } from '../recognition/buyer-check.js';
import { summaryTotals } from '../sheets/summary-sheet.js';
import { amountInWords } from '../sheets/amount-words.js';
import { SIGNATURE_COLUMNS, signatureCells } from '../signatures/status.js';

const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const SHEET_NAME = '发票统计';
export const SUMMARY_SHEET_NAME = '汇总';

// The first eight columns keep their order and meaning: files others rely on
// keep their shape. The printed-text columns follow them, then the tickets'.
export const EXPORT_COLUMNS = [
  '备注', '文件名', '发票类型', '发票代码', '发票号码', '金额', '开票日期', '校验码',
  '税额', '价税合计', '销售方名称', '销售方识别号', '购买方名称', '购买方识别号', '识别来源',
  ...TICKET_COLUMNS,
  ...SIGNATURE_COLUMNS,
  '抬头核对',
];

const AMOUNT_COLUMNS = new Set(['金额', '税额', '价税合计', '票价', '燃油附加费', '民航发展基金', '其他税费', '不含税金额']);
const DATE_COLUMNS = new Set(['开票日期']);
export const EXPORT_COLUMN_TYPES = EXPORT_COLUMNS.map((column) => {
  if (AMOUNT_COLUMNS.has(column)) return 'amount';
  return DATE_COLUMNS.has(column) ? 'date' : 'text';
});
export const SUMMARY_COLUMNS = ['类型', '张数', '金额', '税额', '价税合计'];
const SUMMARY_TYPES = ['text', 'count', 'amount', 'amount', 'amount'];

const SOURCE_NAMES = { qr: 'QR', text: '文本', ocr: 'OCR', data: 'OFD数据', xml: 'XML数据', ticket: '客票数据' };

// A ticket read from its QR code alone says why.
function sourceName(entry) {
  if (entry.recognitionStatus !== 'ready') return '';
  const name = SOURCE_NAMES[entry.recognitionSource] || '';
  if (!name || !entry.ticketError) return name;
  return `${name}（${entry.ticketError.startsWith('客票数据无法读取') ? '客票数据无法读取' : '无客票数据'}）`;
}

export function invoiceTypeName(code) {
  return spreadsheetTypeName(code);
}

function textOrEmpty(value) {
  return value == null ? '' : String(value);
}

function isNumericAmount(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export function exportRows(files, isNumeric = isNumericAmount) {
  return files.map((entry) => ({
    备注: '',
    文件名: textOrEmpty(entry.name),
    发票类型: invoiceTypeName(entry.invoiceType),
    发票代码: textOrEmpty(entry.invoiceCode),
    发票号码: textOrEmpty(entry.invoiceNumber),
    金额: isNumeric(entry.invoiceAmount) ? entry.invoiceAmount : '',
    开票日期: textOrEmpty(entry.invoiceDate),
    校验码: textOrEmpty(entry.invoiceCheckCode),
    税额: isNumeric(entry.invoiceTax) ? entry.invoiceTax : '',
    价税合计: isNumeric(entry.invoiceTotal) ? entry.invoiceTotal : '',
    销售方名称: textOrEmpty(entry.sellerName),
    销售方识别号: textOrEmpty(entry.sellerTaxId),
    购买方名称: textOrEmpty(entry.buyerName),
    购买方识别号: textOrEmpty(entry.buyerTaxId),
    识别来源: sourceName(entry),
    ...ticketCells(entry),
    ...signatureCells(entry),
    抬头核对: entry.recognitionStatus === 'ready' && entry.buyerMismatch ? buyerMismatchText(entry.buyerMismatch) : '',
  }));
}

// The 汇总 worksheet's rows: count and sums per kind, the whole, the total in
// capital-amount words, and how many copies were left out. A kind some of
// whose rows lack the amount before tax or the tax gets no sum of those
// (it would not add up to its total), as on the summary sheet.
export function summarySheetRows(files) {
  const { counted } = eachInvoiceOnce(files);
  const { kinds, all } = summaryTotals(counted);
  const parts = (sums) => (sums.missingParts ? ['', ''] : [sums.amount, sums.tax]);
  const rows = kinds.map((kind) => [kind.label, kind.count, ...parts(kind), kind.total]);
  rows.push(['合计', all.count, ...parts(all), all.total]);
  rows.push(['价税合计（大写）', amountInWords(all.total), '', '', '']);
  const left = files.length - counted.length;
  if (left > 0) rows.push([`另有重复 ${left} 张未计入`, '', '', '', '']);
  return rows;
}

// The spreadsheet of `files`: the list (its name, first eight columns and a
// row per entry as always) and the 汇总 worksheet.
export function spreadsheetBook(files, isNumeric = isNumericAmount) {
  return {
    sheets: [
      worksheetOf(SHEET_NAME, EXPORT_COLUMNS, EXPORT_COLUMN_TYPES, exportRows(files, isNumeric)),
      worksheetOf(SUMMARY_SHEET_NAME, SUMMARY_COLUMNS, SUMMARY_TYPES, summarySheetRows(files), { filter: false }),
    ],
  };
}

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
