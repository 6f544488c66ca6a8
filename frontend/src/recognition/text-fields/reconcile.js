// The printed fields weighed against the QR code: where both give a field
// they must agree (the QR value stands, a disagreement is reported), and an
// invoice whose code cannot be read is still recognised when its text gives
// number, date and amount.

import { qrAmountIsTotal } from '../kinds.js';

export const SOURCE_QR = 'qr';
export const SOURCE_TEXT = 'text';

// Fully digital invoices and tickets put the tax-inclusive total into the QR
// code; the classic ones the amount before tax (the kinds table says which).
export { qrAmountIsTotal };

// The printed amount that the QR code's amount field stands for.
export function printedQrAmount(invoiceType, text) {
  return qrAmountIsTotal(invoiceType) ? text.totalAmount : text.netAmount;
}

function sameAmount(a, b) {
  return Math.abs(a - b) < 0.005;
}

function amountText(value) {
  return Number(value).toFixed(2);
}

// [{ label, qr, text }] for every field both give and disagree on.
export function crossCheck(qr, text) {
  if (!qr || !text) return [];
  const found = [];
  const compare = (label, qrValue, textValue) => {
    const a = String(qrValue ?? '').trim();
    const b = String(textValue ?? '').trim();
    if (a && b && a !== b) found.push({ label, qr: a, text: b });
  };
  compare('发票号码', qr.invoiceNumber, text.invoiceNumber);
  compare('开票日期', qr.invoiceDate, text.invoiceDate);
  compare('发票代码', qr.invoiceCode, text.invoiceCode);
  const printed = printedQrAmount(qr.invoiceType, text);
  if (typeof qr.invoiceAmount === 'number' && Number.isFinite(qr.invoiceAmount) && printed != null && !sameAmount(qr.invoiceAmount, printed)) {
    found.push({ label: qrAmountIsTotal(qr.invoiceType) ? '价税合计' : '金额', qr: amountText(qr.invoiceAmount), text: amountText(printed) });
  }
  return found;
}

export function disagreementText(disagreements) {
  if (!disagreements.length) return '';
  return `票面与二维码不一致：${disagreements.map((d) => `${d.label} 票面${d.text}，二维码${d.qr}`).join('；')}`;
}

// The six invoice fields from the text alone, as the QR code would give them.
// Fails with the first missing field among number, date and amount.
export function invoiceFromText(text) {
  if (!text) throw new Error('票面无可读文字');
  if (!text.invoiceNumber) throw new Error('票面未识别到发票号码');
  if (!text.invoiceDate) throw new Error('票面未识别到开票日期');
  const amount = printedQrAmount(text.invoiceType, text);
  if (amount == null) throw new Error('票面未识别到金额');
  return {
    invoiceType: text.invoiceType,
    invoiceCode: text.invoiceCode,
    invoiceNumber: text.invoiceNumber,
    invoiceAmount: amount,
    invoiceDate: text.invoiceDate,
    invoiceCheckCode: text.invoiceCheckCode,
  };
}

// What only the text gives: the tax-inclusive total, the tax and the parties.
// For a digital invoice without a readable 价税合计 the QR amount is that
// total; `qr` may be null.
export function printedOnlyFields(text, qr = null) {
  let invoiceTotal = text ? text.totalAmount : null;
  if (invoiceTotal == null && qr && qrAmountIsTotal(qr.invoiceType) && Number.isFinite(qr.invoiceAmount)) invoiceTotal = qr.invoiceAmount;
  return {
    invoiceTotal,
    invoiceTax: text ? text.taxAmount : null,
    sellerName: text ? text.sellerName : '',
    sellerTaxId: text ? text.sellerTaxId : '',
    buyerName: text ? text.buyerName : '',
    buyerTaxId: text ? text.buyerTaxId : '',
  };
}

// A short account of a text recognition for the log.
export function textSummary(fields) {
  return `${fields.invoiceType},${fields.invoiceCode},${fields.invoiceNumber},${fields.invoiceAmount},${fields.invoiceDate}`;
}
