// The ledger of handed-out invoices in the real binary, on a real SQLite
// file in this run's data folder: a print records its invoices; the same
// invoices handed in again (another file name, the OFD twin, inside a ZIP)
// are 已报销过, out of the totals, with the question before they go out
// again; the 报销记录 panel searches, exports, deletes, clears and undoes,
// and its switch stops the recording; the buyer is checked against the own
// units; a damaged ledger is set aside with a notice; and the app killed
// while it records leaves a ledger that opens sound, each output whole or
// not there at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';

const { qrInvoicePdf, payloadOf, textInvoicePdf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { ofdInvoice } = await import(join(sourceDir, 'frontend/tests/support/ofd-fixtures.mjs'));
const { ticketPdf } = await import(join(sourceDir, 'frontend/tests/support/ticket-fixtures.mjs'));
const { creditCodeCheckCharacter } = await import(join(sourceDir, 'frontend/src/recognition/buyer-check.js'));
const require = createRequire(join(sourceDir, 'frontend/package.json'));
const { zipSync } = require('fflate');
const XLSX = require('xlsx');
// A spreadsheet is whole once its zip's end record is written: the host
// claims the name by creating the file before it writes the book into it.
function wholeXlsxIn(dir) {
  if (!existsSync(dir)) return false;
  const [name] = readdirSync(dir);
  if (!name) return false;
  const bytes = readFileSync(join(dir, name));
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  return end >= 0 && end + 22 <= bytes.length;
}

const work = mkdtempSync(join(tmpdir(), 'ov-ledger-'));
const data = join(work, 'data');
const ledgerFile = join(data, 'omvex-invoice-print', 'ledger.sqlite3');
const printed = join(work, 'printed.pdf');
const BATCH = '2026年11月差旅';
let app;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const launch = () => launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed, XDG_DATA_HOME: data } });
const today = () => {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
};

async function invoicePdf(number) {
  return Buffer.from(await qrInvoicePdf(payloadOf({ number })), 'base64');
}

function folder(name, files) {
  const dir = join(work, name);
  mkdirSync(dir);
  for (const [file, bytes] of Object.entries(files)) writeFileSync(join(dir, file), bytes);
  return dir;
}

async function started() {
  const launched = await launch();
  // The ledger's button shows once its settings are read.
  await launched.waitFor("return !document.getElementById('ledger-button').hidden", { timeout: 30000 });
  return launched;
}

before(async () => {
  app = await started();
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

async function dropAndWait(paths, count) {
  await app.execute("document.getElementById('clear-button').click(); return true;");
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [paths]);
  await app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传${count}/${count}个文件'
    && !document.getElementById('print-button').disabled`, { timeout: 120000 });
}

const rows = () => app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
  row.querySelector('.queue-cell.name').textContent, row.querySelector('.status-text').textContent,
  row.querySelector('.seen-line')?.textContent ?? null, row.querySelector('.buyer-tag')?.textContent ?? null]);`);
const text = (id) => app.execute('return document.getElementById(arguments[0]).textContent;', [id]);
const queryLedger = (query = {}) => app.evaluate('return await window.App.QueryLedger(args[0]);', [query]);

// The host records once the output went out, then tells the page.
async function waitForRecorded(matched) {
  let held = -1;
  for (let i = 0; i < 1200 && held !== matched; i += 1) {
    held = (await queryLedger()).matched;
    if (held !== matched) await sleep(100);
  }
  assert.equal(held, matched, 'rows in the ledger');
}

async function clickPrint() {
  await app.execute("document.getElementById('print-button').click(); return true;");
}

async function openPanel() {
  await app.execute("document.getElementById('ledger-button').click(); return true;");
  await app.waitFor("return document.querySelector('.ledger-dialog .ledger-entries, .ledger-dialog .ledger-empty:not(:empty)') && !document.querySelector('.ledger-dialog').textContent.includes('正在读取')");
}

const inPanel = (script, args = []) => app.execute(`const panel = document.querySelector('.ledger-modal:not(.ledger-ask)'); ${script}`, args);

async function setField(name, value) {
  await inPanel(`const input = panel.querySelector('[name="' + arguments[0] + '"]');
    input.value = arguments[1]; input.dispatchEvent(new Event('change', { bubbles: true })); return true;`, [name, value]);
}

async function panelRows() {
  await sleep(0);
  return inPanel("return [...panel.querySelectorAll('.ledger-row')].map((row) => [...row.querySelectorAll('td')].slice(1).map((td) => td.textContent));");
}

async function waitForPanelRows(count) {
  await app.waitFor(`return document.querySelectorAll('.ledger-modal .ledger-row').length === ${count}
    || (${count} === 0 && document.querySelector('.ledger-modal .ledger-empty')?.textContent === '没有报销记录')`, { timeout: 30000 });
}

test('a print records its invoices; handed in again under another name, as the OFD twin, as a PDF with its OFD twin or in a ZIP they are 已报销过, apart from the totals', async () => {
  const first = folder('first', {
    'a.pdf': await invoicePdf('51000001'),
    'b.pdf': await invoicePdf('51000002'),
    'c.pdf': await invoicePdf('51000003'),
    'd.pdf': await invoicePdf('51000004'),
  });
  await openPanel();
  await setField('batch', BATCH);
  await inPanel("panel.querySelector('[data-action=close]').click(); return true;");
  await dropAndWait([first], 4);
  await clickPrint();
  // Said on first use.
  await app.waitFor("return document.getElementById('global-notice-host').textContent.includes('会记入报销记录')");
  await waitForRecorded(4);
  const recorded = (await queryLedger()).entries;
  assert.deepEqual(recorded.map((e) => [e.route, e.batch, e.number, e.code, e.fileName]).sort(), [
    ['print', BATCH, '51000001', '044031900111', 'a.pdf'],
    ['print', BATCH, '51000002', '044031900111', 'b.pdf'],
    ['print', BATCH, '51000003', '044031900111', 'c.pdf'],
    ['print', BATCH, '51000004', '044031900111', 'd.pdf'],
  ]);
  assert.ok(recorded.every((e) => /^[0-9a-f]{64}$/.test(e.digest)), 'the digest of each file read');
  assert.equal(statSync(ledgerFile).mode & 0o777, 0o600);

  const second = folder('second', {
    'again-a.pdf': readFileSync(join(first, 'a.pdf')),
    'b.ofd': ofdInvoice({ fields: { number: '51000002' } }).bytes,
    'bundle.zip': zipSync({ '发票/c-in-zip.pdf': new Uint8Array(readFileSync(join(first, 'c.pdf'))) }),
    'new.pdf': await invoicePdf('51000009'),
    // A PDF and its OFD twin, one row.
    'd-copy.pdf': readFileSync(join(first, 'd.pdf')),
    'd-copy.ofd': ofdInvoice({ fields: { number: '51000004' } }).bytes,
  });
  await dropAndWait([second], 5);
  const seenLine = `${today()} 打印 · ${BATCH}`;
  const twinsAsOne = (row) => [row[0].replace(/^d-copy\.(pdf|ofd)$/, 'd-copy'), ...row.slice(1)];
  assert.deepEqual((await rows()).map(twinsAsOne).sort(), [
    ['again-a.pdf', '已报销过', seenLine, null],
    ['b.ofd', '已报销过', seenLine, null],
    ['c-in-zip.pdf', '已报销过', seenLine, null],
    ['d-copy', '已报销过', seenLine, null],
    ['new.pdf', '正常', null, null],
  ]);
  assert.equal(await text('recognized-count'), '1');
  assert.equal(await text('recognized-amount'), '100.50元');
  assert.equal(await text('seen-summary-count'), '4');
  assert.equal(await text('seen-count'), '4');
  const clickTab = (label) => app.execute(`[...document.querySelectorAll('.invoice-tab')]
    .find((tab) => tab.querySelector('.tab-label').textContent === arguments[0]).click(); return true;`, [label]);
  await clickTab('历史记录中已有');
  // The tab 历史记录中已有 shows them alone.
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 4");
  assert.deepEqual((await rows()).map((row) => row[1]), ['已报销过', '已报销过', '已报销过', '已报销过']);
  await clickTab('全部');

  // Asked once; 取消 hands out nothing, 仍要打印 all four.
  await clickPrint();
  await app.waitFor("return document.querySelector('.ledger-ask-text')");
  assert.equal(await app.execute("return document.querySelector('.ledger-ask-text').textContent;"), `其中 4 张已于${today()}打印过，仍要打印？`);
  await app.execute("document.querySelector('.ledger-ask [data-answer=no]').click(); return true;");
  await app.waitFor("return !document.querySelector('.ledger-ask') && !document.getElementById('print-button').disabled");
  assert.equal((await queryLedger()).matched, 4);
  await clickPrint();
  await app.waitFor("return document.querySelector('.ledger-ask [data-answer=yes]')");
  await app.execute("document.querySelector('.ledger-ask [data-answer=yes]').click(); return true;");
  await waitForRecorded(9);

  // The merged PDF and the spreadsheet record theirs too, each asked once
  // about the rows seen at import (not about what this list handed out).
  for (const [button, route, matched] of [['download-button', 'pdf', 14], ['export-data-button', 'xlsx', 19]]) {
    await app.execute('document.getElementById(arguments[0]).click(); return true;', [button]);
    await app.waitFor("return document.querySelector('.ledger-ask [data-answer=yes]')");
    assert.match(await app.execute("return document.querySelector('.ledger-ask-text').textContent;"), /^其中 4 张已于\d{4}-\d{2}-\d{2}打印过，仍要(保存|导出)？$/);
    await app.execute("document.querySelector('.ledger-ask [data-answer=yes]').click(); return true;");
    await waitForRecorded(matched);
    const latest = (await queryLedger({ limit: 5 })).entries;
    assert.deepEqual(latest.map((e) => e.route), Array(5).fill(route));
  }
});

test('the panel searches, totals per batch, exports, deletes and clears with undo; its switch stops the recording', async () => {
  await openPanel();
  await waitForPanelRows(19);
  assert.deepEqual(await inPanel("return [...panel.querySelectorAll('.ledger-batches tbody td')].slice(0, 3).map((td) => td.textContent);"),
    [BATCH, '19', '1,909.50']);
  await setField('number', '51000002');
  await inPanel("panel.querySelector('.ledger-search button[type=submit]').click(); return true;");
  await waitForPanelRows(4);
  assert.deepEqual((await panelRows()).map((cells) => [cells[1], cells[3]]),
    [['导出表格', '51000002'], ['合并PDF', '51000002'], ['打印', '51000002'], ['打印', '51000002']]);

  const saved = app.savedDir('xlsx');
  rmSync(saved, { recursive: true, force: true });
  await inPanel("panel.querySelector('[data-action=export]').click(); return true;");
  await waitUntil(() => wholeXlsxIn(saved), 'the ledger\'s spreadsheet');
  const [exported] = readdirSync(saved);
  assert.match(exported, /^\d{4}年\d{2}月\d{2}日_报销记录\.xlsx$/);
  const book = XLSX.read(readFileSync(join(saved, exported)));
  assert.deepEqual(book.SheetNames, ['报销记录']);
  const sheetRows = XLSX.utils.sheet_to_json(book.Sheets['报销记录']);
  assert.equal(sheetRows.length, 4);
  assert.equal(sheetRows[3].发票号码, '51000002');
  assert.equal(sheetRows[3].金额, 100.5);
  assert.equal(sheetRows[3].输出方式, '打印');
  assert.equal(sheetRows[3].批次, BATCH);

  await setField('number', '');
  await inPanel("panel.querySelector('.ledger-search button[type=submit]').click(); return true;");
  await waitForPanelRows(19);
  await inPanel("const box = panel.querySelector('.ledger-row input[name=pick]'); box.checked = true; box.dispatchEvent(new Event('change', { bubbles: true })); return true;");
  await inPanel("panel.querySelector('[data-action=delete]').click(); return true;");
  await waitForPanelRows(18);
  // The list's undo: a notice with 撤销.
  const undo = async (text) => {
    await app.waitFor(`return [...document.querySelectorAll('.global-notice')].some((n) => n.textContent.startsWith(${JSON.stringify(text)}))`);
    await app.execute(`[...document.querySelectorAll('.global-notice')].find((n) => n.textContent.startsWith(arguments[0]))
      .querySelector('.notice-action').click(); return true;`, [text]);
  };
  await undo('已删除 1 条');
  await waitForPanelRows(19);
  await inPanel("panel.querySelector('[data-action=clear]').click(); return true;");
  await waitForPanelRows(0);
  // The list follows: nothing is 已报销过 while the ledger is empty.
  await app.waitFor("return document.getElementById('seen-count').textContent === '0'");
  await undo('已清空报销记录');
  await waitForPanelRows(19);
  await app.waitFor("return document.getElementById('seen-count').textContent === '5'");

  // Switched off: the print goes out, nothing is recorded.
  await inPanel("const box = panel.querySelector('[name=recording]'); box.checked = false; box.dispatchEvent(new Event('change', { bubbles: true })); return true;");
  await inPanel("panel.querySelector('[data-action=close]').click(); return true;");
  rmSync(printed, { force: true });
  await clickPrint();
  await app.waitFor("return document.querySelector('.ledger-ask [data-answer=yes]')");
  await app.execute("document.querySelector('.ledger-ask [data-answer=yes]').click(); return true;");
  await waitUntil(() => existsSync(printed), 'the print');
  await app.waitFor("return !document.getElementById('print-button').disabled");
  assert.ok(existsSync(printed), 'printed');
  assert.equal((await queryLedger()).matched, 19);
  const kept = JSON.parse(readFileSync(join(app.configHome, 'ov_auth', 'ledger_settings.json'), 'utf8'));
  assert.equal(kept.recording, false);
  await app.evaluate('await window.App.SaveLedgerSettings({ ...args[0], recording: true }); return true;', [kept]);
});

test('two windows share one ledger: what one records the other finds', async () => {
  // Another configuration folder is another window (the single-instance key
  // differs); the data folder, and so the ledger, is the same.
  const other = await launchApp({ cwd: work, env: { XDG_DATA_HOME: data } });
  try {
    await other.waitFor("return !document.getElementById('ledger-button').hidden", { timeout: 30000 });
    const invoice = (number) => ({ kind: 'invoice', code: '1', number, date: '2026-11-01', amount: 1, fileName: `${number}.pdf` });
    const both = [app, other].map((window, n) => window.evaluate(`const calls = [];
      for (let i = 0; i < 20; i += 1) {
        calls.push(window.App.SaveGeneratedFile('w' + i + '.xlsx', '', 'xlsx', { ledger: { batch: 'window-' + args[0], invoices: args[1] } }));
      }
      await Promise.all(calls);
      return true;`, [n, [invoice(`7${n}000001`), invoice(`7${n}000002`)]]));
    await Promise.all(both);
    for (const window of [app, other]) {
      const found = await window.evaluate('return await window.App.QueryLedger({ batch: "window-" });');
      assert.equal(found.matched, 80);
      assert.deepEqual(found.batches.map((b) => [b.batch, b.count]).sort(), [['window-0', 40], ['window-1', 40]]);
      const seen = await window.evaluate('return await window.App.LookUpLedger([{ kind: "invoice", code: "1", number: "71000002" }]);');
      assert.equal(seen[0].times, 20);
    }
  } finally {
    await other.close();
  }
  const removed = await queryLedger({ batch: 'window-' });
  await app.evaluate('return await window.App.DeleteLedgerEntries(args[0]);', [removed.entries.map((e) => e.id)]);
});

test('the buyer is checked against the own units: names and tax ids, personal invoices passing, tickets by their XBRL data', async () => {
  const body = '91350100M000100Y4';
  const own = body + creditCodeCheckCharacter(body);
  const invoice = (number, buyer, buyerId) => Buffer.from(textInvoicePdf({
    fields: { number, buyer, buyerId },
    qr: payloadOf({ type: '04', code: '031001900111', number, date: '20240131' }),
  }), 'base64');
  const dir = folder('buyers', {
    'own.pdf': invoice('61000001', '本单位有限公司', own),
    'other.pdf': invoice('61000002', '别的公司', '91110000600037341L'),
    'personal.pdf': invoice('61000003', '个人', ''),
    'ticket-other.pdf': ticketPdf({}).bytes,
    'ticket-own.pdf': ticketPdf({ fields: { number: '25117000000012340002', buyer: '本单位有限公司', buyerId: own } }).bytes,
    'ticket-qr-only.pdf': ticketPdf({ fields: { number: '25117000000012340003' }, xml: null }).bytes,
  });
  await openPanel();
  await inPanel("panel.querySelector('.ledger-units').open = true; return true;");
  await setField('units', `本单位有限公司 ${body}X`);
  await inPanel("panel.querySelector('[data-action=save-units]').click(); return true;");
  await app.waitFor("return document.querySelector('.ledger-modal .ledger-error')?.textContent.startsWith('统一社会信用代码校验位不正确')");
  await setField('units', `本单位有限公司 ${own}`);
  await inPanel("panel.querySelector('[data-action=save-units]').click(); return true;");
  await app.waitFor("return document.querySelector('.ledger-modal .ledger-message')?.textContent === '本单位已保存'");
  await inPanel("panel.querySelector('[data-action=close]').click(); return true;");
  await dropAndWait([dir], 6);
  assert.deepEqual((await rows()).sort(), [
    ['other.pdf', '正常', null, '抬头不符'],
    ['own.pdf', '正常', null, null],
    ['personal.pdf', '正常', null, null],
    ['ticket-other.pdf', '正常', null, '抬头不符'],
    ['ticket-own.pdf', '正常', null, null],
    ['ticket-qr-only.pdf', '正常', null, null],
  ]);
  assert.equal(await text('buyer-mismatch-count'), '2');
  const tips = await app.execute("return [...document.querySelectorAll('.buyer-tag')].map((tag) => tag.title).sort();");
  assert.deepEqual(tips, ['抬头不符：购买方不是本单位：别的公司 91110000600037341L', '抬头不符：购买方不是本单位：北京买方科技有限公司 91110108MA01GUF37R']);
  // Personal invoices pass only while the setting allows them.
  await openPanel();
  await inPanel("const box = panel.querySelector('[name=allowPersonal]'); box.checked = false; box.dispatchEvent(new Event('change', { bubbles: true })); return true;");
  await inPanel("panel.querySelector('[data-action=close]').click(); return true;");
  await app.waitFor("return document.getElementById('buyer-mismatch-count').textContent === '3'");
  const spreadsheet = app.savedDir('xlsx');
  rmSync(spreadsheet, { recursive: true, force: true });
  await app.execute("document.getElementById('export-data-button').click(); return true;");
  await waitUntil(() => wholeXlsxIn(spreadsheet), 'the list\'s spreadsheet');
  const sheet = XLSX.read(readFileSync(join(spreadsheet, readdirSync(spreadsheet)[0])));
  const listed = XLSX.utils.sheet_to_json(sheet.Sheets[sheet.SheetNames[0]]);
  assert.equal(listed.find((row) => row.文件名 === 'personal.pdf').抬头核对, '抬头不符：个人抬头的发票（本单位设置不接受个人抬头）');
  assert.equal(listed.find((row) => row.文件名 === 'own.pdf').抬头核对 ?? '', '');
});

test('a damaged ledger is set aside with a notice and a new one started', async () => {
  await app.close();
  app = null;
  writeFileSync(ledgerFile, Buffer.alloc(8192, 0x5a));
  rmSync(`${ledgerFile}-wal`, { force: true });
  rmSync(`${ledgerFile}-shm`, { force: true });
  app = await started();
  await app.waitFor("return document.getElementById('global-notice-host').textContent.includes('报销记录文件已损坏')");
  const aside = readdirSync(join(data, 'omvex-invoice-print')).filter((name) => /^ledger\.sqlite3\.damaged-[\d-]+$/.test(name));
  assert.equal(aside.length, 1);
  assert.equal(readFileSync(join(data, 'omvex-invoice-print', aside[0])).length, 8192);
  assert.equal((await queryLedger()).matched, 0);
});

test('the app killed while it records leaves a sound ledger, each output whole or not there at all', async (t) => {
  const PER_OUTPUT = 20000;
  const before = (await queryLedger()).matched;
  const walBefore = existsSync(`${ledgerFile}-wal`) ? statSync(`${ledgerFile}-wal`).size : 0;
  // Outputs one after another, none awaited; the app is killed once the
  // ledger's write-ahead log starts to grow, while they are being written.
  await app.execute(`const invoices = Array.from({ length: ${PER_OUTPUT} }, (_, i) => ({ kind: 'invoice', code: '1', number: String(90000000 + i),
      date: '2026-11-01', amount: 1, seller: '销售方有限公司', fileName: 'k.pdf' }));
    for (let n = 0; n < 8; n += 1) window.App.SaveGeneratedFile('k' + n + '.xlsx', '', 'xlsx', { ledger: { batch: 'kill-' + n, invoices } }).catch(() => {});
    return true;`);
  await waitUntil(() => existsSync(`${ledgerFile}-wal`) && statSync(`${ledgerFile}-wal`).size !== walBefore, 'the outputs being recorded');
  process.kill(app.appPid(), 'SIGKILL');
  await app.close();
  app = await started();
  const settings = await app.evaluate('return await window.App.LoadLedgerSettings();');
  assert.equal(settings.notice, undefined, 'no damage found');
  const after = await queryLedger({ batch: 'kill-' });
  t.diagnostic(`${after.matched / PER_OUTPUT} of the 8 outputs were in the ledger when the app was killed`);
  assert.equal(after.matched % PER_OUTPUT, 0, `whole outputs only (${after.matched} rows)`);
  for (const batch of after.batches) assert.equal(batch.count, PER_OUTPUT, batch.batch);
  assert.equal((await queryLedger()).matched, before + after.matched);
});
