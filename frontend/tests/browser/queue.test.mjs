// The queue in Chromium: duplicates, filters, summary, status line, removal,
// drag to reorder and the drag hint, on invoices imported through the bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dropFiles, openPage, pageErrors } from './harness.mjs';
import {
  dropAndWait,
  fileRecord,
  loadFromTestData,
  payloadOf,
  qrInvoicePng,
  readRows,
  recordObjectUrls,
  recordUploadLine,
  waitForIdle,
} from './invoice-fixtures.mjs';

function invoice(name, fields) {
  return [name, fileRecord(name, qrInvoicePng(payloadOf(fields)), 'image/png')];
}

async function openQueue(files, init) {
  return openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files: Object.fromEntries(files) }, init });
}

const names = async (page) => (await readRows(page)).map((row) => row.name);

// Waits until the preview shows the `count` newest object URLs: the last
// rebuild has installed its sheets.
async function waitForNewestSheets(page, count) {
  await page.waitForFunction((n) => {
    const newest = window.__objectUrls.created.slice(-n);
    const shown = [...document.querySelectorAll('#page-list img')].map((img) => img.getAttribute('src'));
    return shown.length === n && shown.every((src) => newest.includes(src));
  }, count, { timeout: 120000 });
}

// A redraw builds again only the content of the rows that changed: a second
// batch keeps the earlier rows as they are, and a row that turns duplicate
// takes new content in the same row element.
test('rows whose content is unchanged are kept across redraws', async () => {
  const files = [
    invoice('first.png', { number: '77770001', date: '20240301' }),
    invoice('second.png', { number: '77770002', date: '20240302' }),
    invoice('again.png', { number: '77770002', date: '20240303' }),
  ];
  const page = await openQueue(files);
  await dropAndWait(page, ['first.png', 'second.png']);
  await page.evaluate(() => {
    for (const row of document.querySelectorAll('#queue .queue-item')) {
      row.__mark = row.querySelector('.name').textContent;
      row.querySelector('.name').__mark = row.__mark;
    }
  });
  await dropAndWait(page, ['again.png']);
  const seen = await page.evaluate(() => [...document.querySelectorAll('#queue .queue-item')].map((row) => [
    row.querySelector('.name').textContent, row.__mark || null, row.querySelector('.name').__mark || null, row.querySelector('.status-text').textContent,
  ]));
  assert.deepEqual(seen, [
    ['first.png', 'first.png', 'first.png', '正常'],
    ['second.png', 'second.png', null, '重复'],
    ['again.png', null, null, '重复'],
  ]);
  assert.deepEqual(pageErrors(page), []);
});

test('duplicates, filters, summary and escaped names', async () => {
  const oddName = `<img src=x onerror="window.__xss=1">'&.png`;
  const files = [
    invoice('dup-a.png', { number: '88880001', date: '20240301', type: '04', amount: '10' }),
    invoice('dup-b.png', { number: '88880001', date: '20240302', type: '04', amount: '20' }),
    invoice('dup-c.png', { number: '88880001', date: '20240303', type: '01', amount: '30' }),
    invoice('special.png', { number: '12345678', date: '20240304', type: '01', amount: '1234.5' }),
    invoice(oddName, { number: '22220002', date: '20240305', type: '14', amount: '0x10' }),
  ];
  const page = await openQueue(files);
  assert.equal(await page.isDisabled('#sort-field'), true);
  await dropAndWait(page, files.map(([name]) => name));

  const rows = await readRows(page);
  assert.deepEqual(rows.map((row) => [row.name, row.type, row.number, row.amount, row.status, row.className]), [
    // dup-c is a special invoice: another invoice of the same number.
    ['dup-a.png', '普票', '880001', '10.00元', '重复', 'queue-item duplicate'],
    ['dup-b.png', '普票', '880001', '20.00元', '重复', 'queue-item duplicate'],
    ['dup-c.png', '专票', '880001', '30.00元', '正常', 'queue-item'],
    ['special.png', '专票', '345678', '1,234.50元', '正常', 'queue-item'],
    [oddName, '普票', '220002', '16.00元', '正常', 'queue-item'],
  ]);
  assert.equal(await page.getAttribute(`#queue .queue-item:last-child .queue-cell.name`, 'title'), oddName);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.$$eval('#queue img', (images) => images.length), 0);

  const counts = await page.evaluate(() => Object.fromEntries(
    ['file-count', 'duplicate-count', 'unrecognized-count', 'recognized-count', 'recognized-amount',
      'normal-count', 'normal-amount', 'special-count', 'special-amount'].map((id) => [id, document.getElementById(id).textContent]),
  ));
  // Each invoice counts once: dup-b, the later copy of dup-a, is left out.
  assert.deepEqual(counts, {
    'file-count': '5',
    'duplicate-count': '2',
    'unrecognized-count': '0',
    'recognized-count': '4',
    'recognized-amount': '1,290.50元',
    'normal-count': '2',
    'normal-amount': '26.00元',
    'special-count': '2',
    'special-amount': '1,264.50元',
  });
  assert.equal(await page.textContent('#duplicates-left-out'), '另有重复 1 张未计入');
  assert.equal(await page.textContent('#remove-duplicates-button'), '移除重复 (1)');
  assert.equal(await page.isDisabled('#sort-field'), false);

  const tabs = page.locator('.invoice-tab');
  await tabs.nth(1).click();
  assert.deepEqual(await names(page), ['dup-a.png', 'dup-b.png']);
  assert.equal(await tabs.nth(1).getAttribute('class'), 'invoice-tab active');
  await tabs.nth(2).click();
  assert.equal(await page.textContent('#queue .queue-empty .queue-empty-tip'), '当前筛选暂无发票');
  await tabs.nth(0).click();
  assert.equal((await names(page)).length, 5);
  assert.deepEqual(pageErrors(page), []);
});

test('tickets: their labels, their own figure beside the invoices, every kind in the tooltip, the kind filter', async () => {
  const ticket = { code: '', check: '' };
  const files = [
    invoice('normal.png', { number: '55550001', date: '20251102', type: '32', amount: '100' }),
    invoice('special.png', { number: '55550002', date: '20251103', type: '31', amount: '200' }),
    invoice('train.png', { ...ticket, number: '25119110000000001234', date: '20251101', type: '51', amount: '553' }),
    invoice('air.png', { ...ticket, number: '25119110000000005678', date: '20251104', type: '61', amount: '1280' }),
  ];
  const page = await openQueue(files);
  const ticketFigure = page.locator('.summary-item', { has: page.locator('#ticket-count') });
  await dropAndWait(page, ['normal.png', 'special.png']);
  assert.equal(await ticketFigure.isHidden(), true, 'no tickets, no ticket figure');
  await dropAndWait(page, ['train.png', 'air.png']);
  // By date (the default sort) the train ticket comes first.
  assert.deepEqual((await readRows(page)).map((row) => [row.name, row.type]), [
    ['train.png', '火车票'], ['normal.png', '普票'], ['special.png', '专票'], ['air.png', '机票'],
  ]);
  const text = (id) => page.textContent(`#${id}`);
  assert.deepEqual(
    await Promise.all(['recognized-count', 'recognized-amount', 'normal-count', 'normal-amount', 'special-count', 'ticket-count', 'ticket-amount'].map(text)),
    ['4', '2,133.00元', '1', '100.00元', '1', '2', '1,833.00元'],
  );
  assert.equal(await ticketFigure.isVisible(), true);
  assert.equal(await ticketFigure.textContent(), '客票：2张，计1,833.00元');
  assert.equal(await page.getAttribute('#queue-summary', 'title'),
    '普票：1 张，计 100.00元\n专票：1 张，计 200.00元\n火车票：1 张，计 553.00元\n机票：1 张，计 1,280.00元');

  // The kind filter, with its counts, through its drop-down.
  const kindFilter = page.locator('.custom-select', { has: page.locator('#kind-filter') });
  const chooseKind = async (value) => {
    await kindFilter.locator('.custom-select-trigger').click();
    await page.click(`.custom-select-options.open .custom-select-option[data-value="${value}"]`);
  };
  assert.equal(await kindFilter.locator('.trigger-value').textContent(), '全部类型 4');
  assert.deepEqual(await page.$$eval('#kind-filter option', (options) => options.map((option) => option.text)), ['全部类型 4', '发票 2', '火车票 1', '机票 1']);
  await chooseKind('train');
  assert.deepEqual(await names(page), ['train.png']);
  assert.equal(await kindFilter.locator('.trigger-value').textContent(), '火车票 1');
  await chooseKind('invoice');
  assert.deepEqual(await names(page), ['normal.png', 'special.png']);
  // Both filters apply: no invoice is a duplicate.
  await page.locator('.invoice-tab').nth(1).click();
  assert.equal(await page.textContent('#queue .queue-empty .queue-empty-tip'), '当前筛选暂无发票');
  await page.locator('.invoice-tab').nth(0).click();
  await chooseKind('all');
  assert.equal((await names(page)).length, 4);
  // The sort by type puts tickets after every invoice.
  await page.locator('.custom-select', { has: page.locator('#sort-field') }).locator('.custom-select-trigger').click();
  await page.click('.custom-select-options.open .custom-select-option[data-value="type-date"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#queue .queue-item .name')].map((cell) => cell.textContent).join() === 'normal.png,special.png,train.png,air.png');
  assert.deepEqual(pageErrors(page), []);
});

test('the status line during and after a batch', async () => {
  const files = [1, 2, 3, 4, 5].map((i) => invoice(`line-${i}.png`, { number: `3000000${i}`, date: `2024020${i}` }));
  const page = await openQueue(files, recordUploadLine);
  assert.equal(await page.textContent('#upload-sub'), '或点击选择本地文件（支持多选）');
  await dropAndWait(page, ['line-1.png', 'line-2.png']);
  await page.evaluate(() => { window.__uploadLines = []; });
  // The rows take what they show in place, not as new rows (each new row had
  // the engine lay out and paint the whole list again).
  await page.evaluate(() => {
    const line = document.getElementById('upload-sub');
    new MutationObserver(() => {
      if (!window.__rowsAtStart && line.textContent === '正在处理 0/3 个文件...') window.__rowsAtStart = [...document.querySelectorAll('#queue .queue-item')];
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
  await dropFiles(page, ['line-3.png', 'line-4.png', 'line-5.png']);
  await page.waitForFunction(() => document.getElementById('upload-sub').textContent === '已上传5/5个文件', null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.__rowsAtStart.filter((row) => row.isConnected).length), 5);
  const lines = await page.evaluate(() => window.__uploadLines);
  assert.deepEqual(lines.slice(0, 3), ['正在处理 0/3 个文件...', '正在处理 1/3 个文件...', '正在处理 2/3 个文件...']);
  assert.equal(lines.at(-1), '已上传5/5个文件');
  assert.equal(await page.getAttribute('#upload-sub', 'class'), 'upload-sub');
});

test('drag to reorder: live moves, one rebuild per moving drag, none without a move', async () => {
  const files = ['A', 'B', 'C', 'D'].map((id, i) => invoice(`${id}.png`, { number: `4000000${i}`, date: `2024030${i + 1}` }));
  const page = await openQueue(files, recordObjectUrls);
  await dropAndWait(page, files.map(([name]) => name));
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 2 页');
  assert.deepEqual(await names(page), ['A.png', 'B.png', 'C.png', 'D.png']);

  // The hint shows over a hovered row until the first row drag.
  const row = (name) => page.locator('#queue .queue-item', { hasText: name });
  const tooltipVisible = () => page.$eval('.drag-tooltip', (tip) => getComputedStyle(tip).visibility === 'visible');
  await row('B.png').hover();
  assert.equal(await page.textContent('.drag-tooltip'), '可按住拖动，调整发票顺序');
  assert.equal(await tooltipVisible(), true);
  assert.match(await row('B.png').getAttribute('class'), /row-active/);

  const createdCount = () => page.evaluate(() => window.__objectUrls.created.length);
  let before = await createdCount();
  await row('A.png').dragTo(row('C.png'));
  assert.deepEqual(await names(page), ['B.png', 'C.png', 'A.png', 'D.png']);
  // One rebuild of the two dual sheets, no matter how many moves the drag made.
  await page.waitForFunction((count) => window.__objectUrls.created.length >= count + 2, before);
  await waitForNewestSheets(page, 2);
  assert.equal(await createdCount(), before + 2);
  assert.equal(await page.evaluate(() => document.body.className.split(' ').sort().join(' ')), 'drag-hint-dismissed');

  await row('D.png').dragTo(row('C.png'));
  assert.deepEqual(await names(page), ['B.png', 'D.png', 'C.png', 'A.png']);
  await page.waitForFunction((count) => window.__objectUrls.created.length >= count + 4, before);

  // A drag that ends where it started moves nothing and rebuilds nothing.
  await waitForNewestSheets(page, 2);
  before = await createdCount();
  await page.evaluate(() => {
    window.__dragEnds = 0;
    document.addEventListener('dragend', () => { window.__dragEnds += 1; });
  });
  const box = await row('C.png').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 60, box.y + 30, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => window.__dragEnds === 1);
  // The claim is that nothing follows, so there is no condition to wait for:
  // a rebuild, were one scheduled, would show within this time.
  await page.waitForTimeout(300);
  assert.deepEqual(await names(page), ['B.png', 'D.png', 'C.png', 'A.png']);
  assert.equal(await page.evaluate(() => window.__dragEnds), 1);
  assert.equal(await createdCount(), before);
  assert.equal(await page.$$eval('#queue .dragging', (rows) => rows.length), 0);

  await row('B.png').hover();
  assert.equal(await tooltipVisible(), false);
  assert.deepEqual(pageErrors(page), []);
});

test('a filtered drag moves within the whole queue', async () => {
  const files = [
    invoice('ok-1.png', { number: '50000001', date: '20240101' }),
    ['u-1.png', fileRecord('u-1.png', qrInvoicePng('not an invoice'), 'image/png')],
    invoice('ok-2.png', { number: '50000002', date: '20240102' }),
    ['u-2.png', fileRecord('u-2.png', qrInvoicePng('also, not'), 'image/png')],
  ];
  const page = await openQueue(files);
  await dropAndWait(page, files.map(([name]) => name));
  assert.deepEqual(await names(page), ['ok-1.png', 'ok-2.png', 'u-1.png', 'u-2.png']);
  await page.locator('.invoice-tab').nth(2).click();
  const row = (name) => page.locator('#queue .queue-item', { hasText: name });
  await row('u-2.png').dragTo(row('u-1.png'));
  await page.locator('.invoice-tab').nth(0).click();
  assert.deepEqual(await names(page), ['ok-1.png', 'ok-2.png', 'u-2.png', 'u-1.png']);
});

test('removing rows; the last removal shows the empty card at once', async () => {
  const files = [invoice('one.png', { number: '60000001' }), invoice('two.png', { number: '60000002' })];
  const page = await openQueue(files);
  await dropAndWait(page, files.map(([name]) => name));
  assert.equal(await page.isDisabled('#export-data-button'), false);

  await page.click('#queue .queue-item:first-child .remove-btn');
  assert.deepEqual(await names(page), ['two.png']);
  assert.equal(await page.textContent('#file-count'), '1');
  await page.click('#queue .queue-item .remove-btn');
  assert.ok(await page.$('#queue .queue-empty-card'));
  assert.equal(await page.textContent('#file-count'), '0');
  assert.equal(await page.isDisabled('#export-data-button'), true);
  assert.equal(await page.$eval('.table-card', (card) => card.classList.contains('is-empty')), true);
  assert.equal(await page.$eval('.invoice-area', (area) => area.classList.contains('is-empty')), true);
  assert.equal(await page.isVisible('.queue-table-head'), false);
  assert.equal(await page.isVisible('#queue-summary'), false);
  // The drop zone's line follows with the workspace's redraw, a rendering
  // update after the card.
  await page.waitForFunction(() => document.getElementById('upload-sub').textContent === '或点击选择本地文件（支持多选）', null, { timeout: 120000 });
  assert.deepEqual(pageErrors(page), []);
});

// The copy differs in its bytes (another date on it) but is the same
// invoice: same code and number.
test('移除重复, Delete on the selected rows and 清空 each undo with 撤销, rows back where they stood; a file dropped again adds no row', async () => {
  const files = [
    invoice('a.png', { number: '61000001', date: '20240301' }),
    invoice('b.png', { number: '61000002', date: '20240302' }),
    invoice('a-copy.png', { number: '61000001', date: '20240303' }),
  ];
  const page = await openQueue(files);
  await dropAndWait(page, files.map(([name]) => name));
  const noticeText = () => page.locator('.global-notice:not(.is-leaving) .notice-text').last().textContent();
  const undo = () => page.locator('.global-notice:not(.is-leaving) .notice-action', { hasText: '撤销' }).last().click();
  const everything = ['a.png', 'b.png', 'a-copy.png'];
  assert.deepEqual(await names(page), everything);
  assert.equal(await page.textContent('#recognized-count'), '2');

  await page.click('#remove-duplicates-button');
  assert.deepEqual(await names(page), ['a.png', 'b.png']);
  assert.equal(await noticeText(), '已移除重复 1 张');
  assert.equal(await page.isHidden('#remove-duplicates-button'), true);
  await undo();
  assert.deepEqual(await names(page), everything);
  assert.equal(await page.textContent('#remove-duplicates-button'), '移除重复 (1)');

  await page.click('#queue .queue-item:nth-child(2) .name');
  await page.keyboard.press('Delete');
  assert.deepEqual(await names(page), ['a.png', 'a-copy.png']);
  assert.equal(await noticeText(), '已删除 1 张');
  await undo();
  assert.deepEqual(await names(page), everything);

  await page.click('#clear-button');
  assert.ok(await page.$('#queue .queue-empty-card'));
  assert.equal(await noticeText(), '已清空 3 张');
  await undo();
  await page.waitForFunction(() => document.querySelectorAll('#queue .queue-item').length === 3);
  assert.deepEqual(await names(page), everything);

  await dropAndWait(page, ['a.png']);
  assert.deepEqual(await names(page), everything);
  assert.equal(await page.locator('.global-notice', { hasText: '1 个文件已在列表中，未重复添加' }).count(), 1);
  assert.deepEqual(pageErrors(page), []);
});

// A new order for more rows than move in one redraw goes in over several
// turns; it ends complete and in order, no row lost or doubled. The dates run
// against the file order, so the sort at the batch's end turns the queue
// round (129 rows move); sorting by type then moves every other row.
test('a sort of more rows than move in one redraw ends in order', async () => {
  const count = 130;
  const day = (i) => new Date(Date.UTC(2024, 0, 1) + (count - i) * 86400000).toISOString().slice(0, 10).replaceAll('-', '');
  const files = Array.from({ length: count }, (_, i) => {
    const name = `s${String(i).padStart(3, '0')}.png`;
    const payload = payloadOf({ type: i % 2 ? '01' : '10', number: String(88000000 + i), date: day(i) });
    return [name, fileRecord(name, qrInvoicePng(payload), 'image/png')];
  });
  const page = await openQueue(files);
  await dropAndWait(page, files.map(([name]) => name));
  const inOrder = (indexes) => indexes.map((i) => `s${String(i).padStart(3, '0')}.png`);
  const byDate = inOrder(Array.from({ length: count }, (_, k) => count - 1 - k));
  const waitForNames = (expected) => page.waitForFunction(
    (wanted) => [...document.querySelectorAll('#queue .queue-item .queue-cell.name')].map((cell) => cell.textContent).join() === wanted,
    expected.join(),
    { timeout: 20000, polling: 50 },
  );
  await waitForNames(byDate);

  await page.evaluate(() => {
    const select = document.getElementById('sort-field');
    select.value = 'type-date';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const normalFirst = byDate.filter((_, k) => (count - 1 - k) % 2 === 0).concat(byDate.filter((_, k) => (count - 1 - k) % 2 === 1));
  await waitForNames(normalFirst);
  assert.equal(await page.$$eval('#queue .queue-item', (rows) => rows.length), count);
  assert.deepEqual(pageErrors(page), []);
});
