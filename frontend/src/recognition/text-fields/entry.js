// The recognition step's use of the first page's printed text: the fields
// only the text gives (tax-inclusive total, tax, parties), the check against
// the QR code, and recognition from the text alone when the code could not be
// read. Entries of image files have no text and keep these fields empty.
import {
  SOURCE_TEXT,
  crossCheck,
  disagreementText,
  invoiceFromText,
  printedOnlyFields,
  readInvoiceTextFields,
  textSummary,
} from './index.js';
import { errorText } from '../../utils.js';

export const TEXT_FIELDS_MEASURE = '票面字段识别';

// The entry fields this step owns, as a new entry has them.
export function textFieldDefaults() {
  return {
    invoiceTotal: null,
    invoiceTax: null,
    sellerName: '',
    sellerTaxId: '',
    buyerName: '',
    buyerTaxId: '',
    recognitionSource: '',
    recognitionWarning: '',
  };
}

function readFields(pageText, name) {
  if (!pageText) return null;
  try {
    return readInvoiceTextFields(pageText);
  } catch (error) {
    console.warn(`[票面文字识别失败] ${name}`, errorText(error));
    return null;
  }
}

// What the text gives unless the file's own data already gave it.
function overlay(entry, carried) {
  for (const [field, value] of Object.entries(carried || {})) {
    if (value !== null && value !== undefined && value !== '') entry[field] = value;
  }
}

// Runs after the QR step: `readSource` names where the entry's six fields
// came from ('qr', 'data' for an OFD's own invoice data, 'xml' for a fully
// digital invoice's XML), empty when they could not be read. `pageText` is
// the first page's text layer, or null. `carried`: the figures and parties
// the data gave ({ invoiceTotal, invoiceTax, sellerName, … }), which stand
// over the printed ones; `warning`: a disagreement already found (the data
// against the QR code).
export function recognizeFromText(entry, pageText, readSource, { carried = null, warning = '' } = {}) {
  const started = performance.now();
  Object.assign(entry, textFieldDefaults());
  const text = readFields(pageText, entry.name);
  if (readSource) {
    entry.recognitionSource = readSource;
    entry.recognitionWarning = [warning, disagreementText(crossCheck(entry, text))].filter(Boolean).join('；');
    if (entry.recognitionWarning) console.warn(`[票面核对不一致] ${entry.name}`, entry.recognitionWarning);
    Object.assign(entry, printedOnlyFields(text, entry));
    overlay(entry, carried);
  } else if (text) {
    try {
      const fields = invoiceFromText(text);
      Object.assign(entry, fields, printedOnlyFields(text, fields));
      entry.recognitionSource = SOURCE_TEXT;
      console.log(`[票面文字识别成功] ${entry.name}`, textSummary(fields));
    } catch (error) {
      console.warn(`[票面文字识别失败] ${entry.name}`, errorText(error));
    }
  }
  performance.clearMeasures(TEXT_FIELDS_MEASURE);
  performance.measure(TEXT_FIELDS_MEASURE, { start: started, end: performance.now() });
}
