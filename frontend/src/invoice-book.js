// The invoice spreadsheet as the book the workbook writers take (the host's
// and SheetJS's alike): the list's columns, their types and fitted widths,
// a row per entry, and the 汇总 worksheet. Nothing here writes or saves.

import { worksheetOf } from './workbook.js';
import { eachInvoiceOnce } from './queue-model.js';
import { spreadsheetTypeName } from './recognition/kinds.js';
import { TICKET_COLUMNS, ticketCells } from './recognition/tickets.js';
import { buyerMismatchText } from './recognition/buyer-check.js';
import { summaryTotals } from './sheets/summary-sheet.js';
import { amountInWords } from './sheets/amount-words.js';
import { SIGNATURE_COLUMNS, signatureCells } from './signatures/status.js';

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
