// The ledger's page rules: which invoice a row is, what an output records,
// the row's and the question's texts, the status, filters and totals of
// rows handed out before, and the buyer check against the own units.
import { describe, expect, it } from 'vitest';
import { askAgainText, ledgerExportRows, ledgerKeyOf, ledgerRecordOf, seenText } from '../../src/ledger/ledger-model.js';
import { panelMarkup, parseUnitsText, unitsText } from '../../src/ledger/ledger-view.js';
import {
  buyerMismatchOf,
  creditCodeCheckCharacter,
  isValidCreditCode,
  unitTaxIdProblem,
} from '../../src/recognition/buyer-check.js';
import { filterQueue, rowClassOf, statusTextOf, summarize } from '../../src/queue-model.js';

function entry(overrides = {}) {
  return {
    localFileId: overrides.number ?? 'x',
    name: 'a.pdf',
    sourceId: 'f1',
    previewStatus: 'ready',
    recognitionStatus: 'ready',
    invoiceType: '10',
    invoiceCode: '044031900111',
    invoiceNumber: '12345678',
    invoiceAmount: 100,
    invoiceTotal: 106,
    invoiceDate: '2026-11-01',
    sellerName: '某某科技有限公司',
    buyerName: '',
    buyerTaxId: '',
    ...overrides,
  };
}

describe('the invoice a row is', () => {
  it.each([
    ['a classic invoice: kind, code and number', entry(), { kind: 'normal', code: '044031900111', number: '12345678' }],
    ['a special one', entry({ invoiceType: '01' }), { kind: 'special', code: '044031900111', number: '12345678' }],
    ['a fully digital invoice: its number alone', entry({ invoiceType: '32', invoiceCode: '', invoiceNumber: '24440000000012345678' }),
      { kind: 'digital', code: '', number: '24440000000012345678' }],
    ['a 20-digit number without a code or type: the number alone', entry({ invoiceType: '', invoiceCode: '', invoiceNumber: '24440000000012345678' }),
      { kind: 'digital', code: '', number: '24440000000012345678' }],
    ['a railway ticket', entry({ invoiceType: '51', invoiceCode: '', invoiceNumber: '26449165800000123456' }),
      { kind: 'digital', code: '', number: '26449165800000123456' }],
    ['spaces around the number', entry({ invoiceNumber: ' 12345678 ' }), { kind: 'normal', code: '044031900111', number: '12345678' }],
    ['no number', entry({ invoiceNumber: '' }), null],
    ['not recognised', entry({ recognitionStatus: 'unrecognized' }), null],
    ['still being read', entry({ recognitionStatus: 'recognizing' }), null],
  ])('%s', (_, given, key) => {
    expect(ledgerKeyOf(given)).toEqual(key);
  });

  it('records each invoice of an output once, with what the ledger keeps', () => {
    const record = ledgerRecordOf([
      entry({ name: 'a.pdf' }),
      entry({ name: 'a-copy.pdf', sourceId: 'f2' }),
      entry({ invoiceNumber: '2', invoiceAmount: 'x', invoiceTotal: undefined }),
      entry({ recognitionStatus: 'unrecognized', invoiceNumber: '' }),
    ], ' 2026年11月差旅 ');
    expect(record).toEqual({
      batch: '2026年11月差旅',
      invoices: [
        { kind: 'normal', code: '044031900111', number: '12345678', type: '10', date: '2026-11-01', amount: 100, total: 106,
          seller: '某某科技有限公司', buyer: '', fileName: 'a.pdf', sourceId: 'f1' },
        { kind: 'normal', code: '044031900111', number: '2', type: '10', date: '2026-11-01', amount: null, total: null,
          seller: '某某科技有限公司', buyer: '', fileName: 'a.pdf', sourceId: 'f1' },
      ],
    });
  });
});

describe('rows handed out before', () => {
  const seen = { recordedAt: '2026-11-03 09:30:00', route: 'print', batch: '2026年11月差旅', times: 1 };

  it.each([
    [seen, '2026-11-03 打印 · 2026年11月差旅'],
    [{ ...seen, batch: '', route: 'pdf' }, '2026-11-03 合并PDF'],
    [{ ...seen, route: 'xlsx' }, '2026-11-03 导出表格 · 2026年11月差旅'],
    [null, ''],
  ])('the row says when and in what: %j', (given, text) => {
    expect(seenText(given)).toBe(text);
  });

  it('asks once per output, naming how many and when', () => {
    const a = entry({ invoiceNumber: '1', ledgerSeen: seen });
    const b = entry({ invoiceNumber: '2', ledgerSeen: seen });
    const twin = entry({ invoiceNumber: '2', name: 'b.ofd', ledgerSeen: seen });
    const fresh = entry({ invoiceNumber: '3' });
    expect(askAgainText([a, b, twin, fresh], 'print')).toBe('其中 2 张已于2026-11-03打印过，仍要打印？');
    expect(askAgainText([fresh], 'print')).toBe('');
    const later = entry({ invoiceNumber: '4', ledgerSeen: { ...seen, recordedAt: '2026-12-01 10:00:00', route: 'pdf' } });
    expect(askAgainText([a, later], 'xlsx')).toBe('其中 2 张已于2026-12-01等保存过PDF，仍要导出？');
  });

  it('are their own status, filter and figure, out of the totals like a duplicate', () => {
    const rows = [
      entry({ invoiceNumber: '1', invoiceAmount: 10, ledgerSeen: seen }),
      entry({ invoiceNumber: '2', invoiceAmount: 20 }),
      entry({ invoiceNumber: '3', invoiceAmount: 40, ledgerSeen: seen, recognitionStatus: 'recognizing' }),
    ];
    expect(statusTextOf(rows[0], new Set())).toBe('已报销过');
    expect(statusTextOf(rows[0], new Set(['1']))).toBe('已报销过');
    expect(statusTextOf(rows[1], new Set())).toBe('正常');
    expect(statusTextOf(rows[2], new Set())).toBe('处理中');
    expect(rowClassOf(rows[0], new Set())).toBe('queue-item duplicate ledger-seen');
    expect(filterQueue(rows, 'seen', new Set()).map((e) => e.invoiceNumber)).toEqual(['1']);
    const totals = summarize(rows);
    expect(totals.recognized).toMatchObject({ count: 1, amount: 20 });
    expect(totals.normal).toMatchObject({ count: 1, amount: 20 });
    expect(totals.seen).toMatchObject({ count: 1, amount: 10, total: 106 });
  });

  it('export to the spreadsheet with the list export\'s cell kinds', () => {
    expect(ledgerExportRows([{ recordedAt: '2026-11-03 09:30:00', route: 'print', batch: 'b', code: '1', number: '2', date: '2026-11-01',
      amount: 10, total: null, seller: 's', buyer: 'u', fileName: 'a.pdf', digest: 'ab' }])).toEqual([{
      记录时间: '2026-11-03 09:30:00', 输出方式: '打印', 批次: 'b', 发票代码: '1', 发票号码: '2', 开票日期: '2026-11-01',
      金额: 10, 价税合计: '', 销售方名称: 's', 购买方名称: 'u', 文件名: 'a.pdf', 文件摘要: 'ab' }]);
  });
});

describe('the buyer checked against the own units', () => {
  // A code made valid by its own check character, and the same code one off.
  const body = '91350100M000100Y4';
  const valid = body + creditCodeCheckCharacter(body);
  const invalid = body + (creditCodeCheckCharacter(body) === '3' ? '4' : '3');
  const settings = { units: [{ name: '某某有限公司', taxId: valid }], allowPersonal: true };

  it.each([
    ['91350100M000100Y43', true],
    [valid, true],
    [invalid, false],
    ['91350100m000100y43', true],
    ['91350100M000100Y4', false],
    ['91350100I000100Y43', false],
    ['', false],
  ])('统一社会信用代码 %s is valid: %s', (code, ok) => {
    expect(isValidCreditCode(code)).toBe(ok);
  });

  it.each([
    [valid, ''],
    [invalid, `统一社会信用代码校验位不正确：${invalid}`],
    ['123', '统一社会信用代码应为18位：123'],
    ['110108123456789', ''],
    ['', ''],
  ])('a unit\'s tax id %s', (taxId, problem) => {
    expect(unitTaxIdProblem(taxId)).toBe(problem);
  });

  it.each([
    ['name and tax id of the unit', { buyerName: '某某有限公司', buyerTaxId: valid }, null],
    ['the name with spaces around', { buyerName: ' 某某有限公司 ' }, null],
    ['the tax id alone', { buyerName: '', buyerTaxId: valid.toLowerCase() }, null],
    ['another name', { buyerName: '别的公司', buyerTaxId: '' }, 'personal'],
    ['another name with a tax id', { buyerName: '别的公司', buyerTaxId: '91110000600037341L' }, '购买方不是本单位：别的公司 91110000600037341L'],
    ['the unit\'s name, another tax id', { buyerName: '某某有限公司', buyerTaxId: '91110000600037341L' }, '购买方不是本单位：某某有限公司 91110000600037341L'],
    ['a tax id whose check character is wrong', { buyerName: '某某有限公司', buyerTaxId: invalid }, `购买方税号校验位不正确：${invalid}`],
    ['a personal invoice', { buyerName: '个人', buyerTaxId: '' }, 'personal'],
    ['no buyer read (the QR code alone)', { buyerName: '', buyerTaxId: '' }, null],
  ])('%s', (_, buyer, expected) => {
    const found = buyerMismatchOf(entry(buyer), settings);
    if (expected === 'personal') {
      expect(found).toBe(null);
      expect(buyerMismatchOf(entry(buyer), { ...settings, allowPersonal: false })?.reason).toBe('个人抬头的发票（本单位设置不接受个人抬头）');
    } else if (expected === null) {
      expect(found).toBe(null);
    } else {
      expect(found.reason).toBe(expected);
    }
  });

  it('checks a ticket by the buyer of its XBRL data, and nothing without units or before the fields are read', () => {
    const ticket = entry({ invoiceType: '51', invoiceCode: '', buyerName: '别的公司', buyerTaxId: '91110000600037341L' });
    expect(buyerMismatchOf(ticket, settings)?.taxId).toBe('91110000600037341L');
    expect(buyerMismatchOf({ ...ticket, buyerName: '某某有限公司', buyerTaxId: valid }, settings)).toBe(null);
    expect(buyerMismatchOf(ticket, { units: [] })).toBe(null);
    expect(buyerMismatchOf({ ...ticket, recognitionStatus: 'recognizing' }, settings)).toBe(null);
    const rows = [ticket, entry({ buyerName: '某某有限公司' })];
    rows.forEach((row) => { row.buyerMismatch = buyerMismatchOf(row, settings); });
    expect(filterQueue(rows, 'buyer', new Set()).length).toBe(1);
  });

  it('reads the units one a line, name then tax id', () => {
    const units = parseUnitsText(`某某有限公司 ${valid}\n\n另一公司，91110000600037341L\n只有名称\n${valid}`);
    expect(units).toEqual([
      { name: '某某有限公司', taxId: valid },
      { name: '另一公司', taxId: '91110000600037341L' },
      { name: '只有名称', taxId: '' },
      { name: '', taxId: valid },
    ]);
    expect(parseUnitsText(unitsText(units))).toEqual(units);
  });
});

describe('the panel', () => {
  const base = { query: {}, selected: new Set(), removal: null, message: '', unitsText: '', unitsError: '', batch: '', settings: { recording: true, allowPersonal: true } };
  const row = { id: 7, recordedAt: '2026-11-03 09:30:00', route: 'print', batch: '<b>批次</b>', code: '1', number: '2', date: '2026-11-01',
    amount: 1234.5, total: null, seller: '"卖方" & <x>', buyer: '', fileName: 'a.pdf', digest: 'ab' };

  it('escapes every text and attribute, and totals several batches', () => {
    const html = panelMarkup({ ...base, batch: '"><script>', result: {
      entries: [row], matched: 1,
      batches: [{ batch: '<b>批次</b>', count: 1, amount: 1234.5, total: 0 }, { batch: '', count: 2, amount: 10, total: 10.6 }],
    } });
    expect(html).not.toContain('<script>');
    expect(html).not.toContain('<b>');
    expect(html).toContain('&quot;卖方&quot; &amp; &lt;x&gt;');
    expect(html).toContain('1,234.50');
    expect(html).toContain('（未命名批次）');
    expect(html).toMatch(/<tfoot><tr><td>合计<\/td><td class="num">3<\/td><td class="num">1,244.50<\/td><td class="num">10.60<\/td>/);
  });
});
