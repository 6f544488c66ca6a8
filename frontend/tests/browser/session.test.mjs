// The host's source route as the page uses it (a file it cannot fetch fails
// its own row, an empty file is skipped as on the base64 route), and the
// invoice list the host keeps: saved as it changes, offered back after a
// reload, restored in its kept order with its kept fields and layout, files
// gone or changed since listed as such, cleared with the list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dropFiles, getCalls, openPage, pageErrors } from './harness.mjs';
import { dropAndWait, payloadOf, qrInvoicePdf, qrInvoicePng, readRows, waitForIdle } from './invoice-fixtures.mjs';

// name -> { sourceId, bytes (base64) }, as a host would list them.
async function invoiceFiles() {
  const pdf = async (number, date) => qrInvoicePdf(payloadOf({ number, date }));
  return {
    'b.pdf': await pdf('30000002', '20240102'),
    'a.pdf': await pdf('30000001', '20240101'),
    'scan.png': qrInvoicePng(payloadOf({ number: '30000003', date: '20240103' })),
    '空文件.pdf': '',
  };
}

// A host with the source route: LoadInvoiceFileSources lists the dropped
// names (the test data's files) with ids, /sources/<id> answers their bytes,
// or a 404 with the reason for the ids in `missing`. Optional session methods
// keep what the page saves in window.__kept.
async function openSourcePage(files, { missing = {}, session = false, kept = null } = {}) {
  const ids = Object.fromEntries(Object.keys(files).map((name, i) => [name, `f${i + 1}`]));
  const app = {
    LoadInvoiceFileSources: '(paths) => paths.map((name) => ({ name, mimeType: "", sourceId: window.__testData.ids[name] }))',
  };
  if (session) {
    app.SaveInvoiceSession = '(list) => { window.__kept = JSON.parse(JSON.stringify(list)); return null; }';
    app.LoadInvoiceSession = '() => window.__testData.kept';
  }
  const page = await openPage({ app, data: { ids, kept } });
  const byId = Object.fromEntries(Object.entries(ids).map(([name, id]) => [id, name]));
  await page.route('**/sources/*', (route) => {
    const id = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (missing[id] || !(id in byId)) return route.fulfill({ status: 404, contentType: 'text/plain; charset=utf-8', body: missing[id] || `未知的文件: ${id}` });
    return route.fulfill({ status: 200, contentType: 'application/octet-stream', body: Buffer.from(files[byId[id]], 'base64') });
  });
  return page;
}

const rowSummary = (rows) => rows.map(({ name, number, status, error }) => ({ name, number, status, error }));

test('the source route: a file that cannot be fetched fails its own row and the rest import; an empty file is skipped, and named, as on the base64 route', async () => {
  const files = { ...(await invoiceFiles()), 'gone.pdf': '' };
  const page = await openSourcePage(files, { missing: { f5: '文件已不存在: /发票/gone.pdf' } });
  await dropAndWait(page, Object.keys(files));
  const rows = rowSummary(await readRows(page));
  assert.deepEqual(rows, [
    { name: 'a.pdf', number: '000001', status: '正常', error: null },
    { name: 'b.pdf', number: '000002', status: '正常', error: null },
    { name: 'scan.png', number: '000003', status: '正常', error: null },
    { name: 'gone.pdf', number: '--', status: '未识别', error: '预览失败：读取文件失败: 文件已不存在: /发票/gone.pdf' },
  ]);
  assert.deepEqual(await page.$$eval('.global-notice .notice-text', (items) => items.map((item) => item.textContent)), ['已跳过 1 个文件：空文件.pdf（空文件）']);

  // The same folder through the base64 answer: the same rows but the one
  // whose file that answer leaves out altogether.
  const base64 = await openPage({
    app: { LoadInvoiceFiles: '(paths) => paths.map((name) => ({ name, mimeType: "", content: window.__testData.files[name] }))' },
    data: { files: Object.fromEntries(Object.entries(files).filter(([name]) => name !== 'gone.pdf')) },
  });
  await dropAndWait(base64, Object.keys(files).filter((name) => name !== 'gone.pdf'));
  assert.deepEqual(rowSummary(await readRows(base64)), rows.slice(0, 3));
  assert.deepEqual([...pageErrors(page), ...pageErrors(base64)], []);
});

test('the kept list: saved as it changes, offered after a reload, restored in its order with its fields and layout; gone files listed as such; cleared with the list', async () => {
  const files = await invoiceFiles();
  const first = await openSourcePage(files, { session: true });
  // Nothing kept yet: no offer.
  assert.equal(await first.isHidden('#session-offer'), true);
  await dropAndWait(first, Object.keys(files));
  await first.evaluate(() => {
    const select = document.getElementById('layout-select');
    select.value = 'quad';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await first.waitForFunction(() => window.__kept?.layout === 'quad'
    && window.__kept.entries.every((item) => item.fields.recognitionStatus === 'ready'), null, { timeout: 10000 });
  const kept = await first.evaluate(() => window.__kept);
  const firstRows = await readRows(first);
  // Kept once the batch had sorted it: as it stands.
  assert.equal(kept.sortPending, false);
  // The sorted list, by the host's ids, with the fields but no bytes or page images.
  assert.deepEqual(kept.entries.map((item) => [item.name, item.sourceId]), [['a.pdf', 'f2'], ['b.pdf', 'f1'], ['scan.png', 'f3']]);
  assert.deepEqual(kept.entries.map((item) => item.fields.localFileId), firstRows.map((row) => row.id));
  assert.equal(kept.entries[0].fields.invoiceNumber, '30000001');
  for (const item of kept.entries) {
    assert.equal('file' in item.fields || 'pages' in item.fields || 'sourceId' in item.fields, false);
    assert.ok(!JSON.stringify(item).includes('blob:'));
  }

  // After a reload: the list comes back in its kept order (not sorted
  // again), with its kept fields (an amount no file says), and a file
  // changed since fails its row saying so.
  const reordered = [kept.entries[2], kept.entries[0], kept.entries[1]];
  reordered[1] = { ...reordered[1], fields: { ...reordered[1].fields, invoiceAmount: 999 } };
  const second = await openSourcePage(files, {
    session: true,
    kept: { layout: 'quad', entries: reordered },
    missing: { f1: '文件已改变: /发票/b.pdf' },
  });
  await second.goto(`${new URL(second.url()).origin}/?reload=crashed`);
  await second.waitForSelector('#session-offer:not(.hidden)');
  assert.equal(await second.textContent('#session-restore-btn'), '恢复上次的发票列表（3 张）');
  assert.equal(await second.textContent('.global-notice.is-error'), '页面进程意外退出，已重新载入');
  assert.equal(new URL(second.url()).search, '', 'a later reload by hand is no crash');
  // While the offer is unanswered, an empty list keeps nothing.
  await second.evaluate(() => {
    const select = document.getElementById('layout-select');
    select.value = 'single';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await second.waitForTimeout(700);
  assert.deepEqual(await getCalls(second, 'SaveInvoiceSession'), []);

  await second.click('#session-restore-btn');
  await second.waitForFunction(() => document.getElementById('file-count').textContent === '3');
  await waitForIdle(second);
  assert.equal(await second.isHidden('#session-offer'), true);
  const restored = await readRows(second);
  assert.deepEqual(restored.map(({ id, name, number, amount, status, error }) => ({ id, name, number, amount, status, error })), [
    { id: firstRows[2].id, name: 'scan.png', number: '000003', amount: '100.50元', status: '正常', error: null },
    { id: firstRows[0].id, name: 'a.pdf', number: '000001', amount: '999.00元', status: '正常', error: null },
    { id: firstRows[1].id, name: 'b.pdf', number: '--', amount: '--', status: '未识别', error: '预览失败：读取文件失败: 文件已改变: /发票/b.pdf' },
  ]);
  assert.equal(await second.inputValue('#layout-select'), 'quad');
  assert.equal(await second.textContent('.custom-select-trigger--layout .trigger-value'), 'A4纸４张发票');
  await second.waitForFunction(() => document.getElementById('page-count').textContent === '共 1 页');
  // The restored list is kept in turn, its failed row too, and never as
  // a list to sort: the restore keeps its order.
  await second.waitForFunction(() => window.__kept?.entries.length === 3 && window.__kept.entries[2].fields.previewStatus === 'failed');
  assert.ok((await getCalls(second, 'SaveInvoiceSession')).every((call) => call.args[0].sortPending === false));

  await second.click('#clear-button');
  await second.waitForFunction(() => window.__kept?.entries.length === 0);
  assert.deepEqual([...pageErrors(first), ...pageErrors(second)], []);
});

test('a declined offer is replaced by the current list', async () => {
  const files = await invoiceFiles();
  const page = await openSourcePage(files, {
    session: true,
    kept: { layout: 'dual', entries: [{ sourceId: 'f2', name: 'a.pdf', fields: {} }] },
  });
  await page.waitForSelector('#session-offer:not(.hidden)');
  assert.equal(await page.textContent('#session-restore-btn'), '恢复上次的发票列表（1 张）');
  await page.click('#session-dismiss-btn');
  await page.waitForFunction(() => window.__kept?.entries.length === 0);
  assert.equal(await page.isHidden('#session-offer'), true);
  await dropFiles(page, ['b.pdf']);
  await waitForIdle(page);
  await page.waitForFunction(() => window.__kept?.entries.map((item) => item.name).join() === 'b.pdf');
});
