// Reading an invoice from the text its PDF prints, and weighing that against
// its QR code.
export { readInvoiceTextFields, invoiceTypeOfTitle, parsePrintedAmount } from './fields.js';
export { normalizePrintedDate } from './printed-date.js';
export {
  SOURCE_QR,
  SOURCE_TEXT,
  crossCheck,
  disagreementText,
  invoiceFromText,
  printedOnlyFields,
  printedQrAmount,
  qrAmountIsTotal,
  textSummary,
} from './reconcile.js';
