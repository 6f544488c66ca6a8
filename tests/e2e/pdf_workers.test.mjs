// In the real app's engine the image workers draw PDF pages with pdf.js on
// OffscreenCanvas. The pages must be what the page's own thread draws: the
// same pixels within the neighbouring-pixel tolerance, seals included, and
// Chinese text in fonts that invoices name without embedding them. Then the
// app itself: its import takes that route and reads the same QR payloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const browserTests = join(sourceDir, 'frontend/tests/browser');
const { assertDrawnLikePage, drawBothWaysCall, drawingAssets, generatedDrawingFiles } = await import(join(browserTests, 'pdf-drawing.mjs'));
const { payloadOf, qrInvoicePdf } = await import(join(browserTests, 'invoice-fixtures.mjs'));
const realFolder = join(sourceDir, '..', 'shared', 'fixtures', 'real-invoices');
const real = existsSync(join(realFolder, 'qr-payloads.json'))
  ? { payloads: JSON.parse(readFileSync(join(realFolder, 'qr-payloads.json'), 'utf8')), names: readdirSync(realFolder).filter((n) => n.endsWith('.pdf')).sort() }
  : null;

// Page script: every task posted to an image worker goes to `record` (the
// source of a function of the task), and the QR payload the import logs for
// each file lands in window.__found under the file's name.
function recordTasksAndPayloads(record) {
  return `window.__found = {};
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.task) (${record})(message.task);
      return post.call(this, message, ...rest);
    };
    const log = console.log.bind(console);
    console.log = (tag, value, ...rest) => {
      if (typeof tag === 'string' && tag.startsWith('[二维码识别成功] ')) window.__found[tag.slice('[二维码识别成功] '.length)] = value;
      log(tag, value, ...rest);
    };`;
}

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

test('pages drawn in an image worker equal the page\'s own drawing: generated and real invoices, seals, Chinese text in fonts that are not embedded', async () => {
  const files = await generatedDrawingFiles();
  if (real) for (const name of real.names) files.push({ name, base64: readFileSync(join(realFolder, name)).toString('base64') });
  const call = drawBothWaysCall(drawingAssets(readdirSync(join(sourceDir, 'frontend/dist/assets'))), files);
  // The files go one at a time: WebDriver arguments of many megabytes are slow.
  const results = [];
  for (const file of files) {
    await app.execute(`window.__drawn = null;
      (${call.source})(arguments[0]).then((v) => { window.__drawn = v; }, (e) => { window.__drawn = { error: String(e && e.message || e) }; });
      return true;`, [{ ...call.args, files: [file] }]);
    const drawn = JSON.parse(await app.waitFor('return window.__drawn && JSON.stringify(window.__drawn)', { timeout: 300000, interval: 250 }));
    assert.equal(drawn.error, undefined, `${file.name}: ${drawn.error}`);
    results.push(...drawn);
  }
  assertDrawnLikePage(results, real ? real.names : []);
});

test('the app draws PDFs in its image workers and reads the same QR payloads', async (t) => {
  let folder = realFolder;
  let expected = real && real.payloads;
  if (!real) {
    t.diagnostic('../shared/fixtures/real-invoices is not in this checkout: generated invoices only');
    folder = join(app.work, 'generated');
    mkdirSync(folder, { recursive: true });
    expected = {};
    for (let i = 1; i <= 3; i += 1) {
      const payload = payloadOf({ number: `8200000${i}`, date: `2024020${i}` });
      writeFileSync(join(folder, `g${i}.pdf`), Buffer.from(await qrInvoicePdf(payload), 'base64'));
      expected[`g${i}.pdf`] = payload;
    }
  }
  // Fonts that pdf.js loads on the page's thread (the drawing check's own
  // drawing) go to a hidden frame's document: one added to the page's own
  // set would lay the whole queue out again.
  await app.execute(`window.__tasks = []; window.__pageFonts = 0;
    const add = document.fonts.add.bind(document.fonts);
    document.fonts.add = (face) => { window.__pageFonts += 1; return add(face); };
    ${recordTasksAndPayloads("(task) => window.__tasks.push(task.kind === 'pdf' && (task.warmUp || !Array.isArray(task.regions)) ? 'idle' : task.kind)")}
    window.__ovShellDrop(0, 0, arguments[0]); return true;`, [[folder]]);
  const count = Object.keys(expected).length;
  await app.waitFor(`const cells = [...document.querySelectorAll('#queue .queue-cell.status')];
    return cells.length === ${count} && cells.every((c) => c.textContent !== '处理中');`, { timeout: 600000, interval: 500 });
  const found = await app.execute('return window.__found;');
  assert.deepEqual(found, expected);
  const tasks = await app.execute('return window.__tasks;');
  // One document per file. The drawing check's own and the warm-up page come
  // once each, and may have come before the drop (the app readies the PDF
  // route while the list is idle).
  assert.equal(tasks.filter((kind) => kind === 'pdf').length, count, tasks.join(','));
  assert.ok(tasks.filter((kind) => kind === 'idle').length <= 2, tasks.join(','));
  assert.equal(tasks.filter((kind) => kind === 'page').length, 0, tasks.join(','));
  assert.equal(await app.execute('return window.__pageFonts;'), 0, 'fonts added to the page\'s own document');
});

test('the page images are drawn as sharp as the preview needs, and a QR code too fine for them is read from the page top drawn at full scale', async () => {
  const folder = join(app.work, 'fine-qr');
  mkdirSync(folder, { recursive: true });
  const expected = {};
  // 18 pt across: about 1.2 pixels per module in the page image, too few for
  // jsQR; the top drawn at scale 3 has 1.7.
  for (const [name, size] of [['fine.pdf', 18], ['usual.pdf', 70]]) {
    const payload = payloadOf({ number: `840000${size}`, date: '20240305' });
    writeFileSync(join(folder, name), Buffer.from(await qrInvoicePdf(payload, { qr: { x: 20, y: 15, size } }), 'base64'));
    expected[name] = payload;
  }
  const before = await app.execute("return document.querySelectorAll('#queue .queue-cell.status').length;");
  await app.execute(`window.__scales = [];
    ${recordTasksAndPayloads("(task) => { if (task.kind === 'pdf' && Array.isArray(task.regions)) window.__scales.push([task.scale, task.qrScale]); }")}
    window.__ovShellDrop(0, 0, arguments[0]); return true;`, [[folder]]);
  await app.waitFor(`const cells = [...document.querySelectorAll('#queue .queue-cell.status')];
    return cells.length === ${before + 2} && cells.every((c) => c.textContent !== '处理中');`, { timeout: 120000, interval: 300 });
  const found = await app.execute('return window.__found;');
  for (const name of Object.keys(expected)) assert.equal(found[name], expected[name], name);
  const ratio = await app.execute('return window.devicePixelRatio || 1;');
  const scales = await app.execute('return window.__scales;');
  assert.deepEqual(scales, [[Math.min(3, 2 * Math.max(1, ratio)), 3], [Math.min(3, 2 * Math.max(1, ratio)), 3]]);
});
