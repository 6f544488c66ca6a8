// Import and recognition in Chromium: real pdf.js and jsQR on pages rendered
// from files that this suite generates, and on the shared real invoices.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dropFiles, getCalls, openPage, pageAssets, pageErrors } from './harness.mjs';
import { assertDrawnLikePage, drawBothWaysCall, drawingAssets, generatedDrawingFiles } from './pdf-drawing.mjs';
import {
  countLivePageCanvases,
  damagedPdf,
  dropAndWait,
  fileRecord,
  loadFromTestData,
  payloadOf,
  qrInvoicePdf,
  readRows,
  realInvoices,
  recordObjectUrls,
  signatureSealPdf,
  transparentQrPng,
  waitForIdle,
} from './invoice-fixtures.mjs';

// Collects "[二维码识别成功] name" log lines as name -> payload text.
function recognitionLog(page) {
  const found = {};
  const failed = {};
  page.on('console', async (message) => {
    const [tag, value] = message.args();
    if (!tag) return;
    const head = await tag.jsonValue().catch(() => '');
    if (typeof head !== 'string') return;
    if (head.startsWith('[二维码识别成功] ')) found[head.slice('[二维码识别成功] '.length)] = await value.jsonValue();
    if (head.startsWith('[二维码识别失败] ')) failed[head.slice('[二维码识别失败] '.length)] = await value.jsonValue();
  });
  return { found, failed };
}

// The page images of the queue's entries, in the order they were made: object
// URLs still alive (the drawing check's own image is already given back).
const livePageUrls = (page) => page.evaluate(() => window.__objectUrls.created.filter((url) => !window.__objectUrls.revoked.includes(url)));

// Counts strongly red pixels of an image URL inside the page.
function redPixels(page, url) {
  return page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let red = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 180 && data[i + 1] < 110 && data[i + 2] < 110) red += 1;
    return { red, width: canvas.width, height: canvas.height };
  }, url);
}

// Counts the workers the page starts: pdf.js workers (one per PDFWorker) in
// __workers, the page's own image workers in __imageWorkers, and the most
// image workers alive at once in __liveImageWorkers.
const countWorkers = () => {
  window.__workers = 0;
  window.__imageWorkers = 0;
  window.__liveImageWorkers = 0;
  let alive = 0;
  const NativeWorker = window.Worker;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      if (String(args[0]).includes('image-worker')) {
        window.__imageWorkers += 1;
        alive += 1;
        window.__liveImageWorkers = Math.max(window.__liveImageWorkers, alive);
        const terminate = this.terminate.bind(this);
        this.terminate = () => {
          alive -= 1;
          terminate();
        };
      } else {
        window.__workers += 1;
      }
    }
  };
};

async function setLayout(page, value) {
  await page.evaluate((layout) => {
    const select = document.getElementById('layout-select');
    select.value = layout;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

// The host's count of processors caps the pool of image workers (the
// engine's own figure is rounded up in WebKit), and a batch is given one
// worker per 20 of its files within it.
test('the image workers that draw the invoices: the host\'s processor count caps them, the batch sizes them', async () => {
  const pdfs = [];
  for (let i = 1; i <= 45; i += 1) pdfs.push(await qrInvoicePdf(payloadOf({ number: `2000${String(i).padStart(4, '0')}` })));
  for (const { processors, count, workers } of [{ processors: 3, count: 6, workers: 1 }, { processors: 2, count: 45, workers: 2 }]) {
    const files = {};
    for (let i = 1; i <= count; i += 1) files[`invoice-${i}.pdf`] = fileRecord(`invoice-${i}.pdf`, pdfs[i - 1], 'application/pdf');
    const page = await openPage({
      app: { LoadInvoiceFiles: loadFromTestData, GetProcessorCount: `() => ${processors}` },
      data: { files },
      init: countWorkers,
    });
    await dropAndWait(page, Object.keys(files));
    assert.equal((await readRows(page)).filter((row) => row.status !== '正常').length, 0, `${count} files`);
    assert.equal(await page.evaluate(() => window.__liveImageWorkers), workers, `${count} files on ${processors} processors`);
    assert.deepEqual(pageErrors(page), []);
    await page.close();
  }
});

test('generated invoices: QR regions, transparency, several pages and damaged files', async () => {
  const payload = (number, date = '20240131') => payloadOf({ number, date });
  const files = {
    'top-left.pdf': fileRecord('top-left.pdf', await qrInvoicePdf(payload('10000001', '20240101')), 'application/pdf'),
    // Wholly right of the first two regions, inside the third one only.
    'third-region.pdf': fileRecord('third-region.pdf', await qrInvoicePdf(payload('10000002', '20240102'), {
      width: 1000, height: 700, qr: { x: 507, y: 20, size: 66 },
    })),
    // Below every corner region: the whole page is searched as well.
    'lower-half.pdf': fileRecord('lower-half.pdf', await qrInvoicePdf(payload('10000003'), {
      qr: { x: 20, y: 250, size: 70 },
    }), 'application/pdf'),
    'transparent.png': fileRecord('transparent.png', transparentQrPng(payload('10000004', '20240104')), ''),
    'two-pages.pdf': fileRecord('two-pages.pdf', await qrInvoicePdf(payload('10000005', '20240105'), { pages: 2 }), 'application/pdf'),
    'qr-on-page-two.pdf': fileRecord('qr-on-page-two.pdf', await qrInvoicePdf(payload('10000006'), { pages: 2, qrPage: 2 }), 'application/pdf'),
    'damaged.pdf': fileRecord('damaged.pdf', damagedPdf(), 'application/pdf'),
    'notes.txt': fileRecord('notes.txt', Buffer.from('not an invoice').toString('base64'), 'text/plain'),
  };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: countWorkers });
  const log = recognitionLog(page);
  await setLayout(page, 'single');
  await dropAndWait(page, Object.keys(files));

  const rows = await readRows(page);
  const byName = Object.fromEntries(rows.map((row) => [row.name, row]));
  assert.deepEqual(rows.map((row) => row.name), [
    // Recognised by date, then the unrecognised ones in import order.
    'top-left.pdf', 'third-region.pdf', 'transparent.png', 'two-pages.pdf',
    'lower-half.pdf', 'qr-on-page-two.pdf', 'damaged.pdf',
  ]);
  assert.deepEqual(
    ['top-left.pdf', 'third-region.pdf', 'transparent.png', 'two-pages.pdf', 'lower-half.pdf'].map((name) => {
      const { type, number, date, amount, status } = byName[name];
      return { name, type, number, date, amount, status };
    }),
    [
      { name: 'top-left.pdf', type: '普票', number: '000001', date: '2024-01-01', amount: '100.50元', status: '正常' },
      { name: 'third-region.pdf', type: '普票', number: '000002', date: '2024-01-02', amount: '100.50元', status: '正常' },
      { name: 'transparent.png', type: '普票', number: '000004', date: '2024-01-04', amount: '100.50元', status: '正常' },
      { name: 'two-pages.pdf', type: '普票', number: '000005', date: '2024-01-05', amount: '100.50元', status: '正常' },
      { name: 'lower-half.pdf', type: '普票', number: '000003', date: '2024-01-31', amount: '100.50元', status: '正常' },
    ],
  );
  assert.equal(log.found['third-region.pdf'], payload('10000002', '20240102'));
  for (const name of ['qr-on-page-two.pdf', 'damaged.pdf']) {
    assert.equal(byName[name].status, '未识别', name);
    assert.equal(byName[name].className, 'queue-item warn', name);
    assert.deepEqual([byName[name].type, byName[name].number, byName[name].date, byName[name].amount], ['--', '--', '--', '--']);
  }
  assert.equal(log.failed['qr-on-page-two.pdf'], '未识别到发票二维码');
  assert.equal(log.failed['damaged.pdf'], '缺少可识别的页面图像');
  assert.match(byName['damaged.pdf'].error, /^预览失败：.+/);
  assert.equal(byName['top-left.pdf'].error, null);

  // Pages of every file go onto the sheets: 1 + 1 + 1 + 1 + 2 + 2, none for the damaged file.
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 8 页', null, { timeout: 30000 });
  // The file the page does not take is counted as skipped.
  assert.equal(await page.textContent('#upload-sub'), '已上传 7 个，跳过 1 个');
  assert.equal(await page.textContent('#unrecognized-count'), '2');
  assert.equal(await page.textContent('#recognized-count'), '5');
  // Six PDFs, one pdf.js worker.
  assert.equal(await page.evaluate(() => window.__workers), 1);
  assert.deepEqual(pageErrors(page), []);
});

test('a seal drawn only as a signature annotation is in the rendered page', async () => {
  const files = { 'seal.pdf': fileRecord('seal.pdf', signatureSealPdf(), 'application/pdf') };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: recordObjectUrls });
  await dropAndWait(page, ['seal.pdf']);
  const [pageUrl] = await livePageUrls(page);
  const { red, width, height } = await redPixels(page, pageUrl);
  // 300 × 200 pt at 3 px/pt; the disc of 100 pt diameter covers about 70,000 px.
  assert.deepEqual([width, height], [900, 600]);
  assert.ok(red > 60000, `red pixels: ${red}`);
});

test('bad input: host failure, nothing usable, invalid base64, cancelled dialog, blank paths', async () => {
  const page = await openPage({
    app: {
      LoadInvoiceFiles: (paths) => {
        if (paths[0] === 'fail') throw '读取文件失败: open fail: no such file or directory';
        if (paths[0] === 'empty') return [{ name: 'a.pdf', mimeType: 'application/pdf', content: '' }, { name: '', content: 'AAAA' }];
        return [{ name: 'a.pdf', mimeType: 'application/pdf', content: 'not base64!' }];
      },
      OpenInvoiceFiles: () => [],
    },
    // Every notice as it comes: each leaves after a few seconds, which on a
    // slow machine can be before all of them are due.
    init: () => {
      window.__notices = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node.classList && node.classList.contains('global-notice')) window.__notices.push([node.className, node.textContent]);
          }
        }
      }).observe(document, { childList: true, subtree: true });
    },
  });
  const notices = () => page.evaluate(() => window.__notices);

  await dropFiles(page, ['fail']);
  await dropFiles(page, ['empty']);
  await dropFiles(page, ['bad']);
  await page.click('#upload-dropzone');
  await dropFiles(page, ['  ', '']);
  await dropFiles(page, []);
  // Three notices are due (a slow machine shows them late); the cancelled
  // dialog and the blank drops add none.
  await page.waitForFunction(() => window.__notices.length >= 3);

  const shown = await notices();
  assert.deepEqual(shown.slice(0, 2), [
    ['global-notice is-error', '读取文件失败: open fail: no such file or directory'],
    ['global-notice is-warning', '未检测到有效发票文件，请重新上传！'],
  ]);
  assert.equal(shown.length, 3);
  assert.equal(shown[2][0], 'global-notice is-error');
  assert.match(shown[2][1], /atob|encoded|base64/);
  assert.equal((await getCalls(page, 'LoadInvoiceFiles')).length, 3);
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 1);
  assert.equal(await page.$$eval('#queue .queue-item', (rows) => rows.length), 0);
  assert.equal(await page.textContent('#file-count'), '0');
});

test('the file dialog imports the chosen files; an all-empty choice warns', async () => {
  const content = await qrInvoicePdf(payloadOf({ number: '55500001' }));
  const page = await openPage({
    app: { OpenInvoiceFiles: '() => window.__testData.answers.shift()' },
    data: { answers: [[{ name: 'Picked.PDF', mimeType: '', content }], [{ name: 'empty.pdf', content: '' }]] },
  });
  await page.keyboard.press('Control+o');
  await waitForIdle(page);
  const rows = await readRows(page);
  assert.deepEqual(rows.map((row) => [row.name, row.number, row.status]), [['Picked.PDF', '500001', '正常']]);
  await page.click('#upload-dropzone');
  await page.waitForSelector('.global-notice.is-warning');
  assert.equal(await page.textContent('.global-notice.is-warning'), '未检测到有效发票文件，请重新上传！');
});

test('page images are released when their entry leaves, also in the middle of a batch', async () => {
  const files = {};
  for (let i = 1; i <= 4; i += 1) {
    const name = `invoice-${i}.pdf`;
    files[name] = fileRecord(name, await qrInvoicePdf(payloadOf({ number: `7000000${i}`, date: `2024010${i}` })), 'application/pdf');
  }
  // Clears the queue as soon as the first file of the second batch is done.
  const clearOnSecondBatch = () => {
    document.addEventListener('DOMContentLoaded', () => {
      const line = document.getElementById('upload-sub');
      // Init scripts run in every frame, the page's hidden drawing frame too.
      if (!line) return;
      new MutationObserver(() => {
        if (window.__clearWhen && line.textContent === window.__clearWhen) {
          window.__clearWhen = null;
          document.getElementById('clear-button').click();
        }
      }).observe(line, { childList: true, characterData: true, subtree: true });
    });
  };
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData },
    data: { files },
    init: `(${recordObjectUrls.toString()})(); (${clearOnSecondBatch.toString()})();`,
  });
  await dropAndWait(page, ['invoice-1.pdf', 'invoice-2.pdf']);
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 1 页');

  // Removing a row gives its page back.
  const before = await page.evaluate(() => window.__objectUrls.revoked.length);
  await page.click('#queue .queue-item:first-child .remove-btn');
  await page.waitForFunction((count) => window.__objectUrls.revoked.length > count, before);

  // A clear during a batch: the rest of the batch never shows up again.
  await page.evaluate(() => { window.__clearWhen = '正在处理 1/2 个文件...'; });
  await dropFiles(page, ['invoice-3.pdf', 'invoice-4.pdf']);
  await page.waitForFunction(() => window.__clearWhen === null);
  // The rendering in flight at the clear gives its pages back when it ends.
  await page.waitForFunction(() => window.__objectUrls.created.every((url) => window.__objectUrls.revoked.includes(url)), null, { timeout: 120000 });
  assert.equal(await page.$$eval('#queue .queue-item', (rows) => rows.length), 0);
  assert.ok(await page.$('#queue .queue-empty-card'));
  assert.equal(await page.textContent('#upload-sub'), '或点击选择本地文件（支持多选）');
  assert.equal(await page.textContent('#page-count'), '共 0 页');
  const { created, revoked } = await page.evaluate(() => window.__objectUrls);
  const leaked = created.filter((url) => !revoked.includes(url));
  assert.deepEqual(leaked, []);
  assert.deepEqual(pageErrors(page), []);
});

test('the shared real invoices decode to their listed QR payloads, with their seals', async (t) => {
  const real = realInvoices();
  if (!real) {
    t.skip('../shared/fixtures/real-invoices is not in this checkout; the generated fixtures above cover the code paths');
    return;
  }
  const names = Object.keys(real.files);
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files: real.files }, init: recordObjectUrls });
  const log = recognitionLog(page);
  await dropAndWait(page, names);
  assert.deepEqual(log.failed, {});
  assert.deepEqual(log.found, real.payloads);
  const rows = await readRows(page);
  assert.equal(rows.length, names.length);
  assert.ok(rows.every((row) => row.status === '正常'), JSON.stringify(rows.filter((row) => row.status !== '正常')));
  assert.equal(await page.textContent('#recognized-count'), String(names.length));

  // The first object URL is the rendered page of the first file: its seals are red.
  const [firstPage] = await livePageUrls(page);
  const { red, width } = await redPixels(page, firstPage);
  assert.ok(width > 1800, `page width ${width}`);
  assert.ok(red > 5000, `red pixels: ${red}`);
});

test('pages drawn in an image worker equal the page\'s own drawing: generated and real invoices, seals, Chinese text in fonts that are not embedded', async () => {
  const files = await generatedDrawingFiles();
  const real = realInvoices();
  if (real) for (const [name, record] of Object.entries(real.files)) files.push({ name, base64: record.content });
  const page = await openPage({});
  const call = drawBothWaysCall(drawingAssets(await pageAssets()), files);
  const results = await page.evaluate(call.fn, call.args);
  assertDrawnLikePage(results, real ? Object.keys(real.files) : []);
});

test('where workers do not draw PDFs, a long PDF is drawn here with a bounded number of pages waiting for their PNGs', async () => {
  const content = await qrInvoicePdf(payloadOf({ number: '81000001' }), { pages: 8 });
  const files = { 'long.pdf': fileRecord('long.pdf', content, 'application/pdf') };
  // The drawing check's worker task fails, so PDFs are drawn on the page's
  // thread; page canvases (wider than 1000 px) alive at once are counted.
  const refusePdfTasks = () => {
    window.__tasks = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.task) {
        window.__tasks.push(message.task.kind);
        if (message.task.kind === 'pdf') message.task.kind = 'refused';
      }
      return post.call(this, message, ...rest);
    };
  };
  const init = `(${refusePdfTasks})(); (${countLivePageCanvases})();`;
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init });
  await setLayout(page, 'single');
  await dropAndWait(page, ['long.pdf']);
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 8 页', null, { timeout: 60000 });
  const rows = await readRows(page);
  assert.deepEqual(rows.map((row) => [row.name, row.number, row.status]), [['long.pdf', '000001', '正常']]);
  const tasks = await page.evaluate(() => window.__tasks);
  // (Besides the sheets, the other workers are asked to load pdf.js.)
  assert.deepEqual(tasks.filter((kind) => kind !== 'sheet' && kind !== 'load-pdf'), ['pdf', ...Array(8).fill('page')]);
  const most = await page.evaluate(() => window.__canvases.most);
  assert.ok(most >= 1 && most <= 3, `page canvases alive at once: ${most}`);
  assert.deepEqual(pageErrors(page), []);
});
