import { DOMParser } from '@xmldom/xmldom';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  applyTicketData,
  printedIdNumber,
  readTicketXml,
  ticketFromEmbeddedXml,
  tripDetails,
  tripLine,
} from '../../src/recognition/tickets.js';
import { readOfd } from '../../src/ofd/document.js';
import { attachedXmlFiles } from '../../src/ofd/attachments.js';
import { invoiceDataOf } from '../../src/ofd/invoice-data.js';
import { embeddedXmlFiles } from '../../src/import/pdf-pages.js';
import {
  AIR_ITINERARY, RAILWAY_TICKET, airXbrl, railwayTicketOfd, railwayXbrl, ticketPdf,
} from '../support/ticket-fixtures.mjs';
import { gbkBytes } from '../support/xml-invoice-fixtures.mjs';

const read = (text, name = 'rai_issuer_1.xml') => readTicketXml(text, { name, DOMParser });
const fromFiles = (files) => ticketFromEmbeddedXml(files, { DOMParser });
// Text as UTF-16 bytes, little-endian unless `big`, with its byte order mark
// where `mark`.
const utf16 = (text, { mark, big = false }) => {
  const units = [...(mark ? [0xfeff] : []), ...Array.from(text, (char) => char.charCodeAt(0))];
  const bytes = Buffer.alloc(units.length * 2);
  units.forEach((unit, i) => (big ? bytes.writeUInt16BE(unit, 2 * i) : bytes.writeUInt16LE(unit, 2 * i)));
  return bytes;
};
const bytesOf = (text) => new TextEncoder().encode(text);

const RAILWAY_FIELDS = {
  kind: 'train',
  invoiceNumber: RAILWAY_TICKET.number,
  issueDate: '2025-11-03',
  passenger: '张三',
  idNumber: '1101011990****1234',
  trainNumber: 'G1234',
  from: '北京南',
  to: '上海虹桥',
  travelDate: '2025-11-03',
  departureTime: '08:00',
  seatClass: '二等座',
  carriageSeat: '05车12A号',
  eTicketNumber: RAILWAY_TICKET.eTicket,
  fare: 553,
  total: 553,
  netAmount: 507.34,
  taxAmount: 45.66,
  buyerName: '北京买方科技有限公司',
  buyerTaxId: '91110108MA01GUF37R',
};

describe('the railway ticket instance', () => {
  it.each([
    ['the 2021 taxonomy, default instance namespace', {}],
    ['the 2023 taxonomy', { version: '2023-12-31' }],
    ['prefixed instance elements', { rootPrefix: 'xbrli' }],
  ])('%s: every field', (_label, options) => {
    expect(read(railwayXbrl({}, options))).toMatchObject(RAILWAY_FIELDS);
  });

  // What instances from 12306 and other producers have been seen to do.
  const utf8 = (text) => bytesOf(text);
  const fromBytes = (bytes) => fromFiles([{ name: 'rai_issuer_1.xml', bytes }]).ticket;
  it.each([
    ['a byte order mark', () => new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(railwayXbrl())])],
    ['a blank line before the declaration', () => utf8(`\r\n${railwayXbrl()}`)],
    ['CRLF line ends and whitespace around every value', () => utf8(railwayXbrl().replace(/\n/g, '\r\n').replace(/>([^<]+)</g, '>\r\n  $1 \r\n<'))],
    ['GBK bytes as declared', () => gbkBytes(railwayXbrl().replace('encoding="UTF-8"', 'encoding="GBK"'))],
    ['a UTF-8 byte order mark though GBK is declared', () => new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(railwayXbrl().replace('encoding="UTF-8"', 'encoding="GBK"'))])],
    ['the taxonomy addressed over https', () => utf8(railwayXbrl().replace('http://xbrl.mof.gov.cn/', 'https://xbrl.mof.gov.cn/'))],
    ['contexts named by their date and facts referring to them', () => utf8(railwayXbrl().replace(/"ctx"/g, '"As_Of_2025-11-03"'))],
  ])('reads an instance with %s', (_label, write) => {
    expect(fromBytes(write())).toMatchObject(RAILWAY_FIELDS);
  });

  it.each([
    ['full-width figures and codes', {
      number: '２５１１７０００００００１２３４５６７８', fare: '５５３．００', net: '５０７．３４', tax: '４５．６６', train: 'Ｇ１２３４', issueDate: '２０２５－１１－０３',
    }, {}],
    ['figures with a currency sign or unit', { fare: '￥553.00', net: '507.34元', tax: '¥ 45.66' }, {}],
    ['carriage and seat as bare numbers', { carriage: '05', seat: '12A' }, {}],
    ['no fare but its two parts', { fare: null }, { fare: null }],
    ['dates in words', { issueDate: '2025年11月03日', travelDate: '2025年11月3日' }, {}],
    ['no passenger, identity, seat or ticket number', {
      passenger: null, idNumber: null, seatClass: null, carriage: null, seat: null, eTicket: null, time: null,
    }, { passenger: '', idNumber: '', seatClass: '', carriageSeat: '', eTicketNumber: '', departureTime: '' }],
    ['no buyer', { buyer: null, buyerId: null }, { buyerName: '', buyerTaxId: '' }],
  ])('reads an instance with %s', (_label, fields, changed) => {
    expect(read(railwayXbrl(fields))).toMatchObject({ ...RAILWAY_FIELDS, ...changed });
  });

  it('reads the trip of an instance without the passenger', () => {
    const ticket = read(railwayXbrl({ passenger: null, idNumber: null }));
    expect(tripLine(ticket)).toBe('G1234 北京南→上海虹桥 2025-11-03');
  });

  it('shows an unmasked identity number as the ticket prints it', () => {
    expect(read(railwayXbrl({ idNumber: '110101199001011234' })).idNumber).toBe('1101011990****1234');
    expect(printedIdNumber('E12345678')).toBe('E12345678');
    expect(printedIdNumber('')).toBe('');
  });

  it.each([
    ['no number', { number: '' }, '客票数据缺少发票号码'],
    ['a number that is no number', { number: 'G1234' }, '客票数据缺少发票号码'],
    ['no date', { issueDate: '' }, '客票数据缺少开票日期'],
    ['a fare that is no figure and no parts', { fare: 'abc', net: null, tax: null }, '客票数据缺少票价合计'],
    ['no fare and only one of its parts', { fare: null, tax: null }, '客票数据缺少票价合计'],
  ])('refuses an instance with %s', (_label, fields, message) => {
    expect(() => read(railwayXbrl(fields))).toThrow(message);
  });
});

describe('the air itinerary instance', () => {
  it('reads the passenger, both segments and every figure', () => {
    const ticket = read(airXbrl(), 'atr_issuer_1.xml');
    expect(ticket).toMatchObject({
      kind: 'air',
      invoiceNumber: AIR_ITINERARY.number,
      issueDate: '2025-11-06',
      passenger: '李四',
      idNumber: '110101199001011234',
      eTicketNumber: '7812345678901',
      fare: 1500,
      fuelSurcharge: 80,
      developmentFund: 100,
      otherTaxes: 0,
      total: 1680,
      taxAmount: 130.46,
      buyerName: '北京买方科技有限公司',
      buyerTaxId: '91110108MA01GUF37R',
    });
    expect(ticket.segments).toEqual(AIR_ITINERARY.segments.map((segment) => ({ ...segment })));
    expect(tripLine(ticket)).toBe('CA1501 北京首都→上海虹桥 2025-11-04 / MU5102 上海虹桥→北京首都 2025-11-06 李四');
    expect(tripDetails(ticket)).toContain('航段2：东航 MU5102 上海虹桥→北京首都 2025-11-06 19:10 Y');
  });
});

describe('the air itinerary instance as producers vary it', () => {
  it.each([
    ['no total but its parts', { total: null }, {}],
    ['no total, no other taxes', { total: null, other: null, fund: '100.00' }, { otherTaxes: null }],
    ['full-width figures', { total: '１６８０．００', fare: '１５００．００' }, {}],
  ])('%s', (_label, fields, changed) => {
    expect(read(airXbrl(fields), 'atr_issuer_1.xml')).toMatchObject({ total: 1680, fare: 1500, ...changed });
  });

  it('reads segments that leave fields out', () => {
    const segments = [{ from: '北京首都', to: '上海虹桥', flight: 'CA1501', date: '2025年11月04日' }];
    const ticket = read(airXbrl({ segments }), 'atr_issuer_1.xml');
    expect(ticket.segments).toEqual([{ from: '北京首都', to: '上海虹桥', carrier: '', flight: 'CA1501', seatClass: '', date: '2025-11-04', time: '' }]);
  });
});

describe('finding the ticket among embedded files', () => {
  const otherInvoice = '<?xml version="1.0"?><EInvoice><Header><EIid>1</EIid></Header></EInvoice>';
  const otherXbrl = '<xbrl xmlns:einv="http://xbrl.mof.gov.cn/taxonomy/2023-12-31/einv"><einv:InvoiceNumber>1</einv:InvoiceNumber></xbrl>';

  it.each([
    ['the ticket after XML of other kinds', [
      { name: 'invoice.xml', bytes: bytesOf(otherInvoice) },
      { name: 'einv.xml', bytes: bytesOf(otherXbrl) },
      { name: 'rai_issuer_1.xml', bytes: bytesOf(railwayXbrl()) },
    ], 'ticket'],
    ['nothing that is a ticket', [{ name: 'invoice.xml', bytes: bytesOf(otherInvoice) }, { name: 'x.xml', bytes: bytesOf('<a>') }], null],
    ['none at all', undefined, null],
    ['a damaged ticket instance', [{ name: 'dir/rai_issuer_1.xml', bytes: bytesOf(railwayXbrl().slice(0, 400)) }], 'error'],
    ['a ticket instance past the size bound', [{ name: 'rai_issuer_1.xml', bytes: new Uint8Array(2 * 1024 * 1024) }], 'error'],
    ['a ticket instance declaring entities', [{ name: 'rai_issuer_1.xml', text: railwayXbrl().replace('<xbrl', '<!DOCTYPE xbrl [<!ENTITY a "aaaa">]><xbrl') }], 'error'],
  ])('%s', (_label, files, expected) => {
    const found = fromFiles(files);
    if (expected === null) expect(found).toBeNull();
    else if (expected === 'ticket') expect(found.ticket.invoiceNumber).toBe(RAILWAY_TICKET.number);
    else expect(found.error).toMatch(/^客票数据无法读取: rai_issuer_1\.xml: /);
  });

  it('reads a GB18030 instance as declared', () => {
    const head = '<?xml version="1.0" encoding="GB18030"?><xbrl xmlns:rai="http://xbrl.mof.gov.cn/taxonomy/2021-11-30/rai">'
      + `<rai:ElectronicInvoiceRailwayETicketNumber>${RAILWAY_TICKET.number}</rai:ElectronicInvoiceRailwayETicketNumber>`
      + '<rai:DateOfIssue>2025-11-03</rai:DateOfIssue><rai:Fare>553.00</rai:Fare><rai:DepartureStation>';
    // 北京南 in GB18030.
    const bytes = new Uint8Array([...bytesOf(head), 0xb1, 0xb1, 0xbe, 0xa9, 0xc4, 0xcf, ...bytesOf('</rai:DepartureStation></xbrl>')]);
    expect(fromFiles([{ name: 'rai_issuer_1.xml', bytes }]).ticket.from).toBe('北京南');
  });
});

describe('the ticket on the entry', () => {
  const qrEntry = (overrides = {}) => ({
    invoiceType: '51', invoiceCode: '', invoiceNumber: RAILWAY_TICKET.number, invoiceAmount: 553, invoiceDate: '2025-11-03',
    invoiceCheckCode: '', recognitionSource: 'qr', recognitionWarning: '', invoiceTotal: 553, invoiceTax: null,
    buyerName: '', buyerTaxId: '', recognitionStatus: 'recognizing', ...overrides,
  });
  const ticket = () => read(railwayXbrl());

  it('takes the ticket fields and the tax and buyer when the QR code agrees', () => {
    const entry = qrEntry();
    applyTicketData(entry, { ticket: ticket() });
    expect(entry).toMatchObject({
      recognitionSource: 'ticket', recognitionWarning: '', ticketError: '', invoiceTotal: 553, invoiceTax: 45.66,
      buyerName: '北京买方科技有限公司', buyerTaxId: '91110108MA01GUF37R',
    });
    expect(tripLine(entry.ticket)).toBe('G1234 北京南→上海虹桥 2025-11-03 张三');
  });

  it('reports where the QR code disagrees and keeps the QR value', () => {
    const entry = qrEntry({ invoiceNumber: '25117000000099999999', invoiceAmount: 55.3, invoiceDate: '2025-11-04', invoiceType: '61' });
    applyTicketData(entry, { ticket: ticket() });
    expect(entry.invoiceNumber).toBe('25117000000099999999');
    expect(entry.recognitionWarning).toBe('客票数据与二维码不一致：发票类型 数据51，二维码61；发票号码 数据25117000000012345678，二维码25117000000099999999；'
      + '开票日期 数据2025-11-03，二维码2025-11-04；价税合计 数据553.00，二维码55.30');
  });

  it('fills the six fields from the ticket when no code could be read', () => {
    const entry = qrEntry({ invoiceType: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '', recognitionSource: '', invoiceTotal: null });
    applyTicketData(entry, { ticket: ticket() });
    expect(entry).toMatchObject({ invoiceType: '51', invoiceNumber: RAILWAY_TICKET.number, invoiceAmount: 553, invoiceDate: '2025-11-03', recognitionSource: 'ticket' });
  });

  it.each([
    ['a ticket without data', qrEntry(), null, '文件未附客票数据'],
    ['a ticket whose data is damaged', qrEntry(), { error: '客票数据无法读取: x' }, '客票数据无法读取: x'],
    ['an invoice without data', qrEntry({ invoiceType: '10' }), null, ''],
  ])('%s keeps the QR fields and says why', (_label, entry, outcome, error) => {
    applyTicketData(entry, outcome);
    expect(entry).toMatchObject({ ticket: null, ticketError: error, recognitionSource: 'qr' });
  });
});

describe('the XML an OFD package attaches', () => {
  it.each([
    ['listed', ['doc_0/attachs/rai_issuer_25117000000012345678.xml']],
    ['unlisted', ['doc_0/attachs/rai_issuer_25117000000012345678.xml']],
    ['none', []],
    ['listed from the package root', ['doc_0/attachs/rai_issuer_25117000000012345678.xml'], (name) => `/Doc_0/Attachs/${name}`],
    ['listed from the document folder', ['doc_0/attachs/rai_issuer_25117000000012345678.xml'], (name) => `Attachs/${name}`],
  ])('%s', (label, names, fileLoc) => {
    const doc = readOfd(railwayTicketOfd({ attach: label.split(' ')[0], fileLoc }).bytes, { DOMParser });
    const files = attachedXmlFiles(doc);
    expect(files.map((file) => file.name.toLowerCase())).toEqual(names);
    if (names.length) expect(fromFiles(files).ticket.trainNumber).toBe('G1234');
  });
});

// An OFD ticket may carry its fields as custom data too; its XBRL instance
// is the ticket reader's, whose names mean other things than an invoice's
// ("TotalAmount" is an itinerary's 合计, not an amount before tax).
describe('a ticket OFD\'s own data beside its instance', () => {
  it.each([
    ['a railway ticket', railwayXbrl()],
    ['an air itinerary', airXbrl({ number: RAILWAY_TICKET.number })],
  ])('%s: the instance gives none of the invoice data', (_label, xml) => {
    const doc = readOfd(railwayTicketOfd({ xml, customData: { 发票号码: RAILWAY_TICKET.number, 开票日期: '2025年11月03日', 价税合计: '553.00' } }).bytes, { DOMParser });
    expect(invoiceDataOf(doc)).toMatchObject({ invoiceNumber: RAILWAY_TICKET.number, netAmount: null, taxAmount: null, totalAmount: 553, source: 'OFD.xml' });
  });
});

// The instance as pdf.js hands a ticket PDF's embedded files over.
describe('the XML a ticket PDF embeds', () => {
  let pdfjs;
  beforeAll(async () => {
    pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  });
  const open = (bytes) => pdfjs.getDocument({ data: new Uint8Array(bytes), verbosity: 0 }).promise;

  it.each([
    ['named in its file entry', {}, 'rai_issuer_25117000000012345678.xml'],
    ['named only by its key in the name tree', { fileSpecName: null }, 'rai_issuer_25117000000012345678.xml'],
    ['named in its file entry only', { attachmentName: 'Attachment1', fileSpecName: 'rai_issuer_1.xml' }, 'rai_issuer_1.xml'],
    ['named without the .xml ending', { attachmentName: 'rai_issuer_25117000000012345678', fileSpecName: null }, 'rai_issuer_25117000000012345678'],
    ...[
      ['in UTF-16 with its byte order mark', { mark: true }],
      ['in UTF-16 without it, after a blank line', { mark: false, lead: '\r\n' }],
      ['in big-endian UTF-16 without it', { mark: false, big: true }],
    ].map(([label, encoding]) => [`named without the .xml ending, ${label}`,
      { attachmentName: 'instance', fileSpecName: null, xml: utf16(`${encoding.lead ?? ''}${railwayXbrl().replace(/encoding="UTF-8"/i, 'encoding="UTF-16"')}`, encoding) }, 'instance']),
  ])('%s', async (_label, options, name) => {
    const pdf = await open(ticketPdf(options).bytes);
    try {
      const files = await embeddedXmlFiles(pdf);
      expect(files.map((file) => file.name)).toEqual([name]);
      expect(fromFiles(files).ticket).toMatchObject(RAILWAY_FIELDS);
    } finally {
      await pdf.destroy();
    }
  });

  it('keeps out embedded files that are no XML', async () => {
    const pdf = await open(ticketPdf({ attachmentName: 'photo', fileSpecName: null, xml: '\u0089PNG not xml' }).bytes);
    try {
      expect(await embeddedXmlFiles(pdf)).toEqual([]);
    } finally {
      await pdf.destroy();
    }
  });
});
