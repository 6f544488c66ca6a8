// The ledger's rules that need no page: which invoice a row is (its key),
// what the host records for an output, and the texts of a row seen before
// and of the question asked before an output hands such rows out again.
import { typeCodeOf } from '../recognition/kinds.js';
import { invoiceKey } from '../queue-model.js';

export const ROUTE_PRINT = 'print';
export const ROUTE_PDF = 'pdf';
export const ROUTE_XLSX = 'xlsx';

// The row's "2026-11-03 打印 · 2026年11月差旅".
const ROUTE_LABELS = { [ROUTE_PRINT]: '打印', [ROUTE_PDF]: '合并PDF', [ROUTE_XLSX]: '导出表格' };
// The question's "已于2026-11-03打印过".
const ROUTE_PAST = { [ROUTE_PRINT]: '打印过', [ROUTE_PDF]: '保存过PDF', [ROUTE_XLSX]: '导出过' };
// And what the output about to go would do: "仍要打印？".
const ROUTE_ACTIONS = { [ROUTE_PRINT]: '打印', [ROUTE_PDF]: '保存', [ROUTE_XLSX]: '导出' };

export function routeLabel(route) {
  return ROUTE_LABELS[route] || String(route ?? '');
}

// { kind, code, number } of a recognised entry, by the rule the list tells
// its copies apart with (invoiceKey: kind, code and number; the number alone
// for the fully digital kinds); null for one that is not recognised.
export function ledgerKeyOf(entry) {
  if (!entry || entry.recognitionStatus !== 'ready') return null;
  const key = invoiceKey(entry);
  if (!key) return null;
  if (key.startsWith('#')) return { kind: 'digital', code: '', number: key.slice(1) };
  const [kind, code, number] = key.split('|');
  return { kind, code, number };
}

function keyText(key) {
  return `${key.kind}\u0001${key.code}\u0001${key.number}`;
}

function amountOrNull(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function text(value) {
  return value == null ? '' : String(value);
}

// What the host records for an output of `entries`: each invoice once
// (twins and copies in one output are one invoice), in the output's order.
export function ledgerRecordOf(entries, batch) {
  const seen = new Set();
  const invoices = [];
  for (const entry of entries) {
    const key = ledgerKeyOf(entry);
    if (!key || seen.has(keyText(key))) continue;
    seen.add(keyText(key));
    invoices.push({
      ...key,
      type: typeCodeOf(entry),
      date: text(entry.invoiceDate),
      amount: amountOrNull(entry.invoiceAmount),
      total: amountOrNull(entry.invoiceTotal),
      seller: text(entry.sellerName),
      buyer: text(entry.buyerName),
      fileName: text(entry.name),
      sourceId: text(entry.sourceId),
    });
  }
  return { batch: text(batch).trim(), invoices };
}

// The row's line: when and in what it went out before.
export function seenText(seen) {
  if (!seen) return '';
  const day = text(seen.recordedAt).slice(0, 10);
  const head = `${day} ${routeLabel(seen.route)}`;
  return seen.batch ? `${head} · ${seen.batch}` : head;
}

// "其中 N 张已于2026-11-03打印过，仍要打印？" for the entries of an output that
// went out before; '' when none did. Several days: the latest, with 等.
export function askAgainText(entries, route) {
  const seen = [];
  const keys = new Set();
  for (const entry of entries) {
    const key = ledgerKeyOf(entry);
    if (!entry.ledgerSeen || !key || keys.has(keyText(key))) continue;
    keys.add(keyText(key));
    seen.push(entry.ledgerSeen);
  }
  if (!seen.length) return '';
  const latest = seen.reduce((a, b) => (text(b.recordedAt) > text(a.recordedAt) ? b : a));
  const day = text(latest.recordedAt).slice(0, 10);
  const days = new Set(seen.map((s) => text(s.recordedAt).slice(0, 10)));
  const when = days.size > 1 ? `${day}等` : day;
  return `其中 ${seen.length} 张已于${when}${ROUTE_PAST[latest.route] || '打印过'}，仍要${ROUTE_ACTIONS[route] || '打印'}？`;
}

// The rows of the ledger's own spreadsheet, in the list export's manner:
// texts as texts, amounts as numbers, nothing as an empty cell.
export const LEDGER_COLUMNS = [
  '记录时间', '输出方式', '批次', '发票代码', '发票号码', '开票日期', '金额', '价税合计', '销售方名称', '购买方名称', '文件名', '文件摘要',
];

export function ledgerExportRows(entries) {
  return entries.map((e) => ({
    记录时间: text(e.recordedAt),
    输出方式: routeLabel(e.route),
    批次: text(e.batch),
    发票代码: text(e.code),
    发票号码: text(e.number),
    开票日期: text(e.date),
    金额: amountOrNull(e.amount) ?? '',
    价税合计: amountOrNull(e.total) ?? '',
    销售方名称: text(e.seller),
    购买方名称: text(e.buyer),
    文件名: text(e.fileName),
    文件摘要: text(e.digest),
  }));
}

function twoDigits(value) {
  return String(value).padStart(2, '0');
}

export function ledgerExportFileName(now) {
  return `${now.getFullYear()}年${twoDigits(now.getMonth() + 1)}月${twoDigits(now.getDate())}日_报销记录.xlsx`;
}
