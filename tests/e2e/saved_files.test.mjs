// What a save leaves the user, through the real app: every save a file of
// its own and a notice that stays, and the notice's buttons reaching the
// desktop as it is set up: a file manager on the session bus (freedesktop
// FileManager1, here a small one of the test's) shown the saved file, and the
// desktop's program for PDFs (a desktop entry of the test's) opening it.
// Without a file manager nothing else is started.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));

const work = mkdtempSync(join(tmpdir(), 'ov-saved-'));
const shownRecord = join(work, 'shown.txt');
const openedRecord = join(work, 'opened.txt');
const dataHome = join(work, 'data');
let bus;
let fileManager;
let app;

// A private session bus: its address once it listens.
function startBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ proc, address: out.trim() });
    });
    proc.on('exit', (code) => reject(new Error(`dbus-daemon exited ${code}`)));
  });
}

function startFileManager(address) {
  const proc = spawn('/usr/bin/python3', [join(sourceDir, 'tests/e2e/fake_file_manager.py'), shownRecord], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(proc); });
    proc.on('exit', (code) => reject(new Error(`the file manager exited ${code}`)));
  });
}

// The desktop's program for PDFs: a script that writes down what it was given.
function installViewer() {
  const apps = join(dataHome, 'applications');
  mkdirSync(apps, { recursive: true });
  const script = join(work, 'viewer.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedRecord}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(join(apps, 'ov-test-viewer.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test viewer\nExec=${script} %f\nMimeType=application/pdf;\nNoDisplay=true\n`);
  writeFileSync(join(apps, 'mimeapps.list'), '[Default Applications]\napplication/pdf=ov-test-viewer.desktop\n');
}

const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

async function waitForLines(file, count) {
  await waitUntil(() => lines(file).length >= count, `${count} lines in ${file}`);
  return lines(file);
}

before(async () => {
  installViewer();
  bus = await startBus();
  fileManager = await startFileManager(bus.address);
  app = await launchApp({ cwd: work, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_DATA_HOME: dataHome } });
  const dir = join(work, 'invoices');
  mkdirSync(dir);
  for (let i = 1; i <= 2; i += 1) {
    const pdf = await qrInvoicePdf(payloadOf({ number: `6000000${i}` }));
    writeFileSync(join(dir, `inv${i}.pdf`), Buffer.from(pdf, 'base64'));
  }
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
  await app.waitFor("return document.getElementById('upload-sub').textContent === '已上传2/2个文件'", { timeout: 90000 });
});

after(async () => {
  await app?.close();
  fileManager?.kill('SIGTERM');
  bus?.proc.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

const noticeButton = (index, label) => `
  const notice = document.querySelectorAll('.global-notice.is-success')[${index}];
  [...notice.querySelectorAll('.notice-action')].find((b) => b.textContent === '${label}').click(); return true;`;

test('two saves on one day: two files, two notices, each file shown in the file manager, and shown and opened again from its notice', async () => {
  const dir = app.savedDir('pdf');
  for (let i = 1; i <= 2; i += 1) {
    await app.execute("document.getElementById('download-button').click(); return true;");
    await app.waitFor(`return document.querySelectorAll('.global-notice.is-success').length === ${i}`, { timeout: 120000 });
  }
  const today = new Date().toISOString().slice(0, 10);
  const files = [`电子发票合并打印-${today}.pdf`, `电子发票合并打印-${today} (2).pdf`].map((name) => join(dir, name));
  assert.deepEqual(readdirSync(dir).sort(), files.map((file) => file.slice(dir.length + 1)).sort());
  const uri = (file) => pathToFileURL(file).href;
  // Shown right after each save, selected.
  assert.deepEqual(await waitForLines(shownRecord, 2), files.map(uri));
  // The first notice's buttons reach the first file, not the newest.
  await app.execute(noticeButton(0, '打开文件夹'));
  assert.deepEqual((await waitForLines(shownRecord, 3))[2], uri(files[0]));
  await app.execute(noticeButton(0, '打开文件'));
  assert.deepEqual(await waitForLines(openedRecord, 1), [files[0]]);
  assert.equal(await app.execute("return document.querySelector('.global-notice.is-error')?.textContent ?? null"), null);
});

test('without a file manager 打开文件夹 says so and nothing else opens; the notice stays', async () => {
  fileManager.kill('SIGTERM');
  await new Promise((resolve) => fileManager.once('exit', resolve));
  fileManager = null;
  await app.execute(noticeButton(1, '打开文件夹'));
  await app.waitFor("return document.querySelector('.global-notice.is-error')?.textContent === '打开文件夹失败: 没有可用的文件管理器'", { timeout: 30000 });
  assert.equal(lines(shownRecord).length, 3);
  assert.equal(lines(openedRecord).length, 1);
  assert.equal(await app.execute("return document.querySelectorAll('.global-notice.is-success').length"), 2);
});
