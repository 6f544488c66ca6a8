// Fully digital invoices as XML: the fields the QR code would give, the rest
// of the page, and what is refused before a parser sees it.
import { DOMParser } from '@xmldom/xmldom';
import { describe, expect, it } from 'vitest';
import {
  XML_MAX_BYTES, XmlInvoiceError, amountInCapitals, readXmlInvoice, taxRateText,
} from '../../src/recognition/xml-invoice.js';
import { gbkBytes, xmlInvoice } from '../support/xml-invoice-fixtures.mjs';
import { airXbrl, railwayXbrl } from '../support/ticket-fixtures.mjs';

const bytesOf = (text) => new TextEncoder().encode(text);
const read = (text, name = 'a.xml') => readXmlInvoice(bytesOf(text), { name, DOMParser });

describe('reading a fully digital invoice XML', () => {
  it('gives the QR fields of a special invoice (amount: the tax-inclusive total) and what its page prints', () => {
    const invoice = read(xmlInvoice({ kind: '31', number: '24320000000489101796', issued: '2024-12-05 09:01:02', net: '4197.17', tax: '251.83', total: '4449.00' }));
    expect(invoice).toMatchObject({
      invoiceType: '31',
      invoiceCode: '',
      invoiceNumber: '24320000000489101796',
      invoiceDate: '2024-12-05',
      invoiceAmount: 4449,
      invoiceCheckCode: '',
      netAmount: 4197.17,
      taxAmount: 251.83,
      totalAmount: 4449,
      seller: { name: '测试销售方有限公司', taxId: '91440300MA5TEST01X', address: '测试地址', phone: '010-1234' },
      buyer: { name: '测试购买方有限公司', taxId: '91110000MA0TEST02Y' },
      remark: '测试备注',
      drawer: '张三',
    });
    expect(invoice.items).toEqual([{
      name: '*信息技术服务*软件服务费', model: 'V1', unit: '项', quantity: '1', unitPrice: '4197.17', amount: 4197.17, taxRate: '13%', tax: 251.83,
    }]);
  });

  it('reads an ordinary invoice with a lower-case root and a "*" tax rate line', () => {
    const invoice = read(xmlInvoice({
      kind: '32',
      root: 'einvoice',
      net: '300.00',
      tax: '9.00',
      total: '309.00',
      items: [
        { name: '*运输服务*客运服务费', quantity: '1', unitPrice: '300', amount: '300.00', taxRate: '0.03', tax: '9.00' },
        { name: '*预付卡*充值', amount: '0.00', taxRate: '*', tax: '*' },
      ],
    }));
    expect(invoice.invoiceType).toBe('32');
    expect(invoice.invoiceAmount).toBe(309);
    expect(invoice.items.map((item) => [item.taxRate, item.tax])).toEqual([['3%', 9], ['*', null]]);
  });

  it.each([
    ['the number from TaxSupervisionInfo when the header has none', { omit: ['EIid'], number: '24440000000000000042' }, { invoiceNumber: '24440000000000000042' }],
    ['the request time when no issue time is written', { omit: ['IssueTime'], issued: '2025-01-02 03:04:05' }, { invoiceDate: '2025-01-02' }],
    ['the total as amount plus tax when it is not written', { omit: ['TotalTax-includedAmount'], net: '100.10', tax: '13.02' }, { invoiceAmount: 113.12, totalAmount: 113.12 }],
    ['no kind when the label is missing', { omit: ['GeneralOrSpecialVAT'] }, { invoiceType: '' }],
  ])('takes %s', (_, options, expected) => {
    expect(read(xmlInvoice(options))).toMatchObject(expected);
  });

  // What files from the platform and from other producers have been seen to
  // do: each still gives the same fields.
  const SPECIAL = { kind: '31', number: '24320000000489101796', net: '4197.17', tax: '251.83', total: '4449.00' };
  const SPECIAL_FIELDS = {
    invoiceType: '31', invoiceNumber: '24320000000489101796', invoiceDate: '2024-12-05', invoiceAmount: 4449,
    netAmount: 4197.17, taxAmount: 251.83, totalAmount: 4449,
  };
  const utf8 = (text) => bytesOf(text);
  const utf16 = (text, { mark, big = false }) => {
    const units = [...(mark ? [0xfeff] : []), ...Array.from(text, (char) => char.charCodeAt(0))];
    const bytes = new Uint8Array(units.length * 2);
    units.forEach((unit, i) => {
      bytes[2 * i + (big ? 1 : 0)] = unit & 0xff;
      bytes[2 * i + (big ? 0 : 1)] = unit >> 8;
    });
    return bytes;
  };
  it.each([
    ['a byte order mark', (o) => new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(xmlInvoice(o))])],
    ['a blank line before the declaration', (o) => utf8(`\r\n${xmlInvoice(o)}`)],
    ['CRLF line ends and indentation', (o) => utf8(xmlInvoice(o).replace(/></g, '>\r\n    <'))],
    ['whitespace around every value', (o) => utf8(xmlInvoice(o).replace(/>([^<]+)</g, '>\n  $1\t\n<'))],
    ['GBK bytes as declared', (o) => gbkBytes(xmlInvoice({ ...o, encoding: 'GBK' }))],
    ['GB18030 bytes as declared', (o) => gbkBytes(xmlInvoice({ ...o, encoding: 'GB18030' }))],
    ['a UTF-8 byte order mark though GBK is declared', (o) => new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(xmlInvoice({ ...o, encoding: 'GBK' }))])],
    ['UTF-16 with its byte order mark', (o) => utf16(xmlInvoice({ ...o, encoding: 'UTF-16' }), { mark: true })],
    ['UTF-16 without its byte order mark', (o) => utf16(xmlInvoice({ ...o, encoding: 'UTF-16' }), { mark: false })],
    ['big-endian UTF-16 without its byte order mark', (o) => utf16(xmlInvoice({ ...o, encoding: 'UTF-16' }), { mark: false, big: true })],
    ['UTF-16 without its byte order mark after a blank line', (o) => utf16(`\r\n ${xmlInvoice({ ...o, encoding: 'UTF-16' })}`, { mark: false })],
    ['the supervision block before the data', (o) => {
      const text = xmlInvoice(o);
      const block = /<TaxSupervisionInfo>.*<\/TaxSupervisionInfo>/.exec(text)[0];
      return utf8(text.replace(block, '').replace('<EInvoiceData>', `${block}<EInvoiceData>`));
    }],
    ['every block one level deeper', (o) => utf8(xmlInvoice(o).replace(/<Header>/, '<Invoice><Header>').replace(/<\/EInvoice>$/, '</Invoice></EInvoice>'))],
    ['the label code one level deeper', (o) => utf8(xmlInvoice({ ...o, label: '<Label><LabelCode>01</LabelCode></Label>' }))],
    ['the label code as a bare number', (o) => utf8(xmlInvoice({ ...o, label: '1' }))],
    ['the label named only', (o) => utf8(xmlInvoice({ ...o, label: '<LabelName>增值税专用发票</LabelName>' }))],
    ['a compact issue time', (o) => utf8(xmlInvoice({ ...o, issued: '20241205103000' }))],
    ['a date in words', (o) => utf8(xmlInvoice({ ...o, issued: '2024年12月05日' }))],
    ['an original invoice number in a block before the supervision block', (o) => utf8(xmlInvoice({ ...o, omit: ['EIid'] })
      .replace('<AdditionalInformation>', '<RedInvoiceInformation><InvoiceNumber>24320000000000000001</InvoiceNumber></RedInvoiceInformation><AdditionalInformation>'))],
    ['full-width figures', (o) => utf8(xmlInvoice({ ...o, net: '４１９７．１７', tax: '２５１．８３', total: '￥４，４４９．００' }))],
  ])('reads an invoice with %s', (_label, write) => {
    const invoice = readXmlInvoice(write({ ...SPECIAL, issued: '2024-12-05 10:30:00' }), { name: 'a.xml', DOMParser });
    expect(invoice).toMatchObject(SPECIAL_FIELDS);
    expect(invoice.seller).toMatchObject({ name: '测试销售方有限公司', taxId: '91440300MA5TEST01X' });
    expect(invoice.buyer).toMatchObject({ name: '测试购买方有限公司', taxId: '91110000MA0TEST02Y' });
    expect(invoice.items).toHaveLength(1);
    expect(invoice.items[0]).toMatchObject({ name: '*信息技术服务*软件服务费', amount: 4197.17, taxRate: '13%', tax: 251.83 });
  });

  it.each([
    ['items inside a list element', { wrapItems: 'IssuItemInformations' }],
    ['party fields inside an element of their own', { wrapParty: 'Detail' }],
  ])('finds %s', (_label, options) => {
    const invoice = read(xmlInvoice({
      ...options,
      items: [
        { name: '*餐饮服务*餐费', amount: '50.00', taxRate: '0.06', tax: '3.00' },
        { name: '*餐饮服务*茶位费', amount: '50.00', taxRate: '0.06', tax: '3.00' },
      ],
    }));
    expect(invoice.items.map((item) => item.name)).toEqual(['*餐饮服务*餐费', '*餐饮服务*茶位费']);
    expect(invoice.seller).toMatchObject({ name: '测试销售方有限公司', taxId: '91440300MA5TEST01X', address: '测试地址' });
    expect(invoice.buyer).toMatchObject({ name: '测试购买方有限公司', taxId: '91110000MA0TEST02Y' });
  });

  it('reads a red-letter invoice: negative figures, no decimals', () => {
    const invoice = read(xmlInvoice({
      net: '-100', tax: '-13', total: '-113',
      items: [{ name: '*信息技术服务*软件服务费', quantity: '-1', unitPrice: '100', amount: '-100', taxRate: '13%', tax: '-13' }],
    }));
    expect(invoice).toMatchObject({ invoiceAmount: -113, netAmount: -100, taxAmount: -13, totalAmount: -113 });
    expect(invoice.items[0]).toMatchObject({ amount: -100, tax: -13, taxRate: '13%' });
  });

  it('reads an invoice without its optional blocks', () => {
    const text = xmlInvoice({ remark: null, drawer: null })
      .replace(/<BuyerInformation>.*?<\/BuyerInformation>/, '')
      .replace(/<AdditionalInformation>.*?<\/AdditionalInformation>/, '')
      .replace(/<IssuItemInformation>.*?<\/IssuItemInformation>/, '');
    expect(read(text)).toMatchObject({
      invoiceNumber: '24440000000012345678', invoiceAmount: 113, buyer: { name: '', taxId: '' }, items: [], remark: '', drawer: '',
    });
  });

  it.each([
    ['a root other than EInvoice', '<?xml version="1.0"?><Invoice><EIid>1</EIid></Invoice>', '不是数电发票XML: 根元素为 <Invoice>，应为 <EInvoice>'],
    ['a document type declaration', '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaa">]><EInvoice>&a;</EInvoice>', 'XML文件含文档类型声明，不予读取'],
    ['an entity declaration anywhere', '<EInvoice><!ENTITY a "b"></EInvoice>', 'XML文件含文档类型声明，不予读取'],
    ['malformed XML', '<EInvoice><Header></EInvoice>', 'XML文件解析失败: a.xml'],
    ['no number', xmlInvoice({ omit: ['EIid', 'InvoiceNumber'] }), '数电发票XML不完整: 发票号码不能为空'],
    ['no total and no tax', xmlInvoice({ omit: ['TotalTax-includedAmount', 'TotalTaxAm'] }), '数电发票XML不完整: 发票金额格式不正确'],
  ])('refuses %s with its cause', (_, text, message) => {
    expect(() => read(text)).toThrow(message);
  });

  // 12306 and the platform hand a ticket out as PDF, OFD and its XBRL
  // instance as an XML file of its own.
  it.each([
    ['a railway ticket', railwayXbrl(), 'rai_issuer_1.xml', {
      invoiceType: '51', invoiceNumber: '25117000000012345678', invoiceDate: '2025-11-03', invoiceAmount: 553,
      netAmount: 507.34, taxAmount: 45.66, totalAmount: 553, buyer: { name: '北京买方科技有限公司', taxId: '91110108MA01GUF37R' },
    }, 'G1234'],
    ['an air itinerary', airXbrl(), 'atr_issuer_1.xml', {
      invoiceType: '61', invoiceNumber: '25119110000000005678', invoiceDate: '2025-11-06', invoiceAmount: 1680,
      netAmount: 1549.54, taxAmount: 130.46, totalAmount: 1680,
    }, 'CA1501'],
  ])('reads %s\'s own XML as the invoice its page shows, with the ticket', (_label, text, name, expected, code) => {
    const invoice = read(text, name);
    expect(invoice).toMatchObject({ invoiceCode: '', invoiceCheckCode: '', ...expected });
    expect(invoice.ticket).toMatchObject({ invoiceNumber: expected.invoiceNumber, total: expected.invoiceAmount, source: name });
    expect(invoice.items).toHaveLength(1);
    expect(invoice.items[0]).toMatchObject({ amount: expected.netAmount, tax: expected.taxAmount, taxRate: '9%' });
    expect(invoice.remark).toContain(code);
  });

  it.each([
    ['an instance of another taxonomy', '<xbrl xmlns:einv="http://xbrl.mof.gov.cn/taxonomy/2023-12-31/einv"><einv:InvoiceNumber>1</einv:InvoiceNumber></xbrl>',
      '不是数电发票XML: 根元素为 <xbrl>，应为 <EInvoice>'],
    ['a ticket instance without its date', railwayXbrl({ issueDate: null }), '客票数据无法读取: 客票数据缺少开票日期'],
    ['a ticket instance larger than one embedded may be', railwayXbrl().replace('<rai:Remarks', `<!--${'x'.repeat(1024 * 1024)}--><rai:Remarks`), /^客票数据无法读取: 附件过大（\d+字节）$/],
  ])('refuses %s with its cause', (_label, text, message) => {
    expect(() => read(text)).toThrow(message);
  });

  it('refuses a file larger than an invoice can be before decoding it', () => {
    const bytes = new Uint8Array(XML_MAX_BYTES + 1);
    expect(() => readXmlInvoice(bytes, { DOMParser })).toThrow(/^XML文件过大: 4194305 字节（上限 4 MiB）$/);
  });
});

// xmldom reports every error it meets on the console; the fuzz run meets
// hundreds.
class QuietDOMParser extends DOMParser {
  constructor() {
    super({ onError: () => {} });
  }
}

describe('damaged files', () => {
  it('a seeded run of damaged invoices: each is read or refused with a cause of its own', () => {
    let seed = 20241205;
    const random = () => {  // xorshift32
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) / 4294967296;
    };
    const base = bytesOf(xmlInvoice({ kind: '31', items: [{ name: '*a*b', amount: '1.00', taxRate: '*', tax: '*' }] }));
    let read = 0;
    for (let run = 0; run < 400; run += 1) {
      const bytes = base.slice(0, base.length - Math.floor(random() * 8));
      const edits = 1 + Math.floor(random() * 6);
      for (let k = 0; k < edits; k += 1) bytes[Math.floor(random() * bytes.length)] = Math.floor(random() * 256);
      try {
        readXmlInvoice(bytes, { DOMParser: QuietDOMParser });
        read += 1;
      } catch (error) {
        if (!(error instanceof XmlInvoiceError)) throw new Error(`run ${run}: ${error && error.stack}`);
      }
    }
    // Some damage leaves the invoice readable (a changed letter in a name).
    expect(read).toBeGreaterThan(0);
  });
});

describe('figures as the page prints them', () => {
  it.each([
    [4449, '肆仟肆佰肆拾玖圆整'],
    [113, '壹佰壹拾叁圆整'],
    [100.5, '壹佰圆伍角'],
    [1005.01, '壹仟零伍圆零壹分'],
    [0.05, '伍分'],
    [0, '零圆整'],
    [100000, '壹拾万圆整'],
    [10001, '壹万零壹圆整'],
    [100500000, '壹亿零伍拾万圆整'],
    [20001010, '贰仟万零壹仟零壹拾圆整'],
    [-113, '（负数）壹佰壹拾叁圆整'],
    [Number.NaN, ''],
  ])('%s in capitals', (value, text) => {
    expect(amountInCapitals(value)).toBe(text);
  });

  it.each([
    ['0.13', '13%'], ['0.130000', '13%'], ['0.06', '6%'], ['0.015', '1.5%'], ['13%', '13%'], ['*', '*'], ['免税', '免税'], ['', ''],
    ['13', '13%'], ['1', '1%'], ['0', '0%'], [' 0.09 ', '9%'], ['１３％', '13%'], ['不征税', '不征税'],
  ])('tax rate %j reads %j', (text, shown) => {
    expect(taxRateText(text)).toBe(shown);
  });
});
