// Print settings that stay, in the real app across a restart: the first
// print, answered in the dialog (the test build's stand-in answer: two
// copies of the second sheet, two-sided), keeps its settings beside the
// device state; the next run's 直接打印 (the print button's menu) prints with
// them without the dialog, and its print dialog opens with them. 直接打印
// with nothing kept opens the dialog. The test build prints to a file
// through GTK's "Print to File" printer and logs what the dialog would have
// opened with; two copies of one page are more than that printer takes with
// a file, so these prints are drawn page by page (the plain print is handed
// over as it is: the other print tests).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';
import { pdfPages, readable } from './sheet-cells.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));

const work = mkdtempSync(join(tmpdir(), 'ov-print-settings-'));
const config = join(work, 'config');
const invoices = join(work, 'invoices');
const kept = join(config, 'ov_auth', 'print_settings.ini');
let app;


before(async () => {
  mkdirSync(invoices);
  for (let i = 1; i <= 4; i += 1) {
    const pdf = await qrInvoicePdf(payloadOf({ number: `4000000${i}` }));
    writeFileSync(join(invoices, `inv${i}.pdf`), Buffer.from(pdf, 'base64'));
  }
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

async function launch(printed, env = {}) {
  await app?.close();
  app = await launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed, XDG_CONFIG_HOME: config, ...env } });
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[invoices]]);
  await app.waitFor("return document.getElementById('upload-sub').textContent === '已上传4/4个文件'", { timeout: 120000 });
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
}

// Prints through the button or its menu's 直接打印; the printed pages, and the
// log lines the print wrote.
async function print(printed, how) {
  rmSync(printed, { force: true });
  const logged = app.logs.join('').length;
  if (how === 'direct') {
    await app.execute("document.getElementById('print-menu-button').click(); return true;");
    assert.equal(await app.execute("return document.getElementById('print-menu').classList.contains('hidden');"), false, 'the menu opens');
    await app.execute("document.getElementById('direct-print-button').click(); return true;");
    assert.equal(await app.execute("return document.getElementById('print-menu').classList.contains('hidden');"), true, 'the menu closes');
  } else {
    await app.execute("document.getElementById('print-button').click(); return true;");
  }
  await app.waitFor("return !document.getElementById('print-button').disabled && document.getElementById('print-button').textContent.includes('一键打印')", { timeout: 120000 });
  await waitUntil(() => readable(printed), 'the printed file');
  await app.waitFor("return document.querySelectorAll('.global-notice.is-error').length === 0");
  const lines = app.logs.join('').slice(logged).split('\n').filter((line) => line.includes('打印'));
  return { pages: pdfPages(printed).pages, lines };
}

test('the settings of a print stay across a restart: 直接打印 uses them without the dialog, the dialog opens with them', async () => {
  // First run: nothing kept, so 直接打印 opens the dialog, answered with two
  // copies of sheet 2, two-sided.
  const first = join(work, 'first.pdf');
  await launch(first, { OV_TEST_PRINT_CHOICE: 'n-copies=2;print-pages=ranges;page-ranges=1;duplex=vertical' });
  const shown = await app.execute("return document.querySelectorAll('#page-list .a4-paper').length;");
  assert.equal(shown, 2, 'four invoices, two a sheet');
  const opened = await print(first, 'direct');
  assert.ok(opened.lines.some((l) => l.includes('打印对话框: 没有保存的设置')), opened.lines.join('\n'));
  assert.ok(opened.lines.some((l) => l.includes('打印: 逐页绘制')), opened.lines.join('\n'));
  assert.equal(opened.pages, 2, 'two copies of one sheet');
  assert.ok(existsSync(kept), 'the settings are kept');
  const text = readFileSync(kept, 'utf8');
  for (const line of ['n-copies=2', 'page-ranges=1', 'print-pages=ranges', 'duplex=vertical']) assert.match(text, new RegExp(`^${line}$`, 'm'));

  // Second run, no answer of its own: 直接打印 prints with the kept settings.
  const second = join(work, 'second.pdf');
  await launch(second);
  const direct = await print(second, 'direct');
  const used = direct.lines.find((l) => l.includes('直接打印: '));
  assert.ok(used, direct.lines.join('\n'));
  assert.match(used, /份数 2，双面 长边翻转，页码 2$/);
  assert.ok(!direct.lines.some((l) => l.includes('打印对话框')), 'no dialog');
  assert.equal(direct.pages, 2);

  // The plain print's dialog opens with them too.
  const dialog = await print(second, 'button');
  const openedWith = dialog.lines.find((l) => l.includes('打印对话框: '));
  assert.match(openedWith || dialog.lines.join('\n'), /份数 2，双面 长边翻转，页码 2$/);
  assert.equal(dialog.pages, 2);
});
