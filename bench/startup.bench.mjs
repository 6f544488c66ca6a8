// Cold start of the installed program to an interactive window.
//
//   cmake --build build-bench --target package
//   node bench/startup.bench.mjs [build dir=build-bench] [runs=10]
//
// Unpacks the build's .deb into a temporary root (the program exactly as the
// package installs it, its folder read-only as below /usr), starts
// usr/bin/omvex-invoice-print under Xvfb with a fresh home each run, and
// times, from the start: the window mapped (xwininfo), and the page's update
// check reaching a loopback server, which the page sends once it has built
// its context, wired the controls and drawn the empty workspace (the window
// is interactive). Also timed: `--version`, the question each start of an
// installed program asks a per-user copy when one exists, and a start with
// such a copy present (no newer than the package: asked, then removed).
// Prints the median, minimum and maximum of each.
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startXvfb } from '../tests/e2e/harness.mjs';
import { PACKAGE, TITLE_PREFIX, cacheValue, windowsOn } from '../tests/e2e/package_support.mjs';

const buildDir = resolve(process.argv[2] || 'build-bench');
const runs = Number(process.argv[3] || 10);
const version = cacheValue(buildDir, 'OV_APP_VERSION');
const arch = execFileSync('dpkg', ['--print-architecture']).toString().trim();
const deb = join(buildDir, `${PACKAGE}_${version}_${arch}.deb`);
const baseUrl = new URL(cacheValue(buildDir, 'OV_API_BASE_URL'));
if (baseUrl.protocol !== 'http:') {
  console.error('the build must be a test build with a loopback API base URL (its update check marks the page ready)');
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), 'ov-startup-root-'));
execFileSync('dpkg-deb', ['-x', deb, root]);
chmodSync(join(root, 'usr/lib', PACKAGE), 0o555);
const program = join(root, 'usr/bin', PACKAGE);

let onCheck = null;
const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    if (req.url === '/api/v1/client/update/check' && onCheck) onCheck(performance.now());
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ hasUpdate: false }));
  });
});
await new Promise((r) => server.listen(Number(baseUrl.port), baseUrl.hostname, r));
const xvfb = await startXvfb();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startOnce({ withCopy = false } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'ov-startup-'));
  const home = join(work, 'home');
  mkdirSync(home);
  if (withCopy) {
    const copyDir = join(home, '.local/share', PACKAGE, 'bin');
    mkdirSync(copyDir, { recursive: true });
    copyFileSync(join(root, 'usr/lib', PACKAGE, PACKAGE), join(copyDir, PACKAGE));
    chmodSync(join(copyDir, PACKAGE), 0o755);
  }
  const env = { ...process.env, DISPLAY: xvfb.display, HOME: home, XDG_CONFIG_HOME: join(work, 'config'), NO_AT_BRIDGE: '1' };
  delete env.WAYLAND_DISPLAY;
  const checked = new Promise((r) => (onCheck = r));
  const t0 = performance.now();
  const child = spawn(program, [], { env, stdio: 'ignore' });
  let mapped = null;
  const watch = (async () => {
    while (mapped === null) {
      if (windowsOn(xvfb.display).some((w) => w.title.startsWith(TITLE_PREFIX) && w.pid === child.pid)) mapped = performance.now();
      else await sleep(20);
    }
  })();
  const ready = await Promise.race([checked, sleep(30000).then(() => null)]);
  await Promise.race([watch, sleep(5000)]);
  onCheck = null;
  child.kill('SIGKILL');
  await new Promise((r) => child.on('exit', r));
  rmSync(work, { recursive: true, force: true });
  if (ready === null) throw new Error('no update check within 30 s');
  return { window: mapped === null ? NaN : mapped - t0, interactive: ready - t0 };
}

function versionOnce() {
  const t0 = performance.now();
  execFileSync(program, ['--version'], { env: { PATH: process.env.PATH } });
  return performance.now() - t0;
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const med = sorted[Math.floor(sorted.length / 2)];
  return `median ${med.toFixed(0)} ms, min ${sorted[0].toFixed(0)}, max ${sorted.at(-1).toFixed(0)}`;
};

try {
  await startOnce(); // the first start reads the program from disk; not counted
  const plain = [];
  for (let i = 0; i < runs; i += 1) plain.push(await startOnce());
  const withCopy = [];
  for (let i = 0; i < Math.max(3, Math.floor(runs / 2)); i += 1) withCopy.push(await startOnce({ withCopy: true }));
  const versions = [];
  for (let i = 0; i < runs; i += 1) versions.push(versionOnce());
  console.log(`installed program ${program} (${version}), ${runs} runs, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(`  window mapped:                   ${stats(plain.map((r) => r.window))}`);
  console.log(`  interactive (update check sent): ${stats(plain.map((r) => r.interactive))}   target <= 1500 ms`);
  console.log(`  interactive, per-user copy asked: ${stats(withCopy.map((r) => r.interactive))}`);
  console.log(`  --version:                       ${stats(versions)}`);
} finally {
  xvfb.proc.kill('SIGKILL');
  server.close();
  chmodSync(join(root, 'usr/lib', PACKAGE), 0o755);
  rmSync(root, { recursive: true, force: true });
}
