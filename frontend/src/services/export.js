// The merged PDF of the sheets and the invoice spreadsheet, both handed to the
// host as base64 to be written.

import { imageWorkersOf } from '../import/image-workers.js';
import { writeMergedPdf } from '../sheets/pdf-sheets.js';
import { withSheetPlan } from '../sheets/sheet-plan.js';
import { bytesToBase64, errorText } from '../utils.js';
import { workbookBytes } from '../workbook.js';
import { eachInvoiceOnce } from '../queue-model.js';
import { spreadsheetTypeName } from '../recognition/kinds.js';
import { TICKET_COLUMNS, ticketCells } from '../recognition/tickets.js';
import { buyerMismatchText } from '../recognition/buyer-check.js';
import { SIGNATURE_COLUMNS, signatureCells } from '../signatures/status.js';

const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const SHEET_NAME = '发票统计';

// The first eight columns keep their order and meaning: files others rely on
// keep their shape. The printed-text columns follow them, then the tickets'.
export const EXPORT_COLUMNS = [
  '备注', '文件名', '发票类型', '发票代码', '发票号码', '金额', '开票日期', '校验码',
  '税额', '价税合计', '销售方名称', '销售方识别号', '购买方名称', '购买方识别号', '识别来源',
  ...TICKET_COLUMNS,
  ...SIGNATURE_COLUMNS,
  '抬头核对',
];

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

export function createExportService(ctx) {
  const { state, constants } = ctx;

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
      await withSheetPlan(files, preview.sheetSettings(), state.showDivider, constants, {},
        (plan) => (extra ? saveMergedPdf(plan, name, 'pdf', extra) : saveMergedPdf(plan, name, 'pdf')));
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
      await ctx.apis.SaveGeneratedFile(pdfFileName(new Date()), content, 'pdf', withOptions(options));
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
  async function spreadsheetBytes(rows) {
    const workers = imageWorkersOf(ctx.deps);
    if (workers) {
      try {
        return await workers.run({ kind: 'xlsx', rows, header: EXPORT_COLUMNS, sheetName: SHEET_NAME });
      } catch (error) {
        console.warn(`[图像处理线程] ${errorText(error)}`);
      }
    }
    return workbookBytes(await ctx.deps.getXlsx(), rows, EXPORT_COLUMNS, SHEET_NAME);
  }

  // The rows a selection or the list's filter leaves; the whole list when
  // neither narrows it.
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
      const rows = exportRows(files, isNumeric);
      // Each invoice once in the total, whatever copies the rows list.
      const total = eachInvoiceOnce(files).counted.reduce((sum, entry) => (isNumeric(entry.invoiceAmount) ? sum + entry.invoiceAmount : sum), 0);
      const name = exportFileName(new Date(), queue().formatInvoiceAmount(total));
      const content = await bytesToBase64(await spreadsheetBytes(rows), XLSX_MIME);
      await ctx.apis.SaveGeneratedFile(name, content, 'xlsx', withOptions(options));
    } catch (error) {
      ctx.services.notice.error(errorText(error));
    } finally {
      state.isExporting = false;
      refreshToolbar();
    }
  }

  return { downloadPreview, exportInvoiceData, signaturesChecked };
}
