// A real self-update: the built program, copied to a private install
// directory as version A, is offered version B (a real build of the same
// sources with another version text) by a loopback server. Confirming in the
// dialog downloads, verifies, installs and restarts into B, and keeps A as
// the ".old" backup. With a wrong digest A stays running and installed.
//
// B is built once into <binary dir>/self-update-b (minutes on a cold cache).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, copyFileSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { launchApp, appBinary, sourceDir } from './harness.mjs';

const VERSION_B = '26.12.31';
const TITLE_PREFIX = 'Omvex发票打印助手 ';
const binaryDir = process.env.OV_BINARY_DIR || dirname(appBinary);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd} ${args.join(' ')}: ${code}\n${out.slice(-4000)}`))));
  });
}

// The settings of A's build, so that B differs only in its version text.
function cacheValue(name) {
  const cache = readFileSync(join(binaryDir, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
  return m ? m[1] : '';
}

async function buildVersionB() {
  const dir = join(binaryDir, 'self-update-b');
  await run('cmake', ['-S', sourceDir, '-B', dir,
    `-DCMAKE_BUILD_TYPE=${cacheValue('CMAKE_BUILD_TYPE') || 'Debug'}`,
    '-DOV_TEST_BUILD=ON', '-DOV_BUILD_TESTS=OFF', '-DOV_BUILD_FRONTEND=OFF',
    `-DOV_API_BASE_URL=${cacheValue('OV_API_BASE_URL')}`, `-DOV_APP_VERSION=${VERSION_B}`]);
  await run('cmake', ['--build', dir, '-j2', '--target', 'invoice-print']);
  return join(dir, 'invoice-print');
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Top-level windows on a display: [{id, title, pid}].
function windows(display) {
  const env = { ...process.env, DISPLAY: display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
  let tree;
  try {
    tree = execFileSync('xwininfo', ['-root', '-children'], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return [];
  }
  const out = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)) {
    let props;
    try {
      props = execFileSync('xprop', ['-id', id, '_NET_WM_NAME', '_NET_WM_PID'], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch {
      continue;
    }
    const title = props.match(/_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/);
    const pid = props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
    if (title) out.push({ id, title: title[1], pid: pid ? Number(pid[1]) : 0 });
  }
  return out;
}

async function waitUntil(fn, what, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

const baseUrl = new URL(process.env.OV_API_BASE_URL || cacheValue('OV_API_BASE_URL') || 'http://127.0.0.1:18731');
let server;
let bytesA;
let bytesB;
let offer = null; // { url, sha256 } offered to any version but B
const checks = [];

before(async () => {
  bytesA = readFileSync(appBinary);
  bytesB = readFileSync(await buildVersionB());
  server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url.startsWith('/download/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytesB.length });
      res.end(bytesB);
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.url !== '/api/v1/client/update/check') return res.end('{}');
      const request = JSON.parse(body || '{}');
      checks.push(request);
      if (!offer || request.currentVersion === VERSION_B) return res.end(JSON.stringify({ hasUpdate: false }));
      res.end(JSON.stringify({
        hasUpdate: true, latestVersion: VERSION_B, forceUpdate: false, changelog: '端到端更新',
        downloadUrl: offer.url, sha256: offer.sha256, publishedAt: '2026-12-31', message: '',
      }));
    });
  });
  await new Promise((r) => server.listen(Number(baseUrl.port), baseUrl.hostname, r));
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
