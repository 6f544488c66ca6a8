// A real self-update: the built program, copied to a private install
// directory as version A, is offered version B (a real build of the same
// sources with another version text) by a loopback server. Confirming in the
// dialog downloads, verifies, installs and restarts into B, and keeps A as
// the ".old" backup. With a wrong digest A stays running and installed.
//
// B is built once into <binary dir>/self-update-b (minutes on a cold cache).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, copyFileSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { launchApp, appBinary } from './harness.mjs';
import { cacheValue, waitUntil, windowsOn as windows } from './package_support.mjs';
import { VERSION_B, buildVersionB, serveUpdates } from './version_b.mjs';

const TITLE_PREFIX = 'Omvex发票打印助手 ';
const binaryDir = process.env.OV_BINARY_DIR || dirname(appBinary);

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const baseUrl = new URL(process.env.OV_API_BASE_URL || cacheValue(binaryDir, 'OV_API_BASE_URL') || 'http://127.0.0.1:18731');
let server;
let bytesA;
let bytesB;
let offer = null; // { url, sha256 } offered to any version but B
const checks = [];

before(async () => {
  bytesA = readFileSync(appBinary);
  bytesB = readFileSync(join(await buildVersionB(binaryDir), 'invoice-print'));
  server = await serveUpdates(baseUrl, bytesB, (request) => {
    checks.push(request);
    if (!offer || request.currentVersion === VERSION_B) return null;
    return {
      latestVersion: VERSION_B, forceUpdate: false, changelog: '端到端更新',
      downloadUrl: offer.url, sha256: offer.sha256, publishedAt: '2026-12-31', message: '',
    };
  });
});

after(async () => {
  await new Promise((r) => server?.close(r) ?? r());
});

// A copy of the built program in a directory of its own: the build's binary
// is never replaced. TMPDIR is private so the work directory can be checked.
async function startA() {
  const install = mkdtempSync(join(tmpdir(), 'ov-install-'));
  const exe = join(install, 'invoice-print');
  copyFileSync(appBinary, exe);
  chmodSync(exe, 0o755);
  const temp = mkdtempSync(join(tmpdir(), 'ov-temp-'));
  const app = await launchApp({ binary: exe, env: { TMPDIR: temp } });
  await app.waitFor("const m = document.getElementById('update-modal'); return m && !m.classList.contains('hidden')", { timeout: 30000 });
  return { app, exe, temp, install };
}

function removeDirs(...dirs) {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

const workDirs = (temp) => readdirSync(temp).filter((n) => n.startsWith('ov_auth_update_'));

test('confirming the offer installs B, restarts into it and keeps A as the backup', { timeout: 600000 }, async () => {
  offer = { url: `${baseUrl.origin}/download/invoice-print?channel=stable#b`, sha256: sha256(bytesB).toUpperCase() };
  const { app, exe, temp, install } = await startA();
  let versionB;
  try {
    const windowA = windows(app.display).find((w) => w.title.startsWith(TITLE_PREFIX));
    assert.ok(windowA && windowA.title !== TITLE_PREFIX + VERSION_B, 'A has its window');
    await app.execute("document.getElementById('update-now-btn').click(); return true");

    versionB = await waitUntil(() => windows(app.display).find((w) => w.title === TITLE_PREFIX + VERSION_B), "B's window");
    assert.ok(readFileSync(exe).equals(bytesB), 'the installed path holds B');
    assert.ok(readFileSync(`${exe}.old`).equals(bytesA), 'A is kept as the backup');
    assert.deepEqual(workDirs(temp), [], 'the work directory is gone');
    // A ends 800 ms after its last event; B stays.
    await waitUntil(() => !windows(app.display).some((w) => w.pid === windowA.pid), 'A to end', 15000);
    assert.ok(windows(app.display).some((w) => w.title === TITLE_PREFIX + VERSION_B));
    // B asks the server with its own version and is told there is nothing newer.
    await waitUntil(() => checks.some((c) => c.currentVersion === VERSION_B), "B's update check", 30000);
  } finally {
    if (versionB?.pid) {
      try {
        process.kill(versionB.pid, 'SIGTERM');
      } catch {}
    }
    await app.close();
    removeDirs(install, temp);
  }
});

test('a wrong digest leaves A running and installed', { timeout: 300000 }, async () => {
  offer = { url: `${baseUrl.origin}/download/invoice-print`, sha256: '0'.repeat(64) };
  const { app, exe, temp, install } = await startA();
  try {
    await app.execute("document.getElementById('update-now-btn').click(); return true");
    await app.waitFor("return document.getElementById('update-progress-text').textContent.includes('失败')", { timeout: 120000 });
    const text = await app.execute("return document.getElementById('update-progress-text').textContent");
    assert.equal(text, '92% · 文件校验失败: SHA256 不匹配');
    assert.ok(readFileSync(exe).equals(bytesA), 'A is installed, byte for byte');
    assert.throws(() => readFileSync(`${exe}.old`), 'no backup');
    assert.deepEqual(workDirs(temp), []);
    assert.equal(await app.execute('return 1 + 1'), 2, 'A still runs');
    assert.ok(windows(app.display).some((w) => w.title.startsWith(TITLE_PREFIX) && w.title !== TITLE_PREFIX + VERSION_B));
  } finally {
    await app.close();
    removeDirs(install, temp);
  }
});
