// The host spine end to end: window, embedded page, asset scheme, bridge, events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash, randomBytes } from 'node:crypto';
import { launchApp, pdfWorkerPath } from './harness.mjs';

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

test('the window carries the title and the page is served from the app origin', async () => {
  assert.equal(await app.execute('return location.origin + location.pathname'), 'app://localhost/');
  assert.equal(await app.execute('return document.title'), '电子发票合并打印');
});

test('assets: index at the root, cmaps and 404/405 through fetch', async () => {
  const r = await app.evaluate(`
    const cmap = await fetch('/pdfjs/cmaps/UniGB-UCS2-H.bcmap');
    const missing = await fetch('/no/such/file.js');
    const post = await fetch('/index.html', { method: 'POST', body: 'x' });
    const worker = await fetch(args[0]);
    return { cmap: cmap.status, cmapSize: (await cmap.arrayBuffer()).byteLength,
             missing: missing.status, post: post.status,
             workerType: worker.headers.get('content-type') };`, [pdfWorkerPath()]);
  assert.equal(r.cmap, 200);
  assert.ok(r.cmapSize > 1000);
  assert.equal(r.missing, 404);
  assert.equal(r.post, 405);
  assert.match(r.workerType, /^text\/javascript/);
});

test('the pdf.js worker starts as a module worker from the app origin', async () => {
  const r = await app.evaluate(`
    const w = new Worker(args[0], { type: 'module' });
    return await new Promise((resolve) => {
      w.onerror = (e) => resolve('error: ' + (e.message || 'load failed'));
      w.onmessage = (e) => { resolve('message'); w.terminate(); };
      // pdf.js answers its handshake; any message back proves the module ran.
      w.postMessage({ sourceName: 'main', targetName: 'worker', action: 'test', data: null, callbackId: 1 });
      setTimeout(() => resolve('running'), 3000);
    });`, [pdfWorkerPath()]);
  assert.notEqual(r.slice(0, 5), 'error', r);
});

test('bound methods resolve and reject with plain strings', async () => {
  const r = await app.evaluate(`
    const names = Object.keys(window.App).sort();
    let rejected;
    try { await window.App.SaveGeneratedFile('a/b.pdf', 'AAAA', 'pdf'); } catch (e) { rejected = e; }
    const empty = await window.App.LoadInvoiceFiles([]);
    return { names, rejectedType: typeof rejected, rejected, empty };`);
  assert.deepEqual(r.names, ['CheckAppUpdate', 'ChooseSignatureRootCertificate', 'ClearLedger',
    'DeleteLedgerEntries', 'ForgetSignatureRootCertificate', 'GetAppInfo', 'GetProcessorCount',
    'GetSignatureRootCertificate', 'LoadInvoiceFileSources', 'LoadInvoiceFiles', 'LoadInvoiceSession',
    'LoadLedgerSettings', 'LoadSheetSettings', 'LookUpLedger', 'OpenInvoiceFileSources', 'OpenInvoiceFiles',
    'OpenSavedFile', 'PrintMergedSheets', 'PrintPreviewWindow', 'QueryLedger', 'ReadInvoicePageText',
    'SaveGeneratedFile', 'SaveInvoiceSession', 'SaveInvoiceSpreadsheet', 'SaveLedgerSettings', 'SaveMergedPdf',
    'SaveSheetSettings', 'ShowSavedFile', 'StartAppUpdate', 'StraightenInvoiceImage', 'SubmitWish',
    'UndoLedgerRemoval', 'VerifyInvoiceSignature']);
  assert.equal(r.rejectedType, 'string');
  assert.ok(r.rejected.length > 0);
  assert.deepEqual(r.empty, []);
});

test('a large answer crosses the bridge whole, several times over', async () => {
  // 24 MB of file content is 32 MB of base64 in one reply.
  const dir = mkdtempSync(join(tmpdir(), 'ov-large-'));
  const bytes = randomBytes(24 * 1024 * 1024);
  writeFileSync(join(dir, 'scan.png'), bytes);
  const expected = bytes.toString('base64');
  for (let round = 0; round < 3; round += 1) {
    const r = await app.evaluate(`
      const [file] = await window.App.LoadInvoiceFiles(args[0]);
      return { name: file.name, length: file.content.length, head: file.content.slice(0, 64), tail: file.content.slice(-64) };`, [[dir]]);
    assert.deepEqual(r, { name: 'scan.png', length: expected.length, head: expected.slice(0, 64), tail: expected.slice(-64) });
  }
});

// Answers are each made in the web engine's own JavaScript context: made in
// one of the host's own, a few hundred distinct answers corrupted the host's
// heap (a crash in the engine's allocator within two rounds of this).
test('rounds of calls with distinct answers leave the host answering', async () => {
  const root = mkdtempSync(join(tmpdir(), 'ov-answers-'));
  const dirs = [];
  for (let i = 0; i < 200; i += 1) {
    const dir = join(root, String(i));
    mkdirSync(dir);
    writeFileSync(join(dir, `${i}.png`), randomBytes(4096 + i));
    dirs.push(dir);
  }
  for (let round = 0; round < 3; round += 1) {
    const lengths = await app.evaluate(`
      const lengths = [];
      for (let i = 0; i < args[0].length; i += 8) {
        const batch = await Promise.all(args[0].slice(i, i + 8).map((dir) => window.App.LoadInvoiceFiles([dir])));
        for (const [file] of batch) lengths.push(file.content.length);
      }
      return lengths;`, [dirs]);
    assert.deepEqual(lengths, dirs.map((_, i) => Math.ceil((4096 + i) / 3) * 4), `round ${round + 1}`);
  }
  assert.equal(typeof await app.evaluate('return window.App.GetProcessorCount();'), 'number');
});

test('files listed without their bytes are fetched whole from the source route, while unchanged; else a 404 says why', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ov-source-'));
  const bytes = randomBytes(24 * 1024 * 1024);
  writeFileSync(join(dir, 'scan.png'), bytes);
  const listed = await app.evaluate('return window.App.LoadInvoiceFileSources(args[0]);', [[dir]]);
  assert.equal(listed.length, 1);
  assert.deepEqual(Object.keys(listed[0]).sort(), ['mimeType', 'name', 'sha256', 'sourceId']);
  const fetchSource = (id, init) => app.evaluate(`
    try {
      const response = await fetch('/sources/' + args[0], args[1] || {});
      if (!response.ok) return { status: response.status, reason: await response.text() };
      const buffer = new Uint8Array(await response.arrayBuffer());
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
      return { length: buffer.length, digest: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
    } catch (error) {
      return { failed: true };
    }`, [id, init]);
  const expected = { length: bytes.length, digest: createHash('sha256').update(bytes).digest('hex') };
  assert.deepEqual(await fetchSource(listed[0].sourceId), expected);
  assert.equal(listed[0].sha256, expected.digest, 'the digest listed is that of the bytes served');
  assert.deepEqual(await fetchSource(listed[0].sourceId), expected, 'again, the same bytes');
  assert.deepEqual(await fetchSource('f99999'), { status: 404, reason: '未知的文件: f99999' }, 'an id the host never gave');
  assert.deepEqual(await fetchSource(listed[0].sourceId, { method: 'POST' }), { status: 405, reason: '' });
  writeFileSync(join(dir, 'scan.png'), 'changed');
  assert.deepEqual(await fetchSource(listed[0].sourceId), { status: 404, reason: `文件已改变: ${join(dir, 'scan.png')}` },
    'a file changed since it was listed');
  rmSync(join(dir, 'scan.png'));
  assert.deepEqual(await fetchSource(listed[0].sourceId), { status: 404, reason: `文件已不存在: ${join(dir, 'scan.png')}` },
    'a file removed since');
});

test('a large argument reaches the host whole; non-text arguments still cross as JSON', async () => {
  // 24 MB of bytes as 32 MB of base64 text in one argument, written by the
  // host. The page makes them itself: a WebDriver argument of that size can
  // bring the automation session down.
  const size = 24 * 1024 * 1024;
  const pattern = (i) => (Math.imul(i, 2654435761) >>> 24) & 255;
  const saved = await app.evaluate(`
    const size = args[0];
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (Math.imul(i, 2654435761) >>> 24) & 255;
    let text = '';
    for (let i = 0; i < size; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return window.App.SaveGeneratedFile('large.bin', btoa(text), 'large');`, [size]);
  // A relative target goes into the tool's folder (no documents folder is
  // named in this run's configuration, so below the home folder).
  assert.equal(saved, join(app.savedDir('large'), 'large.bin'));
  const written = readFileSync(saved);
  assert.equal(written.length, size);
  assert.ok(written.every((value, i) => value === pattern(i)));
  // Array and absent arguments still arrive as JSON: a list of paths, and none.
  const r = await app.evaluate(`
    const dir = await window.App.LoadInvoiceFiles([args[0]]);
    const none = await window.App.LoadInvoiceFiles();
    return { dir: dir.map((f) => [f.name, f.skipped ?? null]), none };`, [app.savedDir('large')]);
  assert.deepEqual(r, { dir: [['large.bin', '不支持的文件类型']], none: [] });
  // A NUL inside a text argument reaches the host's name check (the error
  // text itself ends at the NUL on its way back).
  const refused = await app.evaluate(`
    return window.App.SaveGeneratedFile('a.pdf\\u0000/../b.pdf', 'AAAA', 'nul').then(() => 'saved', (e) => e);`);
  assert.equal(refused, '保存文件失败: 文件名不合法: a.pdf');
});

test('a path that is not UTF-8 crosses the page and back byte for byte', async () => {
  // A GBK name ("发票.pdf"), as unpacked from an archive made on Chinese
  // Windows. The drop hands it to the page as a NUL and its bytes escaped;
  // the page hands that text back unchanged.
  const name = Buffer.concat([Buffer.from([0xb7, 0xa2, 0xc6, 0xb1]), Buffer.from('.pdf')]);
  const path = Buffer.concat([Buffer.from(`${app.work}/`), name]);
  writeFileSync(path, 'gbk named');
  const escaped = [...path].map((b) => (b >= 0x20 && b < 0x7f && b !== 0x25 ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
  // The NUL is added in the page: WebDriver does not carry one in an argument.
  const files = await app.evaluate("return window.App.LoadInvoiceFiles(['\\u0000' + args[0]]);", [escaped]);
  assert.equal(files.length, 1);
  assert.equal(Buffer.from(files[0].content, 'base64').toString(), 'gbk named');
  assert.equal(files[0].mimeType, 'application/pdf');
});

test('events reach window.shell.on in order', async () => {
  // The update task is the host's event source: a start without a remembered
  // update emits exactly one failure event, from the task's own thread.
  await app.evaluate(`
    const seen = [];
    window.__updateEventsSeen = seen;
    window.shell.on('app:update:progress', (p) => seen.push('progress ' + p.percentage));
    window.shell.on('app:update:failed', (p) => seen.push('failed ' + p.message));
    window.shell.on('app:update:failed', (p) => seen.push('second listener'));
    await window.App.StartAppUpdate('http://127.0.0.1:1/nothing.bin');
    return true;`);
  // Both listeners heard the failure; a second event (which would be a
  // fault) shows up within the extra moment given after that.
  await app.waitFor('return window.__updateEventsSeen.length >= 2', { timeout: 60000 });
  await new Promise((r) => setTimeout(r, 500));
  const r = await app.evaluate('return window.__updateEventsSeen;');
  assert.deepEqual(r, ['failed 更新信息已过期，请重新检查更新', 'second listener']);
});

test('the window keeps its minimum size of 800 x 600', async () => {
  // The driver answers with the window's size once the request is through
  // (the window never takes the asked size, so there is no change to wait
  // for); the size read again after that agrees.
  const answered = await app.setWindowRect({ width: 400, height: 300 });
  assert.ok(answered.width >= 800 && answered.height >= 600, JSON.stringify(answered));
  const rect = await app.windowRect();
  assert.ok(rect.width >= 800 && rect.height >= 600, JSON.stringify(rect));
});
