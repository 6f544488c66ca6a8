// Closing the window (here: a termination request, as at logout) while an
// update downloads from a server that has stopped sending: the process ends,
// the download's work directory is gone from the temporary folder and the
// installed program is untouched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, copyFileSync, chmodSync, readFileSync, readdirSync, readlinkSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, appBinary, waitUntil } from './harness.mjs';

const baseUrl = new URL(process.env.OV_API_BASE_URL || 'http://127.0.0.1:18731');
let server;
let downloads = 0;
const stalled = [];

before(async () => {
  server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url.startsWith('/download/')) {
      downloads += 1;
      // A start, then nothing: the connection stays open until the test ends.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 10_000_000 });
      res.write(Buffer.alloc(4096, 1));
      stalled.push(res);
      return;
    }
    req.resume();
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.url !== '/api/v1/client/update/check') return res.end('{}');
      res.end(JSON.stringify({
        hasUpdate: true, latestVersion: '99.0.0', forceUpdate: false, changelog: '关闭窗口',
        downloadUrl: `${baseUrl.origin}/download/invoice-print`, sha256: '0'.repeat(64), publishedAt: '2026-12-31', message: '',
      }));
    });
  });
  await new Promise((r) => server.listen(Number(baseUrl.port), baseUrl.hostname, r));
});

after(async () => {
  for (const res of stalled) res.destroy();
  await new Promise((r) => server.close(r));
});

// The process running the given program file, found through /proc.
function pidOf(exe) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === exe) return Number(name);
    } catch {}
  }
  return 0;
}

// Gone, or a zombie waiting for its parent.
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').startsWith('Z');
  } catch {
    return true;
  }
}


test('closing the window during a stalled download removes its work directory', { timeout: 300000 }, async () => {
  const install = mkdtempSync(join(tmpdir(), 'ov-install-'));
  const exe = join(install, 'invoice-print');
  copyFileSync(appBinary, exe);
  chmodSync(exe, 0o755);
  const bytes = readFileSync(exe);
  const temp = mkdtempSync(join(tmpdir(), 'ov-temp-'));
  const workDirs = () => readdirSync(temp).filter((n) => n.startsWith('ov_auth_update_'));
  const app = await launchApp({ binary: exe, env: { TMPDIR: temp } });
  try {
    await app.waitFor("const m = document.getElementById('update-modal'); return m && !m.classList.contains('hidden')", { timeout: 30000 });
    await app.execute("document.getElementById('update-now-btn').click(); return true");
    await waitUntil(() => downloads === 1 && workDirs().length === 1, 'the download to start');
    const pid = await waitUntil(() => pidOf(exe), 'the process');

    process.kill(pid, 'SIGTERM');
    await waitUntil(() => ended(pid), 'the process to end');
    assert.deepEqual(workDirs(), [], 'the work directory is gone');
    assert.ok(readFileSync(exe).equals(bytes), 'the installed program is untouched');
    assert.equal(existsSync(`${exe}.old`), false);
  } finally {
    await app.close();
    rmSync(install, { recursive: true, force: true });
    rmSync(temp, { recursive: true, force: true });
  }
});
