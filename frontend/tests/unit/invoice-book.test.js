import { describe, expect, test } from 'vitest';
import { DOMParser } from '@xmldom/xmldom';
import {
  EXPORT_COLUMNS, SHEET_NAME, SUMMARY_COLUMNS, SUMMARY_SHEET_NAME, exportRows, invoiceTypeName, spreadsheetBook,
  summarySheetRows,
} from '../../src/invoice-book.js';
import { displayWidth, excelDay, fittedWidths, workbookBytes } from '../../src/workbook.js';
import { TICKET_COLUMNS, readTicketXml } from '../../src/recognition/tickets.js';
import { airXbrl, railwayXbrl } from '../support/ticket-fixtures.mjs';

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

describe('the spreadsheet book', () => {
  const files = [
    { name: 'a.pdf', invoiceType: '01', invoiceCode: '011', invoiceNumber: '123', invoiceAmount: 100, invoiceTax: 13, invoiceTotal: 113, invoiceDate: '2026-03-05', invoiceCheckCode: '12345678901234567890', sellerName: '北京某某科技有限公司' },
    { name: 'a copy.pdf', invoiceType: '01', invoiceCode: '011', invoiceNumber: '123', invoiceAmount: 100, invoiceTax: 13, invoiceTotal: 113, invoiceDate: '2026-03-05' },
    { name: 'b.pdf', invoiceType: '32', invoiceNumber: '24322000000489101796', invoiceAmount: 106, invoiceTax: 6, invoiceTotal: 106, invoiceDate: '2024-12-05' },
  ];

  test('the list keeps its name, its columns and a row per entry; widths fit the longest cell', () => {
    const { sheets } = spreadsheetBook(files);
    expect(sheets.map((sheet) => sheet.name)).toEqual([SHEET_NAME, SUMMARY_SHEET_NAME]);
    const [list] = sheets;
    expect(list.filter).toBe(true);
    expect(list.columns.map((column) => column.header)).toEqual(EXPORT_COLUMNS);
    expect(list.rows).toHaveLength(3);
    const column = (header) => list.columns[EXPORT_COLUMNS.indexOf(header)];
    expect(column('金额').type).toBe('amount');
    expect(column('开票日期').type).toBe('date');
    expect(column('校验码').width).toBeGreaterThanOrEqual(20);
    // Ten CJK characters take twenty cells.
    expect(column('销售方名称').width).toBeGreaterThanOrEqual(20);
    expect(list.rows[0][EXPORT_COLUMNS.indexOf('金额')]).toBe(100);
  });

  test('汇总 counts each invoice once, with the total in capital-amount words and the copies left out named', () => {
    expect(summarySheetRows(files)).toEqual([
      ['发票', 2, 200, 19, 219],
      ['合计', 2, 200, 19, 219],
      ['价税合计（大写）', '贰佰壹拾玖元整', '', '', ''],
      ['另有重复 1 张未计入', '', '', '', ''],
    ]);
  });

  test.each([
    ['2024-02-29', 45351],
    ['1970-01-01', 25569],
    ['2023-02-29', null],
    ['2024-13-01', null],
    ['20240229', null],
    ['', null],
  ])('%s is Excel day %s', (text, day) => {
    expect(excelDay(text)).toBe(day);
  });

  test('display widths count CJK and full-width forms twice; widths stay within bounds', () => {
    expect(displayWidth('abc')).toBe(3);
    expect(displayWidth('发票（大写）')).toBe(12);
    expect(fittedWidths(['a'], ['text'], [['x'.repeat(500)]])).toEqual([80]);
    expect(fittedWidths(['金额'], ['amount'], [[1.5]])).toEqual([9]);
  });

  test('SheetJS writes the same book: formats, real dates, widths, filter and 汇总', async () => {
    const XLSX = await import('xlsx');
    const book = XLSX.read(workbookBytes(XLSX, spreadsheetBook(files)), { cellNF: true, cellStyles: true });
    expect(book.SheetNames).toEqual([SHEET_NAME, SUMMARY_SHEET_NAME]);
    const list = book.Sheets[SHEET_NAME];
    const amountCell = list[XLSX.utils.encode_cell({ r: 1, c: EXPORT_COLUMNS.indexOf('金额') })];
    expect([amountCell.v, amountCell.z]).toEqual([100, '0.00']);
    const dateCell = list[XLSX.utils.encode_cell({ r: 1, c: EXPORT_COLUMNS.indexOf('开票日期') })];
    expect([dateCell.t, dateCell.v, dateCell.z]).toEqual(['n', excelDay('2026-03-05'), 'yyyy-mm-dd']);
    expect(list['!autofilter'].ref).toBe(`A1:${XLSX.utils.encode_col(EXPORT_COLUMNS.length - 1)}4`);
    expect(list['!cols'][EXPORT_COLUMNS.indexOf('校验码')].wch).toBeGreaterThanOrEqual(20);
    const summary = XLSX.utils.sheet_to_json(book.Sheets[SUMMARY_SHEET_NAME], { header: 1 });
    expect(summary[0]).toEqual(SUMMARY_COLUMNS);
    expect(summary[3].slice(0, 2)).toEqual(['价税合计（大写）', '贰佰壹拾玖元整']);
  });
});
