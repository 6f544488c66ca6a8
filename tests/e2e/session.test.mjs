// The list survives the page's process dying and the whole app dying, each
// killed in the middle of a batch: the page is loaded again (saying why)
// and offers the list the host kept, and the restored list gives the same
// sheets, merged PDF and print as the batch before the kill. An empty file
// in the dropped folder gets no row on the real app's source route either.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, queueRows, sourceDir, waitUntil } from './harness.mjs';
import { assertCellsAlike, outputSheetCells, pdfCells, readable } from './sheet-cells.mjs';

const { qrInvoicePdf, qrInvoicePng, payloadOf, realInvoices } = await import(
  join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs')
);

const work = mkdtempSync(join(tmpdir(), 'ov-session-'));
const invoices = join(work, 'invoices');
const printed = join(work, 'printed.pdf');
// The same engine drawing the same files twice: any difference is a fault.
const SAME_DRAWING = 2;
let fileCount = 0;
let app;
let reference;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sessionFile = () => join(app.configHome, 'ov_auth', 'invoice_session.json');
// The home and configuration outlive each app (the second start reads what
// the first kept), so they are this file's, not the harness's run folder.
const home = join(work, 'home');
const configHome = join(work, 'config');
const launch = () => launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed, HOME: home, XDG_CONFIG_HOME: configHome } });

before(async () => {
  mkdirSync(invoices);
  mkdirSync(home);
  // Narrower each, so two invoices swapped on a sheet show in its cells.
  // Enough of them that the batch is still at work when the kept list
  // (written 400 ms after a change) first holds them all: a warm worker
  // reads a small invoice in tens of milliseconds.
  const invoiceCount = 36;
  for (let i = 1; i <= invoiceCount; i += 1) {
    const number = `400${String(i).padStart(5, '0')}`;
    const date = `202403${String(1 + (invoiceCount - i) % 28).padStart(2, '0')}`;
    const pdf = await qrInvoicePdf(payloadOf({ number, date }), { width: 680 - 10 * i });
    writeFileSync(join(invoices, `inv${String(i).padStart(2, '0')}.pdf`), Buffer.from(pdf, 'base64'));
  }
  writeFileSync(join(invoices, 'scan.png'), Buffer.from(qrInvoicePng(payloadOf({ number: '40000099' }), { width: 560, height: 900 }), 'base64'));
  writeFileSync(join(invoices, '空文件.pdf'), '');
  fileCount = invoiceCount + 1;
  const real = realInvoices();
  if (real) {
    for (const name of Object.keys(real.files).slice(0, 2)) {
      copyFileSync(join(real.dir, name), join(invoices, `real-${name}`));
      fileCount += 1;
    }
  }
  app = await launch();
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const rows = () => queueRows(app);

async function waitForBatch() {
  // A drop of the folder names its empty file as skipped; a restore skips none.
  await app.waitFor(`return ['已上传${fileCount}/${fileCount}个文件', '已上传 ${fileCount} 个，跳过 1 个'].includes(document.getElementById('upload-sub').textContent)
    && !document.getElementById('print-button').disabled`, { timeout: 180000 });
}

async function chooseLayout(value) {
  await app.execute(`const s = document.getElementById('layout-select');
    s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`, [value]);
}

async function saveMerged() {
  const dir = app.savedDir('pdf');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor(`return !document.getElementById('download-button').disabled`, { timeout: 120000 });
  const names = existsSync(dir) ? readdirSync(dir) : [];
  assert.equal(names.length, 1, 'one merged PDF');
  const kept = join(work, `merged-${Date.now()}.pdf`);
  copyFileSync(join(dir, names[0]), kept);
  return kept;
}

async function print() {
  rmSync(printed, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
  await waitUntil(() => readable(printed), 'the printed file');
  const kept = join(work, `printed-${Date.now()}.pdf`);
  copyFileSync(printed, kept);
  return kept;
}

// What the user gets out of the list: its rows, the sheets, the merged PDF
// and the print, each page reduced to cells.
async function outputs() {
  return {
    rows: await rows(),
    sheets: await outputSheetCells(app),
    merged: pdfCells(await saveMerged()),
    printed: pdfCells(await print()),
  };
}

function assertSameOutputs(actual, label) {
  assert.deepEqual(actual.rows, reference.rows, `${label}: the rows`);
  assertCellsAlike(actual.sheets, reference.sheets, SAME_DRAWING, `${label}: the sheets`);
  assertCellsAlike(actual.merged, reference.merged, SAME_DRAWING, `${label}: the merged PDF`);
  assertCellsAlike(actual.printed, reference.printed, SAME_DRAWING, `${label}: the print`);
}

function readKept() {
  try {
    return JSON.parse(readFileSync(sessionFile(), 'utf8'));
  } catch {
    return null;
  }
}

// Drops the folder and waits for the kept list to hold every row while the
// batch is still at work on some, then kills.
async function dropAndKillMidBatch(kill) {
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[invoices]]);
  // Polled often: the kill must land while the batch is still at work.
  let kept = null;
  for (const end = Date.now() + 120000; !(kept && kept.entries.length === fileCount) && Date.now() < end;) {
    await sleep(10);
    kept = readKept();
  }
  assert.equal(kept?.entries.length, fileCount, 'every row is kept as soon as it is listed');
  assert.equal(kept.sortPending, true, 'killed while the batch was at work');
  const pid = kill();
  assert.ok(pid, 'the process to kill runs');
  process.kill(pid, 'SIGKILL');
}

async function restoreOffered() {
  await app.waitFor("return !document.getElementById('session-offer').classList.contains('hidden')", { timeout: 60000 });
  assert.equal(await app.execute("return document.getElementById('session-restore-btn').textContent;"),
    `恢复上次的发票列表（${fileCount} 张）`);
  await app.execute("document.getElementById('session-restore-btn').click(); return true;");
  await waitForBatch();
}

test('the batch before the kill: an empty file gets no row, and clearing the list clears the kept one', async () => {
  await chooseLayout('quad');
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[invoices]]);
  await waitForBatch();
  reference = await outputs();
  assert.equal(reference.rows.length, fileCount);
  assert.ok(!reference.rows.some(([name]) => name === '空文件.pdf'));
  assert.ok(reference.rows.every(([, number, error]) => number !== '--' && error === null), JSON.stringify(reference.rows));
  assert.equal(reference.sheets.length, Math.ceil(fileCount / 4));
  await waitUntil(() => readKept()?.entries.length === fileCount, 'the kept list of every row');
  assert.equal(readKept().entries.length, fileCount);
  assert.equal(readKept().layout, 'quad');

  await app.execute("document.getElementById('clear-button').click(); return true;");
  await waitUntil(() => !existsSync(sessionFile()), 'the kept list to be removed');
  assert.equal(existsSync(sessionFile()), false);
});

test('the web process killed mid-batch: the page comes back, says why, and offers the list; restored, it gives the same outputs', async () => {
  await dropAndKillMidBatch(app.webProcessPid);
  await app.reattach();
  await app.waitFor("return document.querySelector('.global-notice.is-error')?.textContent === '页面进程意外退出，已重新载入'", { timeout: 60000 });
  // A page loaded anew: an empty list (the layout may already be the kept
  // one, read back from the configuration).
  assert.equal(await app.execute("return document.querySelectorAll('#queue .queue-item').length;"), 0, 'a page loaded anew');
  await restoreOffered();
  assertSameOutputs(await outputs(), 'after the web process died');
});

test('the whole app killed mid-batch: the next start offers the list; restored, it gives the same outputs', async () => {
  await app.execute("document.getElementById('clear-button').click(); return true;");
  await waitUntil(() => !existsSync(sessionFile()), 'the kept list to be removed');
  await dropAndKillMidBatch(app.appPid);
  await app.close();
  app = await launch();
  await restoreOffered();
  assertSameOutputs(await outputs(), 'after the app died');
});
