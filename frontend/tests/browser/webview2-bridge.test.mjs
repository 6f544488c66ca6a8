// The WebView2 bridge script (shell/win/bridge.js) in Chromium, the real page
// on top of it, against a fake window.chrome.webview that answers as the
// Windows host does. The host side itself runs only on Windows.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { openPage, pageErrors } from './harness.mjs';

// The script as the host hands it over: window.shell's shared part in place
// of its marker (shell/win/bridge.cpp).
const shellSource = await readFile(new URL('../../../shell/bridge_shell.js', import.meta.url), 'utf8');
const bridgeSource = (await readFile(new URL('../../../shell/win/bridge.js', import.meta.url), 'utf8'))
  .replace('/*OV_SHELL_HUB*/', () => shellSource);
const methodNames = ['OpenInvoiceFiles', 'LoadInvoiceFiles', 'SaveGeneratedFile', 'PrintPreviewWindow',
  'CheckAppUpdate', 'SubmitWish', 'StartAppUpdate'];

// A stand-in for the host's end: records each message and answers it the
// way the host does, results as JSON text and failures as plain messages.
function fakeWebView(answers) {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    const listeners = [];
    const sent = [];
    window.__sent = sent;
    window.__hostSend = (data) => { for (const cb of listeners) cb({ data }); };
    const reply = (message) => setTimeout(() => window.__hostSend(message));
    const answer = (message, objects) => {
      if (message.kind === 'call') {
        const a = answers[message.method] ?? { result: null };
        reply('error' in a ? { kind: 'reply', id: message.id, error: a.error }
                          : { kind: 'reply', id: message.id, result: JSON.stringify(a.result) });
      } else if (message.kind === 'onTop') {
        reply({ kind: 'reply', id: message.id, result: 'null' });
      } else if (message.kind === 'drop') {
        reply({ kind: 'reply', id: message.id, result: JSON.stringify(objects.map((f) => 'C:\\\\拖入\\\\' + f.name)) });
      }
    };
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage(message) { sent.push(message); answer(message); },
      postMessageWithAdditionalObjects(message, objects) {
        sent.push({ ...message, files: [...objects].map((f) => f.name) });
        answer(message, [...objects]);
      },
      addEventListener(type, cb) { if (type === 'message') listeners.push(cb); },
      removeEventListener() {},
    };
  })();
  ${bridgeSource.replace('/*OV_METHOD_NAMES*/[]', () => JSON.stringify(methodNames))}`;
}

const openOnBridge = (answers = {}) =>
  openPage({ app: false, shell: false, init: fakeWebView({ CheckAppUpdate: { result: { hasUpdate: false } }, ...answers }) });

test('the page starts on the WebView2 bridge and its calls cross as JSON text', async () => {
  const page = await openOnBridge();
  await page.waitForFunction(() => window.__sent.some((m) => m.method === 'CheckAppUpdate'));
  const calls = await page.evaluate(() => window.__sent.filter((m) => m.kind === 'call'));
  const check = calls.find((m) => m.method === 'CheckAppUpdate');
  assert.equal(check.args, '[]');
  assert.match(check.id, /^[0-9a-z]+-\d+$/);
  assert.equal(new Set(calls.map((m) => m.id)).size, calls.length, 'every call has an id of its own');
  assert.deepEqual(
    await page.evaluate(() => window.App.SaveGeneratedFile('发票.pdf', 'JVBERg==', 'pdf')),
    null,
  );
  const save = await page.evaluate(() => window.__sent.find((m) => m.method === 'SaveGeneratedFile'));
  assert.equal(save.args, JSON.stringify(['发票.pdf', 'JVBERg==', 'pdf']));
  assert.deepEqual(pageErrors(page), []);
});

test("a failed call rejects with the host's message as a plain string", async () => {
  const page = await openOnBridge({ SubmitWish: { error: '提交失败: 网络请求失败' } });
  const outcome = await page.evaluate(() => window.App.SubmitWish('想要的功能', '13800000000').then(
    (value) => ({ value }), (reason) => ({ reason, type: typeof reason })));
  assert.deepEqual(outcome, { reason: '提交失败: 网络请求失败', type: 'string' });
});

test('events reach their listeners and the on-top switch crosses', async () => {
  const page = await openOnBridge();
  const got = await page.evaluate(async () => {
    const seen = [];
    const stop = window.shell.on('update-progress', (payload) => seen.push(payload));
    window.__hostSend({ kind: 'event', name: 'update-progress', payload: { percent: 42 } });
    window.__hostSend({ kind: 'event', name: 'other', payload: { percent: 1 } });
    stop();
    window.__hostSend({ kind: 'event', name: 'update-progress', payload: { percent: 43 } });
    const onTop = await window.shell.setWindowOnTop(1);
    return { seen, onTop: onTop === undefined, sent: window.__sent.filter((m) => m.kind === 'onTop') };
  });
  assert.deepEqual(got.seen, [{ percent: 42 }]);
  assert.equal(got.onTop, true);
  assert.deepEqual(got.sent.map((m) => m.flag), [true]);
});

test("dropped files reach onFileDrop with the paths the host read, and the view does not open them", async () => {
  const page = await openOnBridge();
  const got = await page.evaluate(async () => {
    const drops = [];
    window.shell.onFileDrop((x, y, paths) => drops.push({ x, y, paths }));
    const data = new DataTransfer();
    data.items.add(new File(['%PDF-1.7'], '发票一.pdf', { type: 'application/pdf' }));
    data.items.add(new File(['PK'], 'b.ofd'));
    const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
    window.dispatchEvent(over);
    const drop = new DragEvent('drop', { dataTransfer: data, clientX: 12, clientY: 34, bubbles: true, cancelable: true });
    window.dispatchEvent(drop);
    while (!drops.some((d) => d.x === 12)) await new Promise((r) => setTimeout(r, 10));
    return {
      prevented: [over.defaultPrevented, drop.defaultPrevented],
      drop: drops.find((d) => d.x === 12),
      sent: window.__sent.filter((m) => m.kind === 'drop'),
    };
  });
  assert.deepEqual(got.prevented, [true, true]);
  assert.deepEqual(got.drop, { x: 12, y: 34, paths: ['C:\\拖入\\发票一.pdf', 'C:\\拖入\\b.ofd'] });
  assert.deepEqual(got.sent.map((m) => m.files), [['发票一.pdf', 'b.ofd']]);
  // The page takes the drop as its own: the files are loaded through the bound object.
  await page.waitForFunction(() => window.__sent.some((m) => m.kind === 'call' && /C:\\\\拖入/.test(m.args)));
});

test('files opened from a command line arrive as a drop without a point, to the listeners there are', async () => {
  const page = await openOnBridge();
  const got = await page.evaluate(async () => {
    // The page's own listener is in place by now; one added later sees only later opens.
    const opens = [];
    window.__hostSend({ kind: 'open', paths: ['C:\\a.pdf'] });
    window.shell.onFileDrop((x, y, paths) => opens.push({ x, y, paths }));
    window.__hostSend({ kind: 'open', paths: ['C:\\b.pdf'] });
    await new Promise((r) => setTimeout(r, 0));
    return opens;
  });
  assert.deepEqual(got, [{ x: -1, y: -1, paths: ['C:\\b.pdf'] }]);
});
