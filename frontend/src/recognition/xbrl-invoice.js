// The invoice an XBRL instance of the Ministry of Finance's `inv` taxonomy
// describes (".../taxonomy/<date>/inv"): some classic OFD invoices carry no
// QR code and keep their fields only there. Elements are matched by local
// name under the taxonomy's prefix, as the ticket reader matches `rai` and
// `atr` (tickets.js), within the same bounds (elements walked, characters
// kept per value). Totals are read from the instance's own facts, never from
// the tuples of its goods lines.
import { allElements, factsOf, isTaxonomyElement, taxonomyParts } from './tickets.js';
import { asciiText } from './written-figures.js';
import { invoiceTypeOfTitle } from './text-fields/fields.js';

// Field -> the element names producers (and the taxonomy's versions) use.
const INVOICE_FIELDS = {
  invoiceCode: ['CodeOfInvoice', 'InvoiceCode'],
  invoiceNumber: ['NumberOfInvoice', 'InvoiceNumber'],
  invoiceDate: ['DateOfIssue', 'IssueDate', 'DateOfInvoice'],
  netAmount: ['TotalAmountExcludingTax', 'AmountExcludingTax', 'TotalAmountWithoutTax'],
  taxAmount: ['TotalTaxAmount', 'TaxAmount'],
  totalAmount: ['TaxIncludedAmountInFigures', 'TotalAmountIncludingTax', 'TotalAmount'],
  invoiceCheckCode: ['IdentifyingCode', 'CheckCode', 'CheckCodeOfInvoice'],
  invoiceType: ['TypeCodeOfInvoice', 'TypeOfInvoice'],
  sellerName: ['NameOfSeller', 'SellerName'],
  sellerTaxId: ['TaxpayerIdentificationNumberUnifiedSocialCreditCodeOfSeller', 'UnifiedSocialCreditCodeOfSeller', 'TaxpayerIdentificationNumberOfSeller'],
  buyerName: ['NameOfPurchaser', 'PurchaserName', 'NameOfBuyer'],
  buyerTaxId: ['TaxpayerIdentificationNumberUnifiedSocialCreditCodeOfPurchaser', 'UnifiedSocialCreditCodeOfPurchaser', 'TaxpayerIdentificationNumberOfPurchaser'],
};
const CODE_FIELDS = new Set(['invoiceCode', 'invoiceNumber', 'invoiceDate', 'netAmount', 'taxAmount', 'totalAmount', 'invoiceCheckCode', 'sellerTaxId', 'buyerTaxId']);
// Tuples whose facts belong to one goods line, not to the invoice.
const LINE_TUPLE = /Tuple$/;

function isInvoiceInstance(elements) {
  return elements.some((element) => isTaxonomyElement(element)
    && (taxonomyParts(element).includes('inv') || element.localName === 'NumberOfInvoice'));
}

// The instance's facts outside its tuples.
function topLevelElements(elements) {
  const inTuple = new Set();
  for (const element of elements) {
    if (!LINE_TUPLE.test(element.localName)) continue;
    for (const inner of allElements(element)) inTuple.add(inner);
  }
  return elements.filter((element) => !inTuple.has(element) && !LINE_TUPLE.test(element.localName));
}

// The invoice fields of a parsed XBRL instance (its root), as text in the
// shape the OFD invoice data reader merges (invoice-data.js): codes and
// figures in ASCII, a type given by name turned into the QR code's type
// code. Null when the XML is no `inv` instance; a bound passed throws the
// ticket reader's error.
export function invoiceFieldsOfXbrl(root) {
  if (!root || root.localName !== 'xbrl') return null;
  const elements = allElements(root);
  if (!isInvoiceInstance(elements)) return null;
  const facts = factsOf(topLevelElements(elements));
  const fields = {};
  for (const [field, names] of Object.entries(INVOICE_FIELDS)) {
    const text = names.map((name) => facts.get(name)).find(Boolean) || '';
    fields[field] = CODE_FIELDS.has(field) ? asciiText(text).trim() : text.trim();
  }
  if (fields.invoiceType && !/^\d{2}$/.test(fields.invoiceType)) fields.invoiceType = invoiceTypeOfTitle(fields.invoiceType);
  return fields;
}
