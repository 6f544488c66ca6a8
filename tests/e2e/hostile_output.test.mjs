// Hostile files on the host's output side, in the real app: images the host
// cannot read (a JPEG named .png, a PNG with a bad checksum, a truncated PNG)
// go into the merged PDF as the page shows them while the rest of the batch
// is saved; and a print whose drawing crashes the host's worker process (a
// test-build fault on one file, standing in for a file that crashes poppler)
// ends with an error naming that file, while the window, the page and the
// list stay, and the batch without that file prints (page by page, as for a
// printer that does not take PDF).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';
import { compareToSheets, outputSheetCells, pdfPages, readable } from './sheet-cells.mjs';

const { qrInvoicePdf, qrInvoicePng, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));

const work = mkdtempSync(join(tmpdir(), 'ov-hostile-output-'));
const printed = join(work, 'printed.pdf');
const CRASHING = 'poppler-crash.pdf';
let app;

// A PNG's chunk checksum broken (the first IDAT's), the data intact.
function badChecksum(png) {
  const bytes = Buffer.from(png);
  const at = bytes.indexOf('IDAT') - 4;
  const length = bytes.readUInt32BE(at);
  bytes[at + 8 + length] ^= 0x5a;
  return bytes;
}

before(async () => {
  // The print is drawn page by page (as for a printer that does not take
  // PDF), the route on which the worker draws every invoice again.
  app = await launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed, OV_TEST_PRINT_DRAW: '1', OV_TEST_SHEETS_FAULT: `crash:draw:${CRASHING}` } });
  const dir = join(work, 'invoices');
  mkdirSync(dir);
  for (let i = 1; i <= 2; i += 1) {
    const pdf = await qrInvoicePdf(payloadOf({ number: `3000000${i}` }));
    writeFileSync(join(dir, `inv${i}.pdf`), Buffer.from(pdf, 'base64'));
  }
  writeFileSync(join(dir, CRASHING), Buffer.from(await qrInvoicePdf(payloadOf({ number: '30000009' })), 'base64'));
  const png = Buffer.from(qrInvoicePng(payloadOf({ number: '30000003' }), { width: 700, height: 440 }), 'base64');
  writeFileSync(join(dir, 'bad-checksum.png'), badChecksum(png));
  writeFileSync(join(dir, 'truncated.png'), png.subarray(0, Math.floor(png.length * 0.8)));
  writeFileSync(join(dir, 'photo-named.png'), execFileSync('convert', ['-size', '400x300', 'xc:#c8c8c8', '-fill', 'black',
    '-draw', 'rectangle 0,0 199,149', 'jpeg:-']));
  // Every error notice, however briefly shown.
  await app.execute(`window.__errors = [];
    new MutationObserver(() => {
      for (const n of document.querySelectorAll('.global-notice.is-error')) {
        if (!window.__errors.includes(n.textContent)) window.__errors.push(n.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true });
    window.__ovShellDrop(0, 0, arguments[0]); return true;`, [[dir]]);
  await app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传6/6个文件'`, { timeout: 120000 });
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});


async function saveMerged() {
  const dir = app.savedDir('pdf');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 120000 });
  const names = existsSync(dir) ? readdirSync(dir) : [];
  assert.equal(names.length, 1, 'the merged PDF is saved');
  return join(dir, names[0]);
}

async function print() {
  rmSync(printed, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
  await waitUntil(() => readable(printed), 'the printed file');
  return pdfPages(printed);
}

const rowNames = () => app.execute("return [...document.querySelectorAll('[data-file-id] .queue-cell.name')].map((c) => c.textContent).sort();");
const shownPages = () => app.execute("return Number((/(\\d+)/.exec(document.getElementById('page-count').textContent) || [])[1] || 0);");

test('images the host cannot read go out as the page shows them, with the rest of the batch', async () => {
  const sheets = await outputSheetCells(app);
  const merged = await saveMerged();
  assert.equal(pdfPages(merged).pages, sheets.length);
  assert.equal(sheets.length, await shownPages());
  // Each image's slot holds what the page's own sheet holds there.
  compareToSheets(sheets, merged);
  assert.deepEqual(await app.execute('return window.__errors;'), []);
});

test('a print whose worker crashes names the file; the window and the list stay, and the rest prints', async () => {
  const before = await rowNames();
  assert.equal(before.length, 6);
  rmSync(printed, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  const error = await app.waitFor("return window.__errors.find((e) => e.startsWith('打印失败'));", { timeout: 120000 });
  assert.match(error, new RegExp(`^打印失败: .*${CRASHING.replace('.', '\\.')}.*: 处理时程序异常结束（SIGSEGV）$`));
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 60000 });
  assert.equal(existsSync(printed), false);
  assert.deepEqual(await rowNames(), before, 'the list stays');
  assert.equal(typeof await app.evaluate('return window.App.GetProcessorCount();'), 'number', 'the host still answers');

  // Without that file the same batch prints.
  await app.execute(`const row = [...document.querySelectorAll('[data-file-id]')]
      .find((r) => r.querySelector('.queue-cell.name').textContent === arguments[0]);
    row.querySelector('.remove-btn').click(); return true;`, [CRASHING]);
  await app.waitFor("return document.querySelectorAll('[data-file-id]').length === 5 && !document.getElementById('print-button').disabled", { timeout: 60000 });
  const pages = await print();
  assert.equal(pages.pages, await shownPages());
});
