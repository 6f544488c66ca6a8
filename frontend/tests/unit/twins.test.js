// One invoice in several files (twins), and carried data weighed with the
// QR code: the rules without a page.
import { describe, expect, it } from 'vitest';
import { amountByQrRule, readingFromData } from '../../src/recognition/carried-data.js';
import { filesOf, joinTwins, twinFor, twinSummary } from '../../src/recognition/twins.js';

const NUMBER = '24320000000489101796';

function entry(name, ext, source, more = {}) {
  return {
    name,
    ext,
    sourceId: `id-${name}`,
    pages: [{ src: `blob:${name}` }],
    recognitionStatus: 'ready',
    recognitionSource: source,
    recognitionWarning: '',
    invoiceType: '31',
    invoiceCode: '',
    invoiceNumber: NUMBER,
    invoiceAmount: 4449,
    invoiceDate: '2024-12-05',
    invoiceCheckCode: '',
    invoiceTotal: null,
    invoiceTax: null,
    sellerName: '',
    sellerTaxId: '',
    buyerName: '',
    buyerTaxId: '',
    ...more,
  };
}

describe('which files are one invoice', () => {
  const pdf = entry('a.pdf', 'pdf', 'qr');
  it.each([
    ['an OFD of the same number', entry('a.ofd', 'ofd', 'data'), true],
    ['an XML of the same number', entry('a.xml', 'xml', 'xml'), true],
    ['a second PDF of the same number (a duplicate)', entry('b.pdf', 'pdf', 'qr'), false],
    ['an OFD of another number', entry('c.ofd', 'ofd', 'data', { invoiceNumber: '1' }), false],
    ['an unrecognised OFD', entry('d.ofd', 'ofd', '', { recognitionStatus: 'unrecognized' }), false],
    ['a scan of the same number', entry('e.png', 'image', 'qr'), false],
  ])('a PDF and %s: %s', (_, other, joins) => {
    expect(twinFor(other, [pdf]) === pdf).toBe(joins);
  });

  it('a row already holding an OFD takes no second OFD', () => {
    const row = entry('a.pdf', 'pdf', 'data', { twins: [{ name: 'a.ofd', ext: 'ofd', sourceId: '' }] });
    expect(twinFor(entry('b.ofd', 'ofd', 'data'), [row])).toBeNull();
    expect(twinFor(entry('a.xml', 'xml', 'xml'), [row])).toBe(row);
  });
});

describe('joining twins', () => {
  it('draws from the PDF, takes the XML\'s fields and lists every file', () => {
    const xml = entry('a.xml', 'xml', 'xml', { invoiceTotal: 4449, invoiceTax: 251.83, sellerName: '销售方', buyerName: '购买方' });
    const pdf = entry('a.pdf', 'pdf', 'qr', { invoiceTax: 1, sellerName: '', buyerTaxId: '911' });
    const { kept, dropped } = joinTwins(xml, pdf);
    expect(kept).toBe(pdf);
    expect(dropped).toBe(xml);
    expect(kept).toMatchObject({
      ext: 'pdf',
      recognitionSource: 'xml',
      invoiceTotal: 4449,
      invoiceTax: 251.83,
      sellerName: '销售方',
      buyerName: '购买方',
      buyerTaxId: '911',  // a gap of the richest filled from the other
      recognitionWarning: '',
    });
    expect(filesOf(kept).map((file) => file.name)).toEqual(['a.pdf', 'a.xml']);

    const ofd = entry('a.ofd', 'ofd', 'data', { invoiceDate: '2024-12-06' });
    const again = joinTwins(kept, ofd);
    expect(again.kept).toBe(pdf);
    expect(filesOf(pdf).map((file) => file.name)).toEqual(['a.pdf', 'a.ofd', 'a.xml']);
    expect(pdf.twinNames).toBe('a.ofd\na.xml');
    expect(twinSummary(pdf)).toBe('同一发票 3 个文件：PDF、OFD、XML');
    expect(pdf.recognitionWarning).toBe('同一发票的文件不一致：开票日期 XML2024-12-05，OFD数据2024-12-06');
  });

  it('a ticket PDF without its instance and the ticket\'s own XML: the trip and the fields from the XML', () => {
    const ticket = { kind: 'train', invoiceNumber: NUMBER, trainNumber: 'G1234' };
    const xml = entry('a.xml', 'xml', 'ticket', { invoiceType: '51', ticket, ticketError: '', invoiceTax: 45.66, buyerName: '购买方' });
    const pdf = entry('a.pdf', 'pdf', 'qr', { invoiceType: '51', ticket: null, ticketError: '文件未附客票数据' });
    const { kept } = joinTwins(pdf, xml);
    expect(kept).toBe(pdf);
    expect(kept).toMatchObject({ ticket, ticketError: '', recognitionSource: 'ticket', invoiceTax: 45.66, buyerName: '购买方', recognitionWarning: '' });
    expect(twinSummary(kept)).toBe('同一发票 2 个文件：PDF、XML');
  });

  it.each([
    ['an OFD', () => entry('a.ofd', 'ofd', 'qr', { ticket: null, ticketError: '文件未附客票数据' }), 'ticket'],
    ['an XML', () => entry('a.xml', 'xml', 'xml', { ticket: null, ticketError: '' }), 'xml'],
  ])('a ticket PDF with its instance keeps it beside %s of no ticket', (_label, other, source) => {
    const ticket = { kind: 'train', invoiceNumber: NUMBER };
    const pdf = entry('a.pdf', 'pdf', 'ticket', { ticket, ticketError: '' });
    const { kept } = joinTwins(other(), pdf);
    expect(kept).toMatchObject({ ext: 'pdf', ticket, ticketError: '', recognitionSource: source });
  });

  it('an OFD draws before an XML', () => {
    const { kept } = joinTwins(entry('a.xml', 'xml', 'xml'), entry('a.ofd', 'ofd', 'qr'));
    expect(kept.ext).toBe('ofd');
    expect(kept.recognitionSource).toBe('xml');
  });
});

describe('carried data and the QR code', () => {
  const figures = { netAmount: 4197.17, taxAmount: 251.83, totalAmount: null };
  it.each([
    ['31', figures, {}, 4449],
    ['32', { ...figures, totalAmount: 4449 }, {}, 4449],
    ['10', figures, {}, 4197.17],
    ['10', { netAmount: null, taxAmount: 13, totalAmount: 113 }, {}, 100],
    // No type code: a 20-digit number without an invoice code is fully digital.
    ['', figures, { invoiceNumber: NUMBER, invoiceCode: '' }, 4449],
    ['', figures, { invoiceNumber: '12345678', invoiceCode: '044031900111' }, 4197.17],
    ['31', { netAmount: 1, taxAmount: null, totalAmount: null }, {}, null],
  ])('type %j with %j gives %s', (type, given, data, amount) => {
    expect(amountByQrRule(type, given, data)).toBe(amount);
  });

  it('takes the data\'s figures by meaning, the type from the QR code, and reports a disagreement', () => {
    const data = {
      invoiceType: '', invoiceCode: '', invoiceNumber: NUMBER, invoiceDate: '2024-12-05', invoiceCheckCode: '', invoiceAmount: 4197.17,
      ...figures, sellerName: 'S', sellerTaxId: '', buyerName: '', buyerTaxId: '',
    };
    const qr = { invoiceType: '31', invoiceCode: '', invoiceNumber: NUMBER, invoiceAmount: 4449, invoiceDate: '2024-12-05', invoiceCheckCode: '' };
    const reading = readingFromData(data, qr);
    expect(reading.fields).toMatchObject({ invoiceType: '31', invoiceAmount: 4449 });
    expect(reading.printed).toMatchObject({ invoiceTotal: 4449, invoiceTax: 251.83, sellerName: 'S' });
    expect(reading.warning).toBe('');
    expect(readingFromData(data, { ...qr, invoiceAmount: 4450, invoiceDate: '2024-12-06' }).warning)
      .toBe('发票数据与二维码不一致：开票日期 数据2024-12-05，二维码2024-12-06；价税合计 数据4449.00，二维码4450.00');
  });
});
