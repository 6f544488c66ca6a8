// The recognition step's use of the first page's printed text: the fields
// only the text gives (tax-inclusive total, tax, parties), the check against
// the QR code, and recognition from the text alone when the code could not be
// read. Entries of image files have no text and keep these fields empty.
import {
  SOURCE_QR,
  SOURCE_TEXT,
  crossCheck,
  disagreementText,
  invoiceFromText,
  printedOnlyFields,
  readInvoiceTextFields,
  textSummary,
} from './index.js';
import { errorText } from '../utils.js';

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

// Runs after the QR step: `qrRead` tells whether the entry's six fields came
// from its code. `pageText` is the first page's text layer, or null.
export function recognizeFromText(entry, pageText, qrRead) {
  const started = performance.now();
  Object.assign(entry, textFieldDefaults());
  const text = readFields(pageText, entry.name);
  if (qrRead) {
    entry.recognitionSource = SOURCE_QR;
    entry.recognitionWarning = disagreementText(crossCheck(entry, text));
    if (entry.recognitionWarning) console.warn(`[票面核对不一致] ${entry.name}`, entry.recognitionWarning);
    Object.assign(entry, printedOnlyFields(text, entry));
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
