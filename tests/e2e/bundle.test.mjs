// Download bundles and XML invoices in the real binary: a ZIP dropped on the
// window is read by the host with libzip (entries in its order, a nested
// folder walked, other kinds skipped), its entries reach the page through the
// source route, the PDF, OFD and XML of one invoice become one row, a damaged
// ZIP one failed row; an XML invoice without its PDF is drawn, and its page
// goes into the host's print and merged PDF.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { ofdInvoice } = await import(join(sourceDir, 'frontend/tests/support/ofd-fixtures.mjs'));
const { xmlInvoice } = await import(join(sourceDir, 'frontend/tests/support/xml-invoice-fixtures.mjs'));
const { zipSync, strToU8 } = createRequire(join(sourceDir, 'frontend/package.json'))('fflate');

const NUMBER_A = '24320000000489101796';
const FIGURES = { net: '4197.17', tax: '251.83', total: '4449.00', words: '肆仟肆佰肆拾玖圆整' };

const work = mkdtempSync(join(tmpdir(), 'ov-bundle-'));
const printed = join(work, 'printed.pdf');
let app;

before(async () => {
  app = await launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed } });
  const qrA = payloadOf({ type: '31', code: '', number: NUMBER_A, amount: '4449.00', date: '20241205', check: '' });
  writeFileSync(join(work, 'bundle.zip'), zipSync({
    '发票/a.pdf': Buffer.from(await qrInvoicePdf(qrA), 'base64'),
    '发票/a.ofd': ofdInvoice({ layout: 'digital', data: 'customdata', figures: FIGURES, fields: { type: '31', number: NUMBER_A, amount: '4449.00', date: '20241205' } }).bytes,
    '发票/a.xml': strToU8(xmlInvoice({ kind: '31', number: NUMBER_A, issued: '2024-12-05 10:00:00', ...FIGURES })),
    '其他/2024/b.pdf': Buffer.from(await qrInvoicePdf(payloadOf({ number: '87654321' })), 'base64'),
    'readme.txt': strToU8('not an invoice'),
  }));
  writeFileSync(join(work, 'damaged.zip'), Buffer.from('PK\u0003\u0004 this archive was cut short'));
  writeFileSync(join(work, 'only.xml'), xmlInvoice({ kind: '32', root: 'einvoice', number: '24440000000000000777', issued: '2025-03-01 09:00:00' }));
  await app.waitFor("return document.getElementById('queue') !== null");
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

async function drop(paths, count, line = `已上传${count}/${count}个文件`) {
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [paths]);
  await app.waitFor(`return document.getElementById('upload-sub').textContent === '${line}'
    && [...document.querySelectorAll('#queue .queue-cell.status')].every((c) => c.textContent !== '处理中')`, { timeout: 180000 });
}

function rows() {
  return app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
    row.querySelector('.queue-cell.name').textContent,
    row.querySelector('.queue-cell.amount .amount-main').textContent,
    row.querySelector('.queue-cell.status .status-text').textContent,
    row.querySelector('.source-line')?.textContent ?? row.querySelector('.error-line')?.textContent ?? null]);`);
}

function pdfPages(file) {
  return Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [file]).toString())[1]);
}

function readable(file) {
  try {
    return existsSync(file) && pdfPages(file) > 0;
  } catch {
    return false;
  }
}

test('a bundle is read like a folder; one invoice in three formats is one row; a damaged bundle is one failed row', async () => {
  const records = await app.evaluate('return (await window.App.LoadInvoiceFileSources(args[0])).map((r) => [r.name, r.mimeType, Boolean(r.sourceId), r.error ?? null]);',
    [[join(work, 'bundle.zip'), join(work, 'damaged.zip')]]);
  // The readme in the bundle is named as not taken.
  assert.deepEqual(records.slice(0, 5), [
    ['readme.txt', '', false, null],
    ['a.pdf', 'application/pdf', true, null],
    ['a.ofd', 'application/ofd', true, null],
    ['a.xml', 'application/xml', true, null],
    ['b.pdf', 'application/pdf', true, null],
  ]);
  assert.equal(records.length, 6);
  assert.deepEqual(records[5].slice(0, 3), ['damaged.zip', 'application/zip', false]);
  assert.match(records[5][3], /^读取压缩包失败: /);
  records.splice(0, 1);

  await drop([join(work, 'bundle.zip'), join(work, 'damaged.zip')], 3, '已上传 3 个，跳过 1 个');
  assert.deepEqual(await rows(), [
    ['b.pdf', '100.50元', '正常', null],
    ['a.pdf', '4,449.00元', '正常', '识别自XML发票数据 · 同一发票 3 个文件：PDF、OFD、XML'],
    // The cause in the line; libzip's own words in its tooltip.
    ['damaged.zip', '--', '未识别', (records[4][3] && `预览失败：${records[4][3].split('\n详情: ')[0]}`)],
  ]);
  await app.execute("document.getElementById('clear-button').click(); return true;");
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 0");
});

test('an XML invoice alone is drawn and goes into the host\'s print and merged PDF', async () => {
  await drop([join(work, 'only.xml')], 1);
  assert.deepEqual(await rows(), [['only.xml', '113.00元', '正常', '识别自XML发票数据']]);
  await app.waitFor("return document.getElementById('page-count').textContent === '共 1 页' && !document.getElementById('print-button').disabled", { timeout: 120000 });

  rmSync(printed, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
  await waitUntil(() => readable(printed), 'the printed file');
  assert.equal(pdfPages(printed), 1);
  // The drawn page is placed as an image (it has no PDF of its own).
  assert.match(execFileSync('pdfimages', ['-list', printed]).toString(), /\n\s+1\s+\d+\s+image\s+1785\s+1190\s/);

  const dir = app.savedDir('pdf');
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 120000 });
  const [saved] = existsSync(dir) ? readdirSync(dir) : [];
  assert.ok(saved, 'the merged PDF was saved');
  assert.equal(pdfPages(join(dir, saved)), 1);
});
