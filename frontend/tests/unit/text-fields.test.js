import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  crossCheck,
  disagreementText,
  invoiceFromText,
  invoiceTypeOfTitle,
  parsePrintedAmount,
  printedOnlyFields,
  readInvoiceTextFields,
} from '../../src/recognition/text-fields/index.js';
import { pageTextOf } from '../../src/import/pdf-pages.js';

const here = dirname(fileURLToPath(import.meta.url));
const REAL_INVOICES = resolve(here, '../../../../shared/fixtures/real-invoices');
const EXPECTED = JSON.parse(readFileSync(resolve(here, '../fixtures/real-invoice-fields.json'), 'utf8'));

// A text item as pdf.js gives it, placed by its top-down baseline on a page
// of the given height (PDF user space has y up).
function pageOf(height, runs, width = 610) {
  const items = runs.map(([str, x, y, size = 9]) => ({ str, transform: [size, 0, 0, size, x, height - y], width: Array.from(str).length * size, height: size }));
  return { items, width, height };
}

// The classic layout: buyer block at the top, seller block below the totals,
// labels spaced out and split into runs, amounts split from their ¥.
const CLASSIC = pageOf(394, [
  ['上海增值税电子普通发票', 190, 45, 20],
  ['发票代码:', 432, 25], ['031001900111', 475, 25],
  ['发票号码:', 432, 40], ['12345678', 475, 40],
  ['开票日期:', 432, 55], ['2024', 475, 55], ['年', 493, 55], ['01', 502, 55], ['月', 511, 55], ['9', 520, 55], ['日', 529, 55],
  ['校 验 码:', 432, 70], ['12345 67890 12345 67890', 475, 70],
  ['购', 28, 100], ['买', 28, 115], ['方', 28, 130],
  ['名', 48, 98], ['称：', 93, 98], ['上海买方有限公司', 110, 98],
  ['纳税人识别号：', 48, 113], ['91310000MA1K000001', 112, 113],
  ['密', 350, 100], ['码', 350, 115], ['区', 350, 130], ['03<+85/<<29<<035', 370, 98, 12],
  ['货物或应税劳务、服务名称', 40, 150], ['金', 420, 150], ['额', 438, 150], ['税', 540, 150], ['额', 558, 150],
  ['合', 60, 270], ['计', 100, 270], ['￥', 420, 271], ['1,000.00', 429, 271], ['￥', 540, 271], ['60.00', 549, 271],
  ['价税合计（大写）', 55, 290], ['壹仟零陆拾圆整', 180, 290], ['（小写）', 440, 290], ['￥1,060.00', 476, 290],
  ['销', 28, 315], ['售', 28, 330], ['方', 28, 345],
  ['名', 48, 313], ['称:', 93, 313], ['上海卖方科技股份有限公司第一分公司', 110, 313], ['订单号:100068586537', 353, 313],
  ['纳税人识别号:', 48, 328], ['91310115MA1H000002', 112, 328],
  ['备', 350, 315], ['注', 350, 345],
  ['收款人:', 30, 380], ['销售方:（章）', 440, 380],
]);

// The fully digital layout: buyer and seller side by side at the top, the
// number of 20 digits, no code, label and value in one run.
const DIGITAL = pageOf(396, [
  ['电子发票（增值税专用发票）', 180, 40, 18],
  ['发票号码：', 400, 30], ['24322000000489101796', 447, 30, 7],
  ['开票日期：', 400, 45], ['2024年12月05日', 447, 45],
  ['购', 14, 90], ['买', 14, 102], ['方', 14, 114], ['信', 14, 126], ['息', 14, 138],
  ['名称：', 30, 95], ['北京买方有限公司', 57, 95],
  ['统一社会信用代码/纳税人识别号：', 30, 115, 7], ['91110108MA01GUF37R', 143, 115, 7],
  ['销', 300, 90], ['售', 300, 102], ['方', 300, 114], ['信', 300, 126], ['息', 300, 138],
  ['名称：', 316, 95], ['江苏卖方有限公司', 343, 95],
  ['统一社会信用代码/纳税人识别号：', 316, 115, 7], ['91320000MA1N000003', 429, 115, 7],
  ['项目名称', 30, 170], ['金 额', 380, 170], ['税率/征收率', 440, 170], ['税 额', 520, 170],
  ['合', 40, 280], ['计', 70, 280], ['¥20000.00', 380, 280], ['¥2600.00', 520, 280],
  ['价税合计（大写）', 30, 300], ['贰万贰仟陆佰圆整', 130, 300], ['（小写）¥22600.00', 400, 300],
  ['备', 14, 330], ['注', 14, 345], ['开票人：张三', 30, 380],
], 595);

describe('readInvoiceTextFields', () => {
  it.each([
    ['classic', CLASSIC, {
      layout: 'classic', invoiceType: '10', invoiceCode: '031001900111', invoiceNumber: '12345678',
      invoiceDate: '2024-01-09', invoiceDatePrinted: '2024年01月9日', invoiceCheckCode: '12345678901234567890',
      netAmount: 1000, netText: '1,000.00', taxAmount: 60, taxText: '60.00', totalAmount: 1060, totalText: '1,060.00',
      buyerName: '上海买方有限公司', buyerTaxId: '91310000MA1K000001',
      sellerName: '上海卖方科技股份有限公司第一分公司', sellerTaxId: '91310115MA1H000002',
    }],
    ['digital', DIGITAL, {
      layout: 'digital', invoiceType: '31', invoiceCode: '', invoiceNumber: '24322000000489101796',
      invoiceDate: '2024-12-05', invoiceDatePrinted: '2024年12月05日', invoiceCheckCode: '',
      netAmount: 20000, taxAmount: 2600, totalAmount: 22600, totalText: '22600.00',
      buyerName: '北京买方有限公司', buyerTaxId: '91110108MA01GUF37R',
      sellerName: '江苏卖方有限公司', sellerTaxId: '91320000MA1N000003',
    }],
  ])('reads the %s layout by its labels', (_label, page, expected) => {
    expect(readInvoiceTextFields(page)).toMatchObject(expected);
  });

  it.each([
    ['digital', DIGITAL, '北京买方有限公司', '江苏卖方有限公司'],
    ['classic', CLASSIC, '上海买方有限公司', '上海卖方科技股份有限公司第一分公司'],
  ])('tells the parties of the %s layout apart by place when the side labels are not text', (_label, page, buyerName, sellerName) => {
    const unmarked = { ...page, items: page.items.filter((item) => !/^[购买销售方信息]$/.test(item.str)) };
    expect(readInvoiceTextFields(unmarked)).toMatchObject({ buyerName, sellerName });
  });

  it('finds labels wherever the page puts them, not at fixed places', () => {
    const moved = {
      ...CLASSIC,
      items: CLASSIC.items.map((item) => ({ ...item, transform: [...item.transform.slice(0, 4), item.transform[4] + 37, item.transform[5] - 11] })),
    };
    expect(readInvoiceTextFields(moved)).toMatchObject({ totalAmount: 1060, sellerName: '上海卖方科技股份有限公司第一分公司', buyerTaxId: '91310000MA1K000001' });
  });

  it('follows the viewport transform of a page whose box does not start at the origin', () => {
    const shifted = {
      ...DIGITAL,
      items: DIGITAL.items.map((item) => ({ ...item, transform: [...item.transform.slice(0, 4), item.transform[4] + 100, item.transform[5] + 50] })),
      transform: [1, 0, 0, -1, -100, 396 + 50],
    };
    expect(readInvoiceTextFields(shifted)).toMatchObject({ layout: 'digital', sellerName: '江苏卖方有限公司', totalAmount: 22600 });
  });

  it('gives empty fields for a page without text, and ignores turned seal lettering', () => {
    expect(readInvoiceTextFields({ items: [], width: 100, height: 100 })).toMatchObject({
      invoiceNumber: '', invoiceDate: '', totalAmount: null, taxAmount: null, sellerName: '', buyerName: '',
    });
    const sealOnly = { items: [{ str: '发票号码:12345678', transform: [0, 9, -9, 0, 50, 50], width: 90, height: 9 }], width: 200, height: 200 };
    expect(readInvoiceTextFields(sealOnly).invoiceNumber).toBe('');
    expect(readInvoiceTextFields(null).invoiceNumber).toBe('');
  });

  it('reads labels with a character misread as OCR misreads them, and does not take the code for the number', () => {
    const misread = pageOf(394, [
      ['发票代码:', 432, 25], ['031001900111', 475, 25],
      ['发 票 与 码 :', 432, 40], ['51142414', 475, 40],
      ['开票 日 戎 :', 432, 55], ['2019 年 07 月 20 日', 475, 55],
      ['(小 宇 )', 440, 290], ['Y53.40', 476, 290],
    ]);
    expect(readInvoiceTextFields(misread)).toMatchObject({ invoiceNumber: '51142414', invoiceDate: '2019-07-20', totalAmount: 53.4, totalText: '53.40' });
    const codeOnly = pageOf(100, [['发票代码:', 10, 25], ['031001900111', 60, 25]]);
    expect(readInvoiceTextFields(codeOnly)).toMatchObject({ invoiceCode: '031001900111', invoiceNumber: '' });
  });

  it('reads a tax-exempt totals row (***) as no tax', () => {
    const page = pageOf(200, [['合', 20, 50], ['计', 50, 50], ['¥100.00', 300, 50], ['***', 400, 50], ['(小写)¥100.00', 300, 70]]);
    expect(readInvoiceTextFields(page)).toMatchObject({ netAmount: 100, taxAmount: null, taxText: '***', totalAmount: 100 });
  });
});

// OCR of photos and scans washes out the pale labels of e-invoices: the
// figures beside them are read by what they look like and where they stand.
describe('OCR text with garbled labels', () => {
  const ocrPage = (runs, height = 394) => ({ ...pageOf(height, runs), ocr: true });
  const header = (date) => [
    ['Sy EE A', 432, 25], ['042001700112', 475, 25],
    ['Wes RSS A=;', 432, 40], ['07007198', 475, 40],
    ['通行费 开票日期;', 400, 55], [date, 475, 55],
    ['ou59660821 f 验 码 :', 340, 70], ['12636666022332927910', 475, 70],
  ];
  const sums = [['会 计', 60, 262], ['¥286.23', 420, 262], ['¥8.59', 540, 262], ['价税含计 (AZ) © wea', 55, 279], ['¥294.82', 476, 279]];

  it('reads number, code, date and the three sums of a classic invoice whose labels are lost', () => {
    expect(readInvoiceTextFields(ocrPage([...header('2018 年 03 月 23 日'), ...sums]))).toMatchObject({
      invoiceCode: '042001700112', invoiceNumber: '07007198', invoiceDate: '2018-03-23',
      netAmount: 286.23, taxAmount: 8.59, totalAmount: 294.82, invoiceType: '10',
    });
    // A PDF's text is exact: nothing is read there by place.
    const pdf = readInvoiceTextFields(pageOf(394, [...header('2018 年 03 月 23 日'), ...sums]));
    expect(pdf).toMatchObject({ invoiceNumber: '', invoiceCode: '', netAmount: null });
  });

  it.each([
    ['20184F03 A238', '2018-03-23'],
    ['201842034238', '2018-03-23'],
    ['2019 年 11 4184', '2019-11-18'],
    ['20184203238', '2018-03-23'],
    ['12018年03月23日', '2018-03-23'],
    ['2019年7月2日', '2019-07-02'],
    // 2018, then 10-03 or 10-30: no one date.
    ['201801020304', ''],
    ['2018年13月40日', ''],
  ])('reads the date %s as %j', (printed, date) => {
    expect(readInvoiceTextFields(ocrPage([...header(printed), ...sums])).invoiceDate).toBe(date);
  });

  it('takes a number only where one run of its length stands above the date', () => {
    const rival = ocrPage([...header('2018年03月23日'), ['ae:', 432, 33], ['11162913', 475, 33]]);
    expect(readInvoiceTextFields(rival)).toMatchObject({ invoiceNumber: '', invoiceCode: '' });
    const leftHalf = ocrPage([['ae', 20, 40], ['07007198', 60, 40], ['2018年03月23日', 475, 55]]);
    expect(readInvoiceTextFields(leftHalf).invoiceNumber).toBe('');
    // The check code's 20 figures are not a digital invoice's number, with
    // its label or beside a classic number when the date is lost; nor are a
    // date's figures with its marks lost a classic number.
    const noDate = ocrPage([['f 验 码 :', 400, 30], ['12636666022332927910', 475, 30]]);
    expect(readInvoiceTextFields(noDate).invoiceNumber).toBe('');
    const classic = ocrPage([['RK', 429, 43], ['31742233', 469, 43], ['开票 日 期', 430, 57], ['ZO18 4F O3 A 2B', 469, 57], ['+7 *:', 429, 71], ['11753239368958298076', 470, 71]]);
    expect(readInvoiceTextFields(classic).invoiceNumber).toBe('31742233');
    const dateOnly = ocrPage([['开 期', 430, 40], ['20180323', 469, 40], ['+7 *:', 429, 55], ['11753239368958298076', 470, 55]]);
    expect(readInvoiceTextFields(dateOnly).invoiceNumber).toBe('');
  });

  it('calls a 20-figure number a fully digital invoice', () => {
    const digital = (title) => ocrPage([
      [title, 180, 40, 18], ['CH 发 要 号', 400, 30], ['24442000000010007919', 447, 30], ['开 期 :', 400, 45], ['2024年02月02日', 447, 45],
    ]);
    expect(readInvoiceTextFields(digital('电 子 (普通 友 票)'))).toMatchObject({ invoiceNumber: '24442000000010007919', invoiceType: '32', invoiceCode: '' });
    expect(readInvoiceTextFields(digital('电子 发 (增值税专用发票)'))).toMatchObject({ invoiceType: '31' });
    // A title read as a classic one's does not make 20 figures a classic number.
    expect(readInvoiceTextFields(digital('电子 (增值税专用发票)'))).toMatchObject({ invoiceType: '31' });
    // An electronic invoice's code, under a title read without its 电子.
    const classic = ocrPage([['湖北增值税普通发票', 190, 36, 18], ['ae', 432, 25], ['042001700112', 475, 25], ['Wes', 432, 40], ['27908343', 475, 40], ['2018年03月23日', 475, 55]]);
    expect(readInvoiceTextFields(classic)).toMatchObject({ invoiceNumber: '27908343', invoiceType: '10' });
  });

  it('takes sums only when the total under them adds up', () => {
    const wrong = ocrPage([['合计', 60, 262], ['¥100.00', 420, 262], ['¥6.00', 540, 262], ['(小写)', 440, 279], ['¥107.00', 476, 279]]);
    expect(readInvoiceTextFields(wrong)).toMatchObject({ netAmount: 100, taxAmount: 6, totalAmount: 107 });
    // ¥ read as 羊 or apart, a decimal comma, a bar of the frame on a word.
    const misread = ocrPage([['ES it', 60, 262], ['¥', 420, 262], ['97,33', 430, 262], ['羊', 540, 262], ['2.92|', 549, 262], ['(小 写) ¥100.25', 440, 279]]);
    expect(readInvoiceTextFields(misread)).toMatchObject({ netAmount: 97.33, taxAmount: 2.92, totalAmount: 100.25 });
    // Unit prices with more places and rates are no amounts.
    const items = ocrPage([['3', 300, 167], ['16.72566372', 330, 167], ['50.18', 420, 167], ['13%', 500, 167], ['6.52', 540, 167], ['¥56.70', 476, 190]]);
    expect(readInvoiceTextFields(items)).toMatchObject({ netAmount: 50.18, taxAmount: 6.52, totalAmount: 56.7 });
    const negative = ocrPage([['合 ir', 60, 262], ['-¥23.89', 420, 262], ['¥-3.11', 540, 262], ['()S)¥-27.00', 440, 279]]);
    expect(readInvoiceTextFields(negative)).toMatchObject({ netAmount: -23.89, taxAmount: -3.11, totalAmount: -27, totalText: '-27.00' });
  });
});

describe('hostile text', () => {
  it('reads a label printed 4000 times in one 36 KB run in linear time', () => {
    const flood = '名称:某某公司 '.repeat(4000);
    const page = pageOf(394, [
      ['购', 28, 100], ['买', 28, 115], ['方', 28, 130], [flood, 48, 98], ['密', 350, 100],
      ['销', 28, 315], ['售', 28, 330], ['方', 28, 345], [flood, 48, 313], ['备', 350, 315],
      ...Array.from({ length: 300 }, (_, i) => [flood.slice(0, 120), 48, 140 + (i % 150)]),
    ]);
    const started = performance.now();
    const fields = readInvoiceTextFields(page);
    expect(performance.now() - started).toBeLessThan(2000);
    // Both parties are still found; a value runs on to the length no field has.
    for (const name of [fields.buyerName, fields.sellerName]) {
      expect(name.startsWith('某某公司 名称:')).toBe(true);
      expect(name.length).toBeLessThanOrEqual(256);
    }
  });

  it('reads OCR text of one long word by place in linear time', () => {
    // A word no amount is, which a search from its end would go over again
    // from every character; and a header full of figure runs.
    const word = `${'a'.repeat(150_000)}1`;
    const page = { ...pageOf(394, [[word, 300, 262], ['¥1.00 ¥2.00', 300, 270], ...Array.from({ length: 200 }, (_, i) => [`2018${i} 1234567${i % 10}`, 400, 10 + (i % 100)])]), ocr: true };
    const started = performance.now();
    readInvoiceTextFields(page);
    expect(performance.now() - started).toBeLessThan(2000);
  });

  it('does not read a page with more text than an invoice prints', () => {
    const page = pageOf(394, Array.from({ length: 20001 }, (_, i) => ['名称:', 10, i % 300]));
    expect(() => readInvoiceTextFields(page)).toThrow('票面文字过多: 20001段（上限20000段）');
  });

  it('stops reading a page\'s text past what the reader reads', async () => {
    let chunks = 0;
    let cancelled = false;
    const page = {
      streamTextContent: () => ({
        getReader: () => ({
          read: async () => {
            chunks += 1;
            return { done: false, value: { items: Array.from({ length: 1000 }, () => ({ str: '名称:', transform: [9, 0, 0, 9, 0, 0], width: 27, height: 9 })) } };
          },
          cancel: async () => {
            cancelled = true;
          },
        }),
      }),
      getViewport: () => ({ width: 600, height: 400, transform: [1, 0, 0, -1, 0, 400] }),
    };
    const text = await pageTextOf(page, 'flood.pdf', 20000);
    expect(cancelled).toBe(true);
    expect(chunks).toBe(21);
    expect(() => readInvoiceTextFields(text)).toThrow('票面文字过多: 21000段（上限20000段）');
  });

  it.each([
    ['amounts in runs of their own, without ¥', [['合', 60, 270], ['计', 100, 270], ['1,234.00', 420, 270], ['160.42', 540, 270]], 1234, 160.42],
    ['amounts spaced in one run', [['合 计   1,234.00     160.42', 60, 270]], 1234, 160.42],
    ['amounts printed together (no reading is right)', [['合计', 60, 270], ['1,234.00160.42', 420, 270]], null, null],
    ['a sign and ¥ printed apart', [['合计', 60, 270], ['-', 410, 270], ['¥', 420, 270], ['3.00', 430, 270], ['-¥0.39', 540, 270]], -3, -0.39],
    ['a unit after the figures', [['合计', 60, 270], ['¥100.00元', 420, 270], ['¥6.00元', 540, 270]], 100, 6],
  ])('reads the totals row: %s', (_label, runs, net, tax) => {
    expect(readInvoiceTextFields(pageOf(394, runs))).toMatchObject({ netAmount: net, taxAmount: tax });
  });
});

describe('printed amounts and titles', () => {
  it.each([
    ['¥53.40', { text: '53.40', value: 53.4 }],
    ['1,234.50', { text: '1,234.50', value: 1234.5 }],
    ['-¥3.00', { text: '-3.00', value: -3 }],
    ['¥-3.00', { text: '-3.00', value: -3 }],
    ['***', { text: '***', value: null }],
    [undefined, { text: '', value: null }],
  ])('%s', (token, expected) => {
    expect(parsePrintedAmount(token)).toEqual(expected);
  });

  it.each([
    ['天津增值税电子普通发票', '10'],
    ['湖北增值税电子专用发票', '20'],
    ['增值税电子普通发票(通行费)', '14'],
    ['电子发票(铁路电子客票)', '51'],
    ['电子发票(航空运输电子客票行程单)', '61'],
    ['电子发票(增值税专用发票)', '31'],
    ['电子发票(普通发票)', '32'],
    ['增值税专用发票', '01'],
    ['增值税普通发票', '04'],
    ['火车票', ''],
  ])('title %s gives type %s', (title, type) => {
    expect(invoiceTypeOfTitle(title)).toBe(type);
  });
});

describe('QR and text together', () => {
  const printed = readInvoiceTextFields(CLASSIC);
  const qr = { invoiceType: '10', invoiceCode: '031001900111', invoiceNumber: '12345678', invoiceAmount: 1000, invoiceDate: '2024-01-09' };

  it.each([
    ['all agree (type 10 carries the pre-tax amount)', qr, printed, []],
    ['a fully digital code carries the total', { ...qr, invoiceType: '31', invoiceCode: '', invoiceAmount: 1060 }, printed, []],
    ['a type 10 code with the total instead of the amount', { ...qr, invoiceAmount: 1060 }, printed, [{ label: '金额', qr: '1060.00', text: '1000.00' }]],
    ['number and date', { ...qr, invoiceNumber: '12345679', invoiceDate: '2024-01-10' }, printed, [
      { label: '发票号码', qr: '12345679', text: '12345678' },
      { label: '开票日期', qr: '2024-01-10', text: '2024-01-09' },
    ]],
    ['a field the text does not give is not compared', { ...qr, invoiceCode: '999' }, { ...printed, invoiceCode: '' }, []],
    ['no text at all', qr, null, []],
  ])('%s', (_label, qrFields, text, expected) => {
    expect(crossCheck(qrFields, text)).toEqual(expected);
  });

  it('words a disagreement for the row', () => {
    expect(disagreementText([])).toBe('');
    expect(disagreementText([{ label: '金额', qr: '1060.00', text: '1000.00' }, { label: '发票号码', qr: '2', text: '1' }]))
      .toBe('票面与二维码不一致：金额 票面1000.00，二维码1060.00；发票号码 票面1，二维码2');
  });

  it.each([
    ['classic: the pre-tax amount, as its code would carry', CLASSIC, { invoiceType: '10', invoiceAmount: 1000, invoiceNumber: '12345678', invoiceDate: '2024-01-09', invoiceCode: '031001900111', invoiceCheckCode: '12345678901234567890' }],
    ['digital: the total', DIGITAL, { invoiceType: '31', invoiceAmount: 22600, invoiceNumber: '24322000000489101796', invoiceDate: '2024-12-05', invoiceCode: '' }],
  ])('recognises from text alone: %s', (_label, page, expected) => {
    expect(invoiceFromText(readInvoiceTextFields(page))).toMatchObject(expected);
  });

  it.each([
    ['no text', null, '票面无可读文字'],
    ['no number', { ...printed, invoiceNumber: '' }, '票面未识别到发票号码'],
    ['no date', { ...printed, invoiceDate: '' }, '票面未识别到开票日期'],
    ['no amount', { ...printed, netAmount: null }, '票面未识别到金额'],
  ])('does not recognise from text with %s', (_label, text, message) => {
    expect(() => invoiceFromText(text)).toThrow(message);
  });

  it('takes the total from a digital code when the text prints none', () => {
    expect(printedOnlyFields(null, { invoiceType: '32', invoiceAmount: 88 })).toMatchObject({ invoiceTotal: 88, invoiceTax: null, sellerName: '' });
    expect(printedOnlyFields(null, { invoiceType: '10', invoiceAmount: 88 }).invoiceTotal).toBe(null);
  });
});

// The shared real invoices read with the real pdf.js: every field exactly as
// printed (the expected values were read off each invoice by hand).
describe.skipIf(!existsSync(REAL_INVOICES))('real invoices', () => {
  it.each(Object.keys(EXPECTED))('%s', async (name) => {
    const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
    const root = dirname(fileURLToPath(import.meta.resolve('pdfjs-dist/package.json')));
    const data = new Uint8Array(readFileSync(join(REAL_INVOICES, name)));
    const doc = await pdfjs.getDocument({
      data, cMapUrl: `${root}/cmaps/`, cMapPacked: true, standardFontDataUrl: `${root}/standard_fonts/`, verbosity: 0,
    }).promise;
    try {
      const page = await doc.getPage(1);
      const viewport = page.getViewport({ scale: 1 });
      const content = await page.getTextContent();
      const fields = readInvoiceTextFields({ items: content.items, width: viewport.width, height: viewport.height, transform: viewport.transform });
      const expected = EXPECTED[name];
      expect(Object.fromEntries(Object.keys(expected).map((key) => [key, fields[key]]))).toEqual(expected);
    } finally {
      await doc.destroy();
    }
  }, 60000); // the first case loads pdf.js and its character maps on a shared machine
});
if (!existsSync(REAL_INVOICES)) console.warn(`real invoices not found at ${REAL_INVOICES}: their text-field cases are skipped`);
