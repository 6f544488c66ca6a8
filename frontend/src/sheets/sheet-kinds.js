// The kind an entry is laid out and summed up as ('invoice', 'train', 'air'
// or 'unrecognised', by the recognition's kinds table), and the short type
// text of the summary sheet.

import { KIND_AIR, KIND_TRAIN, KIND_UNRECOGNISED, kindLabel, kindOf, qrAmountIsTotal as codeAmountIsTotal, typeCodeOf } from '../recognition/kinds.js';

export function sheetKindOf(entry) {
  return kindOf(entry);
}

// The queue's own type text (专票, 普票, 火车票, 机票), and 未识别 for what
// was not read.
export function summaryTypeText(entry) {
  const kind = kindOf(entry);
  if (kind === KIND_UNRECOGNISED) return '未识别';
  if (kind === KIND_TRAIN || kind === KIND_AIR) return kindLabel(entry);
  const label = kindLabel(entry);
  return label === '--' ? '发票' : label;
}

// Fully digital invoices and tickets carry the tax-inclusive total in their
// QR code; the classic invoices the amount before tax.
export function qrAmountIsTotal(entry) {
  return codeAmountIsTotal(typeCodeOf(entry));
}
