// Railway tickets and air itineraries from the XBRL instance their files
// carry (a PDF's embedded file, an OFD's attachment): the trip, the
// passenger, the fare's parts and the buyer, weighed against the QR code.
//
// The Ministry of Finance's e-voucher taxonomies publish one namespace per
// kind and version (".../taxonomy/2021-11-30/rai", ".../2023-12-31/atr"):
// elements are matched by local name under that prefix, never by one dated
// namespace. Where producers (and the taxonomy's versions) name a field in
// more than one way, every known name is tried in order.
import { decodeXmlText } from '../ofd/package.js';
import { parseXml } from '../ofd/xml.js';
import { EMBEDDED_XML_MAX_BYTES, EMBEDDED_XML_MAX_FILES } from '../import/pdf-pages.js';
import { asciiText, writtenAmount } from './written-figures.js';
import { KIND_AIR, KIND_TRAIN, AIR_TICKET_TYPE, TRAIN_TICKET_TYPE, kindOf } from './kinds.js';

export const TAXONOMY_PREFIX = 'http://xbrl.mof.gov.cn/taxonomy/';
// The same address as producers write it: over https too, in any case.
const TAXONOMY_ADDRESS = /^https?:\/\/xbrl\.mof\.gov\.cn\/taxonomy\//i;

// The reader's own refusal of an instance: a field missing, a bound passed.
export class TicketDataError extends Error {}
// Elements walked per instance, segments kept, characters kept per value.
const MAX_ELEMENTS = 20000;
const MAX_SEGMENTS = 16;
const MAX_VALUE_CHARS = 200;

const RAILWAY_FIELDS = {
  invoiceNumber: ['ElectronicInvoiceRailwayETicketNumber', 'InvoiceNumber'],
  issueDate: ['DateOfIssue', 'IssueDate'],
  passenger: ['Name', 'PassengerName', 'NameOfPassenger'],
  idNumber: ['IdNumber', 'IDNumber', 'ValidIdNumber', 'IdentityCardNumber'],
  trainNumber: ['TrainNumber', 'TrainNo'],
  from: ['DepartureStation', 'StationOfDeparture'],
  to: ['DestinationStation', 'ArrivalStation', 'StationOfDestination'],
  travelDate: ['TravelDate', 'DateOfTravel', 'RidingDate'],
  departureTime: ['DepartureTime', 'TimeOfDeparture'],
  seatClass: ['SeatLevel', 'SeatClass', 'SeatType'],
  carriage: ['Carriage', 'CarriageNumber', 'Coach'],
  seat: ['Seat', 'SeatNumber'],
  eTicketNumber: ['ETicketNumber', 'ElectronicTicketNumber', 'ElectronicTicketNum'],
  fare: ['Fare', 'TicketPrice'],
  netAmount: ['TotalAmountExcludingTax', 'AmountExcludingTax'],
  taxAmount: ['TaxAmount', 'VatTaxAmount'],
  taxRate: ['TaxRate', 'VatRate'],
  buyerName: ['NameOfPurchaser', 'PurchaserName'],
  buyerTaxId: ['UnifiedSocialCreditCodeOfPurchaser', 'TaxpayerIdentificationNumberOfPurchaser'],
};

const AIR_FIELDS = {
  invoiceNumber: ['ElectronicInvoiceAirTransportReceiptNumber', 'InvoiceNumber'],
  issueDate: ['IssueDate', 'DateOfIssue'],
  passenger: ['PassengerName', 'NameOfPassenger', 'Name'],
  idNumber: ['ValidIdNumber', 'IdNumber', 'IDNumber'],
  eTicketNumber: ['ETicketNumber', 'ElectronicTicketNumber', 'ElectronicTicketNum'],
  fare: ['Fare'],
  fuelSurcharge: ['FuelSurcharge'],
  developmentFund: ['CivilAviationDevelopmentFund'],
  otherTaxes: ['OtherTaxes'],
  total: ['TotalAmount', 'Total'],
  taxAmount: ['VatTaxAmount', 'TaxAmount'],
  taxRate: ['VatRate', 'TaxRate'],
  buyerName: ['NameOfPurchaser', 'PurchaserName'],
  buyerTaxId: ['UnifiedSocialCreditCodeOfPurchaser', 'TaxpayerIdentificationNumberOfPurchaser'],
};

const SEGMENT_TUPLES = ['DetailInformationOfAirTicketTuple', 'FlightSegmentTuple'];
const SEGMENT_FIELDS = {
  from: ['DepartureStation', 'StationOfDeparture'],
  to: ['DestinationStation', 'ArrivalStation'],
  carrier: ['Carrier'],
  flight: ['Flight', 'FlightNumber'],
  seatClass: ['Class', 'SeatClass', 'SeatLevel'],
  date: ['CarrierDate', 'FlightDate', 'DateOfFlight'],
  time: ['DepartureTime', 'TimeOfDeparture'],
};

const AMOUNT_FIELDS = new Set(['fare', 'netAmount', 'taxAmount', 'fuelSurcharge', 'developmentFund', 'otherTaxes', 'total']);
// Fields that are figures and codes, read as ASCII: full-width digits and
// letters are written by some producers. Names (stations, people, the buyer)
// keep their characters as printed.
const CODE_FIELDS = new Set([
  'invoiceNumber', 'issueDate', 'idNumber', 'trainNumber', 'travelDate', 'departureTime', 'carriage', 'seat',
  'eTicketNumber', 'buyerTaxId', 'taxRate', 'flight', 'date', 'time',
]);

export function isTaxonomyElement(element) {
  return TAXONOMY_ADDRESS.test(String(element.namespaceURI || ''));
}

function children(element) {
  const list = [];
  for (let node = element.firstChild; node; node = node.nextSibling) if (node.nodeType === 1) list.push(node);
  return list;
}

// A fact's text; xsi:nil facts and empty ones give ''.
function factText(element) {
  if (!element) return '';
  const text = String(element.textContent ?? '').replace(/\s+/g, ' ').trim();
  return text.length > MAX_VALUE_CHARS ? text.slice(0, MAX_VALUE_CHARS) : text;
}

// The taxonomy's facts among `elements` by local name: the first non-empty
// one of each name.
export function factsOf(elements) {
  const facts = new Map();
  for (const element of elements) {
    if (!isTaxonomyElement(element)) continue;
    const text = factText(element);
    if (text && !facts.has(element.localName)) facts.set(element.localName, text);
  }
  return facts;
}

function pick(facts, names) {
  for (const name of names) {
    const value = facts.get(name);
    if (value) return value;
  }
  return '';
}

// "2025-11-03", "20251103", "2025年11月03日" (a time after it is ignored) as
// YYYY-MM-DD; '' when the text is no date.
export function ticketDate(text) {
  const match = /^(\d{4})\s*[年\-/.]?\s*(\d{1,2})\s*[月\-/.]?\s*(\d{1,2})/.exec(asciiText(text));
  if (!match) return '';
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return '';
  return `${match[1]}-${match[2].padStart(2, '0')}-${match[3].padStart(2, '0')}`;
}

// The identity number as the ticket prints it: 12306 shows the first ten and
// the last four characters of an 18-character number. A number that already
// carries a mask, or of another length, is kept as written.
export function printedIdNumber(text) {
  const value = String(text ?? '').trim();
  if (value.includes('*') || value.length !== 18) return value;
  return `${value.slice(0, 10)}****${value.slice(14)}`;
}

// The sum of figures to the cent; null when one of them is missing.
function sumOf(values) {
  if (!values.length || values.some((value) => value === null)) return null;
  return Math.round(values.reduce((sum, value) => sum + value, 0) * 100) / 100;
}

// "05车12A号" as the ticket prints it, from the carriage and the seat as
// written: bare numbers ("05", "12A") get the words the ticket adds to them.
export function carriageSeatText(carriage, seat) {
  const car = /^\d+$/.test(carriage) ? `${carriage}车` : carriage;
  const place = /^\d+[A-Z]?$/i.test(seat) ? `${seat}号` : seat;
  return `${car}${place}`;
}

// Which kind an instance is: by the taxonomy named in its namespaces, else
// by the number element it carries.
function kindOfInstance(elements) {
  let kind = '';
  for (const element of elements) {
    if (!isTaxonomyElement(element)) continue;
    // The taxonomy's name stands after its date ("…/2021-11-30/rai"); taken
    // from any part of the address, so another order is known too.
    const parts = taxonomyParts(element);
    if (parts.includes('rai') || element.localName === 'ElectronicInvoiceRailwayETicketNumber') return KIND_TRAIN;
    if (parts.includes('atr') || element.localName === 'ElectronicInvoiceAirTransportReceiptNumber') kind = KIND_AIR;
  }
  return kind;
}

// The taxonomy's name in an element's namespace ("rai", "atr", "inv"): the
// parts of the address after the prefix, lower-cased ("2021-11-30", "rai").
export function taxonomyParts(element) {
  return String(element.namespaceURI).replace(TAXONOMY_ADDRESS, '').toLowerCase().split('/');
}

// Every element below the root, depth first, at most MAX_ELEMENTS of them.
export function allElements(root) {
  const list = [];
  const stack = children(root).reverse();
  while (stack.length) {
    if (list.length >= MAX_ELEMENTS) throw new TicketDataError(`元素超过${MAX_ELEMENTS}个`);
    const element = stack.pop();
    list.push(element);
    const below = children(element);
    for (let i = below.length - 1; i >= 0; i -= 1) stack.push(below[i]);
  }
  return list;
}

function fieldsOf(facts, names) {
  const fields = {};
  for (const [field, candidates] of Object.entries(names)) {
    const text = pick(facts, candidates);
    fields[field] = AMOUNT_FIELDS.has(field) ? writtenAmount(text) : CODE_FIELDS.has(field) ? asciiText(text) : text;
  }
  return fields;
}

function segmentsOf(elements) {
  const segments = [];
  for (const element of elements) {
    if (!isTaxonomyElement(element) || !SEGMENT_TUPLES.includes(element.localName)) continue;
    const facts = factsOf(children(element));
    const segment = {};
    for (const [field, candidates] of Object.entries(SEGMENT_FIELDS)) {
      const text = pick(facts, candidates);
      segment[field] = CODE_FIELDS.has(field) ? asciiText(text) : text;
    }
    segment.date = ticketDate(segment.date) || segment.date;
    if (Object.values(segment).some(Boolean)) segments.push(segment);
    if (segments.length >= MAX_SEGMENTS) break;
  }
  return segments;
}

// The ticket an XBRL instance describes: { kind: 'train' | 'air', ... }; null
// when the XML is no ticket instance (another kind of XML may well sit in a
// file); throws (a Chinese message) when it is one but lacks what makes a
// ticket: its number, its date or its total.
export function readTicketXml(text, { name = '', DOMParser } = {}) {
  return readTicketRoot(parseXml(String(text ?? ''), name, DOMParser), name);
}

// The same for an instance already parsed (its root element).
export function readTicketRoot(root, name = '') {
  if (root.localName !== 'xbrl') return null;
  const elements = allElements(root);
  const kind = kindOfInstance(elements);
  if (!kind) return null;
  const facts = factsOf(elements);
  let ticket;
  if (kind === KIND_TRAIN) {
    const fields = fieldsOf(facts, RAILWAY_FIELDS);
    ticket = {
      kind,
      ...fields,
      travelDate: ticketDate(fields.travelDate) || fields.travelDate,
      idNumber: printedIdNumber(fields.idNumber),
      carriageSeat: carriageSeatText(fields.carriage, fields.seat),
      // The fare is the tax-inclusive total; an instance that leaves it out
      // still gives it as its two parts.
      total: fields.fare ?? sumOf([fields.netAmount, fields.taxAmount]),
    };
  } else {
    const fields = fieldsOf(facts, AIR_FIELDS);
    // 合计 is the fare and fuel surcharge (both with their VAT) and the
    // charges beside them; an instance without it gives it so.
    const parts = [fields.fare, fields.fuelSurcharge, fields.developmentFund, fields.otherTaxes];
    const total = fields.total ?? (fields.fare === null ? null : sumOf(parts.filter((part) => part !== null)));
    ticket = { kind, ...fields, total, segments: segmentsOf(elements) };
  }
  ticket.issueDate = ticketDate(ticket.issueDate);
  if (!/^\d{8,24}$/.test(ticket.invoiceNumber)) throw new TicketDataError('客票数据缺少发票号码');
  if (!ticket.issueDate) throw new TicketDataError('客票数据缺少开票日期');
  if (ticket.total === null) throw new TicketDataError('客票数据缺少票价合计');
  ticket.source = name;
  return ticket;
}

// The type code the QR code of that ticket carries.
export function typeOfTicket(ticket) {
  return ticket.kind === KIND_AIR ? AIR_TICKET_TYPE : TRAIN_TICKET_TYPE;
}

// The ticket among a file's embedded XML files ([{ name, bytes | text }]):
// { ticket } from the first that is a ticket instance, { error } when one
// looked like a ticket's and could not be read (none read), null when none
// is a ticket's.
export function ticketFromEmbeddedXml(files, { DOMParser } = {}) {
  let failure = null;
  for (const file of (Array.isArray(files) ? files : []).slice(0, EMBEDDED_XML_MAX_FILES)) {
    const name = String(file?.name ?? '');
    try {
      const size = file.bytes ? file.bytes.length : String(file.text ?? '').length;
      if (size > EMBEDDED_XML_MAX_BYTES) throw new TicketDataError(`附件过大（${size}字节）`);
      const text = file.bytes ? decodeXmlText(file.bytes) : String(file.text ?? '');
      const ticket = readTicketXml(text, { name, DOMParser });
      if (ticket) return { ticket };
    } catch (error) {
      const cause = error && error.message ? error.message : String(error);
      console.warn(`[客票数据读取失败] ${name}`, cause);
      // Only a file named as a ticket instance counts as a damaged ticket;
      // any other XML that cannot be read is not this reader's concern.
      if (!failure && /^(rai|atr)[_-]/i.test(name.split('/').pop())) failure = `客票数据无法读取: ${name.split('/').pop()}: ${cause}`;
    }
  }
  return failure ? { error: failure } : null;
}

function sameAmount(a, b) {
  return Math.abs(a - b) < 0.005;
}

// [{ label, qr, data }] where the QR code's fields and the ticket's disagree:
// kind, number, issue date and the tax-inclusive total.
export function ticketDisagreements(entry, ticket) {
  const found = [];
  const type = String(entry.invoiceType ?? '').trim();
  if (type && type !== typeOfTicket(ticket)) found.push({ label: '发票类型', qr: type, data: typeOfTicket(ticket) });
  const number = String(entry.invoiceNumber ?? '').trim();
  if (number && number !== ticket.invoiceNumber) found.push({ label: '发票号码', qr: number, data: ticket.invoiceNumber });
  const date = ticketDate(entry.invoiceDate);
  if (date && date !== ticket.issueDate) found.push({ label: '开票日期', qr: date, data: ticket.issueDate });
  if (typeof entry.invoiceAmount === 'number' && Number.isFinite(entry.invoiceAmount) && !sameAmount(entry.invoiceAmount, ticket.total)) {
    found.push({ label: '价税合计', qr: entry.invoiceAmount.toFixed(2), data: ticket.total.toFixed(2) });
  }
  return found;
}

export const SOURCE_TICKET = 'ticket';

// The recognition step's use of a ticket's data, after the QR and text steps
// (which set the six fields, or left them empty). `outcome`: what
// ticketFromEmbeddedXml gave. With a ticket: its fields go on the entry, the
// QR fields are checked against it (the QR value stands) or, when the code
// could not be read, taken from it. Without one: an entry the QR code calls
// a ticket says why its trip is missing (`ticketError`).
export function applyTicketData(entry, outcome) {
  entry.ticket = null;
  entry.ticketError = '';
  if (!outcome || !outcome.ticket) {
    if (outcome && outcome.error) entry.ticketError = outcome.error;
    else if (kindOf(entry) === KIND_TRAIN || kindOf(entry) === KIND_AIR) entry.ticketError = '文件未附客票数据';
    return;
  }
  const { ticket } = outcome;
  const read = entry.invoiceNumber !== '' || entry.invoiceDate !== '' || entry.invoiceAmount != null;
  if (read) {
    const disagreements = ticketDisagreements(entry, ticket);
    if (disagreements.length) {
      const text = `客票数据与二维码不一致：${disagreements.map((d) => `${d.label} 数据${d.data}，二维码${d.qr}`).join('；')}`;
      entry.recognitionWarning = entry.recognitionWarning ? `${entry.recognitionWarning}；${text}` : text;
    }
  } else {
    Object.assign(entry, {
      invoiceType: typeOfTicket(ticket),
      invoiceCode: '',
      invoiceNumber: ticket.invoiceNumber,
      invoiceAmount: ticket.total,
      invoiceDate: ticket.issueDate,
      invoiceCheckCode: '',
    });
  }
  entry.ticket = ticket;
  entry.recognitionSource = SOURCE_TICKET;
  entry.invoiceTotal = ticket.total;
  if (ticket.taxAmount !== null) entry.invoiceTax = ticket.taxAmount;
  if (ticket.buyerName) entry.buyerName = ticket.buyerName;
  if (ticket.buyerTaxId) entry.buyerTaxId = ticket.buyerTaxId;
}

// The entry fields this step owns, as a new entry has them.
export function ticketDefaults() {
  return { ticket: null, ticketError: '' };
}

// The trip in one line: "G1234 北京南→上海虹桥 2025-11-03 张三"; an
// itinerary's segments one after another. '' without ticket data.
export function tripLine(ticket) {
  if (!ticket) return '';
  const join = (parts) => parts.filter(Boolean).join(' ');
  const route = (from, to) => (from || to ? `${from || '?'}→${to || '?'}` : '');
  if (ticket.kind === KIND_TRAIN) {
    return join([ticket.trainNumber, route(ticket.from, ticket.to), ticket.travelDate, ticket.passenger]);
  }
  const legs = (ticket.segments || []).map((segment) => join([segment.flight, route(segment.from, segment.to), segment.date]));
  return join([legs.filter(Boolean).join(' / '), ticket.passenger]);
}

// More of the ticket for the row's tooltip.
export function tripDetails(ticket) {
  if (!ticket) return '';
  const lines = [];
  const add = (label, value) => {
    if (value) lines.push(`${label}：${value}`);
  };
  if (ticket.kind === KIND_TRAIN) {
    add('乘车人', ticket.passenger);
    add('证件号', ticket.idNumber);
    add('车次', ticket.trainNumber);
    add('出发', [ticket.from, ticket.travelDate, ticket.departureTime].filter(Boolean).join(' '));
    add('到达', ticket.to);
    add('座位', [ticket.seatClass, ticket.carriageSeat].filter(Boolean).join(' '));
  } else {
    add('旅客', ticket.passenger);
    add('证件号', ticket.idNumber);
    (ticket.segments || []).forEach((segment, index) => {
      add(`航段${index + 1}`, [segment.carrier, segment.flight, `${segment.from}→${segment.to}`, segment.date, segment.time, segment.seatClass].filter(Boolean).join(' '));
    });
  }
  add('电子客票号', ticket.eTicketNumber);
  add('数据来源', ticket.source);
  return lines.join('\n');
}

// The spreadsheet's ticket columns, after the invoice ones: one row per
// ticket, an itinerary's segments joined.
export const TICKET_COLUMNS = [
  '乘车人/旅客', '证件号', '车次/航班', '出发地', '到达地', '出行日期', '出发时间', '座位等级', '车厢座位', '承运人',
  '电子客票号', '票价', '燃油附加费', '民航发展基金', '其他税费', '不含税金额',
];

const SEGMENT_JOIN = ' / ';

function amountCell(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : '';
}

// An entry's cells of TICKET_COLUMNS (all empty for an invoice).
export function ticketCells(entry) {
  const cells = Object.fromEntries(TICKET_COLUMNS.map((column) => [column, '']));
  const ticket = entry && entry.ticket;
  if (!ticket) return cells;
  const segments = ticket.kind === KIND_AIR ? ticket.segments || [] : [{
    flight: ticket.trainNumber, from: ticket.from, to: ticket.to, date: ticket.travelDate, time: ticket.departureTime,
    seatClass: ticket.seatClass, carrier: '',
  }];
  const joined = (field) => (segments.some((segment) => segment[field]) ? segments.map((segment) => segment[field] || '-').join(SEGMENT_JOIN) : '');
  Object.assign(cells, {
    '乘车人/旅客': ticket.passenger || '',
    证件号: ticket.idNumber || '',
    '车次/航班': joined('flight'),
    出发地: joined('from'),
    到达地: joined('to'),
    出行日期: joined('date'),
    出发时间: joined('time'),
    座位等级: joined('seatClass'),
    车厢座位: ticket.carriageSeat || '',
    承运人: joined('carrier'),
    电子客票号: ticket.eTicketNumber || '',
    票价: amountCell(ticket.fare),
    燃油附加费: amountCell(ticket.fuelSurcharge),
    民航发展基金: amountCell(ticket.developmentFund),
    其他税费: amountCell(ticket.otherTaxes),
    不含税金额: amountCell(ticket.netAmount),
  });
  return cells;
}
