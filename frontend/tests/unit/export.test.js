import { describe, expect, test } from 'vitest';
import { DOMParser } from '@xmldom/xmldom';
import { EXPORT_COLUMNS, exportFileName, exportRows, invoiceTypeName, pdfFileName } from '../../src/services/export.js';
import { TICKET_COLUMNS, readTicketXml } from '../../src/recognition/tickets.js';
import { airXbrl, railwayXbrl } from '../support/ticket-fixtures.mjs';
import { passThroughColors, readPngStream } from '../../src/sheets/pdf-sheets.js';
import { deflateSync } from 'node:zlib';

describe('spreadsheet content', () => {
  test.each([
    ['01', '增值税专用发票'],
    ['04', '增值税普通发票'],
    // 08, 14 and 32 as the tax authority publishes them: 08 the electronic
    // special invoice, 14 the toll invoice, 32 the fully digital ordinary one.
    ['08', '增值税电子专用发票'],
    ['20', '增值税电子专用发票'],
    ['02', '货物运输业增值税专用发票'],
    ['15', '二手车销售统一发票'],
    ['10', '增值税电子普通发票'],
    ['11', '增值税普通发票(卷式)'],
    ['14', '增值税电子普通发票(通行费)'],
    ['31', '电子发票(增值税专用发票)'],
    ['32', '电子发票(普通发票)'],
    ['41', '通行费电子普通发票(卷式)'],
    ['51', '电子发票(铁路电子客票)'],
    ['61', '电子发票(航空运输电子客票行程单)'],
    ['03', '03'],
    ['99', '99'],
    [' 31', ' 31'],
    ['', ''],
    [undefined, ''],
    ['toString', 'toString'],
  ])('invoice type %s reads %s', (code, name) => {
    expect(invoiceTypeName(code)).toBe(name);
  });

  test('rows carry the eight columns first, then the printed-text ones; amounts only when numeric', () => {
    const rows = exportRows([
      { name: 'a.pdf', invoiceType: '01', invoiceCode: '011', invoiceNumber: '123', invoiceAmount: 100, invoiceDate: '2026-03-05', invoiceCheckCode: 'c' },
      { name: 'b.png', invoiceType: '', invoiceCode: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '', invoiceCheckCode: '' },
      {
        name: 'c.pdf', invoiceType: '31', invoiceCode: '', invoiceNumber: '24322000000489101796', invoiceAmount: 106, invoiceDate: '2024-12-05', invoiceCheckCode: '',
        invoiceTax: 6, invoiceTotal: 106, sellerName: '卖方', sellerTaxId: '91S', buyerName: '买方', buyerTaxId: '91B',
        recognitionStatus: 'ready', recognitionSource: 'text',
      },
      { name: 'd.pdf', invoiceNumber: '1', invoiceAmount: 1, invoiceDate: 'x', recognitionStatus: 'ready', recognitionSource: 'qr', invoiceTax: null, invoiceTotal: 'n/a' },
    ]);
    expect(EXPORT_COLUMNS.slice(0, 8)).toEqual(['备注', '文件名', '发票类型', '发票代码', '发票号码', '金额', '开票日期', '校验码']);
    expect(Object.keys(rows[0])).toEqual(EXPORT_COLUMNS);
    expect(rows[0]).toEqual({
      备注: '', 文件名: 'a.pdf', 发票类型: '增值税专用发票', 发票代码: '011', 发票号码: '123', 金额: 100, 开票日期: '2026-03-05', 校验码: 'c',
      税额: '', 价税合计: '', 销售方名称: '', 销售方识别号: '', 购买方名称: '', 购买方识别号: '', 识别来源: '',
      ...Object.fromEntries(TICKET_COLUMNS.map((column) => [column, ''])),
      签名: '', 签名人: '',
      抬头核对: '',
    });
    expect(rows[1].金额).toBe('');
    // The buyer check's column: the tag's text for a recognised row only.
    const mismatch = { name: '别的公司', taxId: '', reason: '购买方不是本单位：别的公司' };
    const [checked, unread] = exportRows([
      { name: 'e.pdf', recognitionStatus: 'ready', buyerMismatch: mismatch },
      { name: 'f.pdf', recognitionStatus: 'unrecognized', buyerMismatch: mismatch },
    ]);
    expect(checked.抬头核对).toBe('抬头不符：购买方不是本单位：别的公司');
    expect(unread.抬头核对).toBe('');
    expect(rows[2]).toMatchObject({ 税额: 6, 价税合计: 106, 销售方名称: '卖方', 销售方识别号: '91S', 购买方名称: '买方', 购买方识别号: '91B', 识别来源: '文本' });
    expect(rows[3]).toMatchObject({ 税额: '', 价税合计: '', 识别来源: 'QR' });
  });
});

describe('ticket columns', () => {
  const ready = { recognitionStatus: 'ready', recognitionSource: 'ticket', ticketError: '' };
  const train = { ...ready, name: 't.pdf', invoiceType: '51', ticket: readTicketXml(railwayXbrl(), { DOMParser }) };
  const air = { ...ready, name: 'a.pdf', invoiceType: '61', ticket: readTicketXml(airXbrl(), { DOMParser }) };
  const qrOnly = { ...ready, name: 'q.pdf', invoiceType: '51', recognitionSource: 'qr', ticket: null, ticketError: '文件未附客票数据' };
  const damaged = { ...qrOnly, ticketError: '客票数据无法读取: rai.xml: x' };

  test('follow the fifteen, one row per ticket, an itinerary\'s segments joined', () => {
    expect(EXPORT_COLUMNS.slice(15, 15 + TICKET_COLUMNS.length)).toEqual(TICKET_COLUMNS);
    const [t, a, q, d] = exportRows([train, air, qrOnly, damaged]);
    expect(t).toMatchObject({
      发票类型: '电子发票(铁路电子客票)', 识别来源: '客票数据', '乘车人/旅客': '张三', 证件号: '1101011990****1234', '车次/航班': 'G1234',
      出发地: '北京南', 到达地: '上海虹桥', 出行日期: '2025-11-03', 出发时间: '08:00', 座位等级: '二等座', 车厢座位: '05车12A号', 承运人: '',
      电子客票号: '4764362086110312345602025', 票价: 553, 燃油附加费: '', 不含税金额: 507.34,
    });
    expect(a).toMatchObject({
      发票类型: '电子发票(航空运输电子客票行程单)', '乘车人/旅客': '李四', '车次/航班': 'CA1501 / MU5102', 出发地: '北京首都 / 上海虹桥',
      到达地: '上海虹桥 / 北京首都', 出行日期: '2025-11-04 / 2025-11-06', 出发时间: '08:30 / 19:10', 座位等级: 'Y / Y', 承运人: '国航 / 东航',
      车厢座位: '', 票价: 1500, 燃油附加费: 80, 民航发展基金: 100, 其他税费: 0, 不含税金额: '',
    });
    expect([q.识别来源, d.识别来源, q['车次/航班']]).toEqual(['QR（无客票数据）', 'QR（客票数据无法读取）', '']);
  });
});

describe('file names', () => {
  test('the PDF carries the UTC date, the spreadsheet the local date', () => {
    const moment = new Date(2026, 2, 5, 10, 0, 0);
    expect(pdfFileName(new Date(Date.UTC(2026, 2, 4, 23, 30)))).toBe('电子发票合并打印-2026-03-04.pdf');
    expect(exportFileName(moment, '2,100.50')).toBe('2026年03月05日_总额2,100.50元_发票统计.xlsx');
    expect(exportFileName(moment, '')).toBe('2026年03月05日_总额0.00元_发票统计.xlsx');
  });
});

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set([...type].map((c) => c.charCodeAt(0)), 4);
  out.set(data, 8);
  return out; // The CRC is not checked by the reader.
}

function png({ colorType = 2, bitDepth = 8, interlace = 0, idats = [[1, 2, 3], [4, 5]] } = {}) {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, 640);
  view.setUint32(4, 480);
  header.set([bitDepth, colorType, 0, 0, interlace], 8);
  const parts = [Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header)];
  for (const idat of idats) parts.push(chunk('IDAT', Uint8Array.from(idat)));
  parts.push(chunk('IEND', new Uint8Array(0)));
  return Uint8Array.from(parts.flatMap((p) => [...p]));
}

describe('PNG stream reading', () => {
  test('joins the IDAT chunks and reads the header', () => {
    const stream = readPngStream(png());
    expect(stream).toMatchObject({ width: 640, height: 480, bitDepth: 8, colorType: 2, interlace: 0 });
    expect([...stream.data]).toEqual([1, 2, 3, 4, 5]);
  });

  test.each([
    [{ colorType: 2 }, 3],
    [{ colorType: 0 }, 1],
    [{ colorType: 6 }, 0],
    [{ colorType: 3 }, 0],
    [{ colorType: 2, bitDepth: 16 }, 0],
    [{ colorType: 2, interlace: 1 }, 0],
  ])('%o passes through with %i colours', (options, colors) => {
    expect(passThroughColors(readPngStream(png(options)))).toBe(colors);
  });

  test('rejects what is not a PNG', () => {
    expect(readPngStream(deflateSync(Buffer.from('not a png at all, not at all, no')))).toBeNull();
    expect(readPngStream(png().subarray(0, 40))).toBeNull();
    expect(readPngStream(png({ idats: [] }))).toBeNull();
  });
});
