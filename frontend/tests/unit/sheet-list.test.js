import { describe, expect, test } from 'vitest';
import { DOMParser } from '@xmldom/xmldom';
import { amountInWords } from '../../src/sheets/amount-words.js';
import { readTicketXml } from '../../src/recognition/tickets.js';
import { airXbrl, railwayXbrl } from '../support/ticket-fixtures.mjs';
import { drawSheet, dualGeometry, quadGeometry, scaleGeometry, withCutLines } from '../../src/sheets/compose.js';
import { DEFAULT_KIND_LAYOUTS, cutLinesShown, layoutRuns, sheetList, sheetSettingsOf } from '../../src/sheets/sheet-list.js';
import { A4_POINTS, planLayout } from '../../src/sheets/sheet-plan.js';
import { entryTotal, estimateTextWidth, printableText, summaryPages, summaryRows, summaryTotals } from '../../src/sheets/summary-sheet.js';
import { applyKeptSettings, keptSettingsOf, kindLayoutsMarkup } from '../../src/services/settings.js';

const constants = {
  COMPOSE_PAGE_WIDTH: 3508,
  COMPOSE_PAGE_HEIGHT: 4961,
  COMPOSE_LANDSCAPE_PAGE_WIDTH: 4961,
  COMPOSE_LANDSCAPE_PAGE_HEIGHT: 3508,
  COMPOSE_SCALE: 3508 / 2480,
};

describe('amountInWords', () => {
  test.each([
    [0, '零元整'],
    [0.05, '伍分'],
    [0.5, '伍角'],
    [10, '壹拾元整'],
    [100.1, '壹佰元壹角'],
    [1010, '壹仟零壹拾元整'],
    [100000, '壹拾万元整'],
    [100010, '壹拾万零壹拾元整'],
    [1680.32, '壹仟陆佰捌拾元叁角贰分'],
    [100000000, '壹亿元整'],
    [-0.001, '零元整'],
    [-5, '负伍元整'],
    [0.1 + 0.2, '叁角'],
    [1000.01, '壹仟元零壹分'],
    [10000000, '壹仟万元整'],
    [123456789012.34, '壹仟贰佰叁拾肆亿伍仟陆佰柒拾捌万玖仟零壹拾贰元叁角肆分'],
    [1409.5, '壹仟肆佰零玖元伍角'],
    [6007.14, '陆仟零柒元壹角肆分'],
    [107000.53, '壹拾万柒仟元伍角叁分'],
    [16409.02, '壹万陆仟肆佰零玖元零贰分'],
    [100005, '壹拾万零伍元整'],
    [100500, '壹拾万零伍佰元整'],
    [100000005, '壹亿零伍元整'],
    [1000050000, '壹拾亿零伍万元整'],
    [0.29, '贰角玖分'],
    [-325.04, '负叁佰贰拾伍元零肆分'],
    [999999999999.99, '玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分'],
  ])('%f -> %s', (value, words) => {
    expect(amountInWords(value)).toBe(words);
  });

  test.each([[1e12], [-1e12], [999999999999.996], [1e21], [Number.NaN], [Infinity], ['12'], [null]])('%s has no words', (value) => {
    expect(amountInWords(value)).toBe('');
  });
});

const image = (tag) => ({ src: `blob:${tag}`, blob: new Blob([tag], { type: 'image/png' }) });

function entry(name, { type = '', status = 'ready', pages = 1, ...fields } = {}) {
  return {
    localFileId: name,
    name,
    ext: 'pdf',
    invoiceType: type,
    recognitionStatus: status,
    previewStatus: 'ready',
    pages: Array.from({ length: pages }, (_, i) => image(`${name}#${i + 1}`)),
    file: new File([name], name, { type: 'application/pdf' }),
    ...fields,
  };
}

// A mixed batch in queue order: VAT and fully digital invoices, train and
// air tickets, an unrecognised scan.
function mixedBatch() {
  return [
    entry('vat1', { type: '01' }),
    entry('train1', { type: '51' }),
    entry('digital1', { type: '32' }),
    entry('scan', { type: '', status: 'unrecognized' }),
    entry('air1', { type: '61' }),
    entry('train2', { type: '51' }),
    entry('vat2', { type: '04' }),
    entry('train3', { type: '51' }),
    entry('air2', { type: '61' }),
  ];
}

describe('automatic layout', () => {
  test('runs per kind in the order of first appearance, entries in queue order', () => {
    const runs = layoutRuns(mixedBatch(), sheetSettingsOf({ layoutMode: 'auto' }));
    expect(runs.map((r) => [r.kind, r.layout, r.pages.map((p) => p.entry.name)])).toEqual([
      ['invoice', 'dual', ['vat1', 'digital1', 'vat2']],
      ['train', 'quad', ['train1', 'train2', 'train3']],
      ['unrecognised', 'single', ['scan']],
      ['air', 'quad', ['air1', 'air2']],
    ]);
  });

  test.each([
    // kind layouts, sheets per group in order, orientation of each sheet
    [undefined, [['invoice', 2], ['train', 1], ['unrecognised', 1], ['air', 1]]],
    [{ invoice: 'single', train: 'dual', air: 'single', unrecognised: 'quad' }, [['invoice', 3], ['train', 2], ['unrecognised', 1], ['air', 2]]],
    [{ invoice: 'quad', train: 'quad', air: 'quad', unrecognised: 'quad' }, [['invoice', 1], ['train', 1], ['unrecognised', 1], ['air', 1]]],
  ])('kind layouts %o give groups and sheet counts %o; no sheet mixes kinds', (kindLayouts, expected) => {
    const sheets = sheetList(mixedBatch(), { layoutMode: 'auto', kindLayouts });
    const groups = [];
    for (const sheet of sheets) {
      expect(new Set(sheet.pages.map((p) => sheet.group.kind))).toEqual(new Set([sheet.group.kind]));
      if (sheet.group.first) groups.push([sheet.group.kind, sheet.group.sheets]);
    }
    expect(groups).toEqual(expected);
    expect(sheets).toHaveLength(expected.reduce((n, [, count]) => n + count, 0));
  });

  test('the three layouts stay one run without groups; the default is two per sheet', () => {
    for (const [mode, count] of [['dual', 5], ['quad', 3], ['single', 9], ['nonsense', 5]]) {
      const sheets = sheetList(mixedBatch(), mode, true);
      expect(sheets).toHaveLength(count);
      expect(sheets.every((s) => s.group === null && s.cutLines === false)).toBe(true);
    }
    expect(DEFAULT_KIND_LAYOUTS).toEqual({ invoice: 'dual', train: 'quad', air: 'quad', unrecognised: 'single' });
  });

  test('cut lines: on in the automatic layout until chosen, off in the three layouts until chosen; never on a single page', () => {
    expect([cutLinesShown(null, 'auto'), cutLinesShown(null, 'dual'), cutLinesShown(true, 'dual'), cutLinesShown(false, 'auto')])
      .toEqual([true, false, true, false]);
    const auto = sheetList(mixedBatch(), { layoutMode: 'auto' });
    expect(auto.map((s) => s.cutLines)).toEqual([true, true, true, false, true]);
    expect(sheetList(mixedBatch(), { layoutMode: 'quad', cutLines: true }).every((s) => s.cutLines)).toBe(true);
  });
});

describe('cut lines', () => {
  test('dashed lines in a darker grey at the divider places; drawn with the dash, solid without', () => {
    const plain = dualGeometry(constants);
    const cut = withCutLines(plain, constants);
    expect(cut.lines).toEqual(plain.lines);
    expect(cut.dash).toEqual([51, 34]);
    expect(cut.lineColor).toBe('#98a2b3');
    expect(plain.dash).toBeUndefined();
    expect(scaleGeometry(withCutLines(quadGeometry(constants), constants), 496).dash).toEqual([51, 34].map((v) => expect.closeTo((v * 496) / 4961, 9)));

    const calls = [];
    const g = {
      save() {}, restore() {}, fillRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, drawImage() {},
      setLineDash: (dash) => calls.push(['dash', dash]),
      stroke: () => calls.push(['stroke', g.strokeStyle]),
    };
    drawSheet(g, cut, [], true);
    drawSheet(g, plain, [], true);
    expect(calls).toEqual([['dash', [51, 34]], ['stroke', '#98a2b3'], ['stroke', '#d0d5dd']]);
  });

  test('the plan carries the dash and colour in points, only with cut lines', () => {
    const files = [entry('a'), entry('b')];
    const [cut] = planLayout(files, { layoutMode: 'dual', cutLines: true }, true, constants).sheets;
    expect(cut.lineDash[0]).toBeCloseTo(51 * (A4_POINTS.width / 3508), 6);
    expect(cut.lineDash[1]).toBeCloseTo(34 * (A4_POINTS.width / 3508), 6);
    expect(cut.lineColor).toBe('#98a2b3');
    const [plain] = planLayout(files, 'dual', true, constants).sheets;
    expect(plain.lineDash).toBeUndefined();
    expect(plain.lines).toEqual(cut.lines);
  });
});

describe('summary sheet', () => {
  const priced = () => [
    entry('vat', { type: '01', invoiceNumber: '12345678', invoiceDate: '2024-03-01', sellerName: '北京某某科技有限公司', invoiceAmount: 100, invoiceTax: 13, invoiceTotal: 113 }),
    entry('digital', { type: '32', invoiceNumber: '24110000000000000001', invoiceDate: '20240302', sellerName: '上海某某餐饮', invoiceAmount: 212 }),
    entry('train', { type: '51', invoiceNumber: '55', invoiceAmount: 553.5, ticket: readTicketXml(railwayXbrl(), { DOMParser }) }),
    entry('scan.png', { status: 'unrecognized' }),
  ];

  test('rows in queue order: number, type, invoice number, date, seller (tickets: passenger and trip), amounts', () => {
    expect(summaryRows(priced()).map((r) => r.cells)).toEqual([
      ['1', '专票', '12345678', '2024-03-01', '北京某某科技有限公司', '100.00', '13.00', '113.00'],
      ['2', '普票', '24110000000000000001', '2024-03-02', '上海某某餐饮', '', '', '212.00'],
      ['3', '火车票', '55', '', '张三 G1234 北京南→上海虹桥', '', '', '553.50'],
      ['4', '未识别', '', '', 'scan.png', '', '', ''],
    ]);
    // An itinerary's legs and passenger; a ticket read from its QR code alone
    // (no ticket data) shows what the invoice fields have.
    const [air, qrOnly] = summaryRows([
      entry('air', { type: '61', ticket: readTicketXml(airXbrl(), { DOMParser }) }),
      entry('qr', { type: '51', ticket: null, sellerName: '' }),
    ]);
    expect(air.cells[4]).toBe('李四 CA1501 北京首都→上海虹桥 / MU5102 上海虹桥→北京首都');
    expect(qrOnly.cells[4]).toBe('');
    // Cut to its column, the itinerary still names the passenger.
    const [page] = summaryPages([entry('air', { type: '61', ticket: readTicketXml(airXbrl(), { DOMParser }) })]);
    const seller = page.marks.find((m) => m.type === 'text' && m.text.startsWith('李四'));
    expect(seller.text.endsWith('…')).toBe(true);
    // 金额 is before tax: a total with its tax known gives it, one without
    // leaves it blank rather than passing the total for it.
    const [ticket, digital] = summaryRows([
      entry('t', { type: '51', invoiceAmount: 553, invoiceTotal: 553, invoiceTax: 45.66 }),
      entry('d', { type: '32', invoiceAmount: 106, invoiceTotal: 106, invoiceTax: 6 }),
    ]);
    expect([ticket.cells.slice(5), digital.cells.slice(5)]).toEqual([['507.34', '45.66', '553.00'], ['100.00', '6.00', '106.00']]);
    expect(entryTotal({ invoiceType: '04', invoiceAmount: 10.1, invoiceTax: 0.2 })).toBe(10.3);
    expect(entryTotal({ invoiceType: '04', invoiceAmount: 10 })).toBe(null);
  });

  test('copies printed on purpose are listed and marked, and counted in no total nor in the words', () => {
    const first = entry('a', { type: '04', invoiceCode: '1', invoiceNumber: '9', invoiceAmount: 100, invoiceTax: 13, invoiceTotal: 113 });
    const copy = entry('a-again', { type: '04', invoiceCode: '1', invoiceNumber: '9', invoiceAmount: 100, invoiceTax: 13, invoiceTotal: 113 });
    const [page] = summaryPages([first, copy], { date: new Date(2024, 4, 6) });
    const texts = page.marks.filter((m) => m.type === 'text').map((m) => m.text);
    expect(texts).toContain('制表日期：2024-05-06    共 1 张，另含重复 1 张（未计入合计）');
    expect(texts).toContain('价税合计（大写）：人民币壹佰壹拾叁元整');
    expect(texts).toContain('（小写）：¥113.00');
    expect(texts.filter((t) => t.startsWith('【重复，未计入】'))).toHaveLength(1);
  });

  test('totals per kind and in all; the grand total in figures and words; sign-off boxes', () => {
    const totals = summaryTotals(priced());
    expect(totals.kinds.map((k) => [k.label, k.count, k.amount, k.total])).toEqual([
      ['发票', 2, 100, 325], ['火车票', 1, 0, 553.5], ['未识别', 1, 0, 0],
    ]);
    expect(totals.all).toMatchObject({ count: 4, total: 878.5, missingTotals: 1, missingParts: 3 });
    expect(totals.kinds.map((k) => k.missingParts)).toEqual([1, 1, 1]);
    const [page] = summaryPages(priced(), { date: new Date(2024, 4, 6) });
    const texts = page.marks.filter((m) => m.type === 'text').map((m) => m.text);
    for (const expected of ['发票报销汇总表', '制表日期：2024-05-06    共 4 张', '第 1 / 1 页', '序号', '价税合计',
      '价税合计（大写）：人民币捌佰柒拾捌元伍角', '（小写）：¥878.50', '报销人：', '部门：', '审核：', '日期：',
      '另有 1 张未读到价税合计，未计入合计', '3 张未读到税额，其所在类别的金额、税额不合计']) {
      expect(texts).toContain(expected);
    }
    // A kind with a row of unknown tax shows no partial 金额 and 税额 beside
    // its whole 价税合计; a kind whose rows are all known adds them up.
    const kindRow = (marks, label) => {
      // The kinds' table stands below the rows, whose type column has the
      // same labels.
      const cell = marks.filter((m) => m.type === 'text' && m.text === label).at(-1);
      return marks.filter((m) => m.type === 'text' && Math.abs(m.y - cell.y) < 0.01).map((m) => m.text);
    };
    expect(kindRow(page.marks, '火车票')).toEqual(['火车票', '1', '553.50']);
    const [known] = summaryPages([priced()[0], entry('t', { type: '51', invoiceAmount: 553, invoiceTotal: 553, invoiceTax: 45.66 })]);
    expect(kindRow(known.marks, '发票')).toEqual(['发票', '1', '100.00', '13.00', '113.00']);
    expect(kindRow(known.marks, '合计')).toEqual(['合计', '2', '607.34', '58.66', '666.00']);
    expect(known.marks.some((m) => m.type === 'text' && m.text.includes('未读到税额'))).toBe(false);
    // Everything inside the page, right of the binding line for the table.
    for (const mark of page.marks) {
      const xs = mark.type === 'line' ? [mark.x1, mark.x2] : [mark.x];
      for (const x of xs) expect(x).toBeGreaterThanOrEqual(0);
      for (const x of xs) expect(x).toBeLessThanOrEqual(page.width);
    }
  });

  test('a grand total beyond 千亿 says so instead of words', () => {
    const [page] = summaryPages([entry('big', { type: '04', invoiceAmount: 6e11, invoiceTotal: 6e11 }), entry('big2', { type: '04', invoiceAmount: 6e11, invoiceTotal: 6e11 })]);
    const texts = page.marks.filter((m) => m.type === 'text').map((m) => m.text);
    expect(texts).toContain('价税合计（大写）：金额超出千亿，无法大写');
    expect(texts).toContain('（小写）：¥1,200,000,000,000.00');
  });

  test('a long batch takes several pages; every row once, totals on the last', () => {
    const files = Array.from({ length: 120 }, (_, i) => entry(`f${i}`, { type: '04', invoiceNumber: String(10000000 + i), invoiceAmount: 10, invoiceTax: 1 }));
    const pages = summaryPages(files);
    expect(pages.length).toBeGreaterThanOrEqual(3);
    const numbers = pages.flatMap((p) => p.marks.filter((m) => m.type === 'text' && /^1000\d{4}$/.test(m.text)).map((m) => m.text));
    expect(numbers).toHaveLength(120);
    expect(new Set(numbers).size).toBe(120);
    const words = pages.map((p) => p.marks.some((m) => m.type === 'text' && m.text.startsWith('价税合计（大写）')));
    expect(words).toEqual(pages.map((_, i) => i === pages.length - 1));
    pages.forEach((p, i) => expect(p.marks.some((m) => m.text === `第 ${i + 1} / ${pages.length} 页`)).toBe(true));
    for (const p of pages) for (const m of p.marks) if (m.type !== 'line') expect(m.y).toBeLessThan(p.height - 40);
    expect(summaryPages([])).toEqual([]);
  });

  test('hostile texts: control characters, lone surrogates and length are tamed; long names are cut to their column', () => {
    expect(printableText('a\u0000b\nc\ud800d')).toBe('a b c\ufffdd');
    expect(Array.from(printableText('名'.repeat(5000)))).toHaveLength(200);
    const [page] = summaryPages([entry('x', { type: '04', sellerName: '很长的销售方名称'.repeat(40) })]);
    const seller = page.marks.find((m) => m.type === 'text' && m.text.startsWith('很长'));
    expect(seller.text.endsWith('…')).toBe(true);
    expect(estimateTextWidth(seller.text, seller.size)).toBeLessThanOrEqual(seller.maxWidth);
  });

  test('summary pages come first in the sheets and in the plan, as text marks', () => {
    const files = priced();
    const sheets = sheetList(files, { layoutMode: 'dual', summary: true });
    expect(sheets.map((s) => s.type)).toEqual(['summary', 'pages', 'pages']);
    const plan = planLayout(files, { layoutMode: 'dual', summary: true }, true, constants);
    expect(plan.sheets[0].slots).toEqual([]);
    expect(plan.sheets[0].marks.length).toBeGreaterThan(50);
    expect(plan.sheets.slice(1).every((s) => !s.marks)).toBe(true);
  });
});

describe('kept settings', () => {
  test('round trip; a damaged field falls back alone', () => {
    const state = { layoutMode: 'auto', kindLayouts: { invoice: 'quad', train: 'dual', air: 'single', unrecognised: 'quad' }, cutLines: false, printSummary: true };
    const kept = keptSettingsOf(state);
    const back = {};
    expect(applyKeptSettings(back, JSON.parse(JSON.stringify(kept)))).toBe(true);
    expect(back).toEqual(state);
    const damaged = {};
    applyKeptSettings(damaged, { layoutMode: 'sideways', kindLayouts: { invoice: 'octo', train: 'single' }, cutLines: 'yes', printSummary: 1 });
    expect(damaged).toEqual({ layoutMode: 'dual', kindLayouts: { ...DEFAULT_KIND_LAYOUTS, train: 'single' }, cutLines: null, printSummary: false });
    expect(applyKeptSettings({}, null)).toBe(false);
    expect(applyKeptSettings({}, [1])).toBe(false);
  });

  test('the per-kind selects show the choices', () => {
    const html = kindLayoutsMarkup({ ...DEFAULT_KIND_LAYOUTS, air: 'single' });
    expect(html).toContain('data-kind="air"');
    expect(html).toMatch(/data-kind="air"[^>]*><option value="single" selected>/);
    expect(html.match(/<select/g)).toHaveLength(4);
  });
});
