// A user's session in the real binary: the update check at start against a
// loopback server, reading a folder through the bridge, a folder dropped on
// the window, and a wish typed into the dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));

const baseUrl = new URL(process.env.OV_API_BASE_URL || 'http://127.0.0.1:18731');
const requests = [];
let server;
let app;

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      res.setHeader('Content-Type', 'application/json');
      if (req.url === '/api/v1/client/update/check') res.end(JSON.stringify({ hasUpdate: false }));
      else res.end('{}');
    });
  });
  await new Promise((r) => server.listen(Number(baseUrl.port), baseUrl.hostname, r));
  app = await launchApp();
});

after(async () => {
  await app?.close();
  await new Promise((r) => server.close(r));
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the page checks for an update exactly once at start, with the device identity', async () => {
  await app.waitFor("return document.getElementById('queue') !== null");
  // Every app built for tests checks at this address, those of tests running
  // beside this one too: this app's checks are those with its device id.
  const stateFile = join(app.configHome, 'ov_auth', 'auth_state.json');
  const checksOfThisApp = () => {
    if (!existsSync(stateFile)) return [];
    const { deviceId } = JSON.parse(readFileSync(stateFile, 'utf8'));
    return requests.filter((r) => r.url === '/api/v1/client/update/check' && JSON.parse(r.body).deviceId === deviceId);
  };
  await waitUntil(() => checksOfThisApp().length > 0, 'the update check');
  // A second check (the fault) would follow within this moment.
  await sleep(1500);
  const checks = checksOfThisApp();
  assert.equal(checks.length, 1);
  const body = JSON.parse(checks[0].body);
  assert.deepEqual(Object.keys(body), ['deviceId', 'productCode', 'currentVersion', 'lastSeenPublishedAt', 'platform', 'arch', 'channel']);
  assert.match(body.deviceId, /^device-[0-9a-f]{32}$/);
  assert.equal(body.lastSeenPublishedAt, '');
});

async function invoiceFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'ov-invoices-'));
  writeFileSync(join(dir, 'b.pdf'), Buffer.from(await qrInvoicePdf(payloadOf({ number: '00000002', date: '20240202' })), 'base64'));
  writeFileSync(join(dir, 'a.pdf'), Buffer.from(await qrInvoicePdf(payloadOf({ number: '00000001', date: '20240101' })), 'base64'));
  writeFileSync(join(dir, 'notes.txt'), 'not an invoice');
  mkdirSync(join(dir, 'sub'));
  writeFileSync(join(dir, 'sub', 'c.pdf'), Buffer.from(await qrInvoicePdf(payloadOf({ number: '00000003' })), 'base64'));
  return dir;
}

test('LoadInvoiceFiles reads a folder through the real bridge', async () => {
  const dir = await invoiceFolder();
  const records = await app.evaluate('return (await window.App.LoadInvoiceFiles(args[0])).map((r) => [r.name, r.mimeType, r.content.slice(0, 8), r.skipped ?? null]);', [[`  ${dir}  `]]);
  // What is not taken is named with why (the page's notice lists them).
  assert.deepEqual(records, [['sub', '', '', '文件夹内的文件夹不读取'], ['a.pdf', 'application/pdf', 'JVBERi0x', null],
    ['b.pdf', 'application/pdf', 'JVBERi0x', null], ['notes.txt', '', '', '不支持的文件类型']]);
});

test('a folder dropped on the window is imported, recognised and sorted', async () => {
  const dir = await invoiceFolder();
  // The host hands dropped paths to the page's drop callback through this entry.
  await app.execute('window.__ovShellDrop(10, 10, arguments[0]); return true;', [[dir]]);
  await app.waitFor(`
    const line = document.getElementById('upload-sub');
    return line && line.textContent === '已上传 2 个，跳过 2 个' ? true : false;`, { timeout: 60000 });
  const rows = await app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
      row.querySelector('.queue-cell.name').textContent,
      row.querySelector('.queue-cell.number').textContent,
      row.querySelector('.queue-cell.status').textContent]);`);
  assert.deepEqual(rows, [['a.pdf', '000001', '正常'], ['b.pdf', '000002', '正常']]);
  await app.waitFor("return document.getElementById('page-count').textContent === '共 1 页'", { timeout: 60000 });
});

test('a wish typed into the dialog reaches the server', async () => {
  await app.execute("document.getElementById('open-wish-btn').click(); return true;");
  await app.execute(`
    const set = (id, v) => { const el = document.getElementById(id); el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
    set('wish-feature-input', '  希望增加OFD转PDF功能，谢谢  ');
    set('wish-phone-input', ' 13800000000 ');
    document.getElementById('wish-submit-btn').click();
    return true;`);
  await app.waitFor("return document.getElementById('wish-modal').classList.contains('hidden')");
  const wish = requests.find((r) => r.url === '/api/v1/wish/submit');
  assert.ok(wish, 'no wish request');
  const body = JSON.parse(wish.body);
  assert.deepEqual(Object.keys(body), ['deviceId', 'productCode', 'feature', 'phone']);
  assert.equal(body.feature, '希望增加OFD转PDF功能，谢谢');
  assert.equal(body.phone, '13800000000');
  assert.equal(body.productCode, 'fp');
});
