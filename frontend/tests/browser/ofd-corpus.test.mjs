// The shared OFD corpus (../shared/fixtures/ofd-corpus and ofd): every
// package imported in Chromium, every page of each on the sheets, the
// drawing check clean but for the files whose producers drew past their own
// boxes (named below, each for its reason); and the JBIG2 invoice's QR code
// read from its drawn page and from the merged PDF. Skipped, saying so,
// where the shared fixtures are not beside this checkout.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';
import { strFromU8, unzipSync } from 'fflate';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { getCalls, openPage, pageErrors } from './harness.mjs';
import { dropAndWait, fileRecord, loadFromTestData, readRows } from './invoice-fixtures.mjs';
import { ofdCorpusDir, realOfdDir } from '../support/ofd-fixtures.mjs';

const run = promisify(execFile);
const CORPUS = ofdCorpusDir();
const INVOICES = realOfdDir();
const skip = !(CORPUS && INVOICES) && '../shared/fixtures/ofd-corpus or ofd is not beside this checkout';

// Pages per package, as the files declare them.
const PAGES = {
  'SESV4SignDoc.ofd': 1, 'V4RideRight.ofd': 5, 'allprotected.ofd': 1, 'containsJPEG.ofd': 2, 'draw_param_ref.ofd': 5,
  'fptpl.ofd': 1, 'h.ofd': 5, 'keyword2.ofd': 1, 'n.ofd': 2, 'pattern类型.ofd': 1, 'signout.ofd': 1,
  'testImageNotFound.ofd': 2, 'testPathClip.ofd': 1, 'testPathFillOpacity.ofd': 1, 'v4signed.ofd': 1, 'z.ofd': 4,
  '不规范资源路径.ofd': 1, '文字横向-数科.ofd': 1, '透明度文字.ofd': 1, 'invoice-999.ofd': 5, 'invoice-sample.ofd': 1,
};
// Where the drawing check has findings, and why they are the producer's.
const EXPLAINED = {
  // A tiled watermark whose path is 358 mm square, clipped by the page.
  'pattern类型.ofd': /^第1页 图元99超出页面$/,
  // Watermarks laid out on a 420 mm wide appearance, text from X -11 mm.
  '透明度文字.ofd': /超出/,
  // "、" in a Boundary drawn round its ink, lower than a glyph's em box.
  'signout.ofd': /^(第1页 文字\d+「、」超出其边界；?)+$/,
};

const workDir = await mkdtemp(join(tmpdir(), 'ofd-corpus-'));
after(() => rm(workDir, { recursive: true, force: true }));

async function corpusFiles() {
  const files = {};
  for (const dir of [INVOICES, CORPUS]) {
    for (const name of (await readdir(dir)).filter((file) => file.endsWith('.ofd'))) {
      files[name] = fileRecord(name, (await readFile(join(dir, name))).toString('base64'), 'application/ofd');
    }
  }
  return files;
}

function checkLines(page) {
  const lines = {};
  page.on('console', async (message) => {
    const [head, value] = message.args();
    if (!head || (await head.jsonValue().catch(() => '')) !== '[OFD绘制检查]') return;
    const text = String(await value?.jsonValue());
    const at = text.indexOf(': ');
    lines[text.slice(0, at)] = text.slice(at + 2);
  });
  return lines;
}

test('every package of the corpus: every page drawn, the drawing check clean or explained', { skip }, async () => {
  const files = await corpusFiles();
  assert.deepEqual(Object.keys(files).sort(), Object.keys(PAGES).sort());
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
  const lines = checkLines(page);
  await page.evaluate(() => {
    const select = document.getElementById('layout-select');
    select.value = 'single';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await dropAndWait(page, Object.keys(files));
  const rows = await readRows(page);
  assert.deepEqual(rows.filter((row) => row.error).map((row) => [row.name, row.error]), []);
  const total = Object.values(PAGES).reduce((sum, n) => sum + n, 0);
  await page.waitForFunction((n) => document.getElementById('page-count').textContent === `共 ${n} 页`, total, { timeout: 120000 });
  for (const [name, found] of Object.entries(lines)) {
    assert.ok(EXPLAINED[name], `${name}: ${found}`);
    assert.match(found, EXPLAINED[name], name);
  }
  assert.deepEqual(pageErrors(page), []);
});

test('the JBIG2 invoice: recognised from its data, its QR code read from the merged PDF', { skip }, async () => {
  const bytes = await readFile(join(CORPUS, 'keyword2.ofd'));
  const original = strFromU8(unzipSync(new Uint8Array(bytes))['Doc_0/Attachs/original_invoice.xml']);
  const graphCode = /<fp:GraphCode>([^<]*)<\/fp:GraphCode>/.exec(original)[1].trim();
  const number = /<fp:InvoiceNo>([^<]*)<\/fp:InvoiceNo>/.exec(original)[1].trim();
  const files = { 'keyword2.ofd': fileRecord('keyword2.ofd', bytes.toString('base64'), 'application/ofd') };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
  await dropAndWait(page, ['keyword2.ofd']);
  const [row] = await readRows(page);
  assert.deepEqual([row.number, row.status], [number.slice(-6), '正常']);
  await page.click('#download-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'pdf'), null, { timeout: 120000 });
  const [call] = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'pdf');
  const file = join(workDir, 'merged.pdf');
  await writeFile(file, Buffer.from(call.args[1], 'base64'));
  await run('pdftoppm', ['-png', '-r', '150', '-singlefile', file, join(workDir, 'merged')]);
  const sheet = PNG.sync.read(await readFile(join(workDir, 'merged.png')));
  assert.equal(jsQR(new Uint8ClampedArray(sheet.data), sheet.width, sheet.height)?.data, graphCode);
  assert.deepEqual(pageErrors(page), []);
});
