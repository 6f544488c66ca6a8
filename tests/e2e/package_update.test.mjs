// The self-update of an installed package, whose program the user cannot
// write: version A's package is installed, a loopback server offers version B
// (a real build of the same sources). Confirming installs B as the user's own
// copy, verified, and restarts into it; the next start of the installed
// program runs the copy; a broken copy is set aside and the installed program
// runs; a package that the system installs later, newer than the copy, wins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, writeFileSync, chmodSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { launchApp, appBinary } from './harness.mjs';
import {
  PACKAGE, TITLE_PREFIX, appUser, buildPackage, cacheValue, chownTree, Installation, programOf, startProgram,
  userDir, waitUntil, windowsOn,
} from './package_support.mjs';
import { VERSION_B, buildVersionB, serveUpdates } from './version_b.mjs';

const binaryDir = process.env.OV_BINARY_DIR || dirname(appBinary);
const baseUrl = new URL(process.env.OV_API_BASE_URL || cacheValue(binaryDir, 'OV_API_BASE_URL'));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let pkgA;
let pkgB;
let bytesB;
let server;
let installation;

before(async () => {
  pkgA = await buildPackage(binaryDir);
  const dirB = await buildVersionB(binaryDir);
  pkgB = await buildPackage(dirB);
  bytesB = readFileSync(join(dirB, 'invoice-print'));
  server = await serveUpdates(baseUrl, bytesB, (request) => (request.currentVersion === VERSION_B ? null : {
    latestVersion: VERSION_B, forceUpdate: false, changelog: '安装版更新',
    downloadUrl: `${baseUrl.origin}/download/${PACKAGE}`, sha256: sha256(bytesB), publishedAt: '2026-12-31', message: '',
  }));
  installation = await Installation.install(pkgA.deb);
});

after(async () => {
  await installation?.remove();
  await new Promise((r) => server?.close(r) ?? r());
});

// A new file under the copy's name (the copy may still be running).
function replaceCopy(copy, bytes) {
  writeFileSync(`${copy}.tmp`, bytes);
  chmodSync(`${copy}.tmp`, 0o755);
  renameSync(`${copy}.tmp`, copy);
  chownTree(dirname(copy));
}

function stop(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {}
}

test('an update of the installed program goes to the user, runs from there, falls back and yields to a newer package', { timeout: 900000 }, async () => {
  const temp = userDir('ov-temp-');
  const app = await launchApp({ binary: installation.program, user: appUser, env: { TMPDIR: temp } });
  const seen = new Set();
  // Starts the installed program beside the test's window and gives the
  // window of the version it ended up running, and what it logged.
  const startInstalled = async () => {
    const started = startProgram(installation.program, [], app.env);
    const window = await waitUntil(() => windowsOn(app.display).find((w) => w.title.startsWith(TITLE_PREFIX) && w.pid > 0 && !seen.has(w.pid)), 'a window');
    seen.add(window.pid);
    return { window, output: started.output, program: programOf(window.pid) };
  };
  try {
    const bytesA = readFileSync(installation.installedProgram);
    const copy = join(app.home, '.local/share', PACKAGE, 'bin', PACKAGE);
    await app.waitFor("const m = document.getElementById('update-modal'); return m && !m.classList.contains('hidden')", { timeout: 60000 });
    const windowA = windowsOn(app.display).find((w) => w.title === TITLE_PREFIX + pkgA.version);
    assert.ok(windowA, "A's window");
    seen.add(windowA.pid);
    await app.execute("document.getElementById('update-now-btn').click(); return true");

    // Installed into the user's copy, verified, and started from there.
    const windowB = await waitUntil(() => windowsOn(app.display).find((w) => w.title === TITLE_PREFIX + VERSION_B && w.pid > 0), "B's window", 180000);
    seen.add(windowB.pid);
    assert.equal(programOf(windowB.pid), copy);
    assert.ok(readFileSync(copy).equals(bytesB), 'the copy is B');
    assert.ok(readFileSync(installation.installedProgram).equals(bytesA), 'the installed program is untouched');
    assert.deepEqual(readdirSync(dirname(copy)), [PACKAGE], 'no backup, no temporary file beside the first copy');
    assert.deepEqual(readdirSync(temp), [], 'the work directory is gone');
    await waitUntil(() => !windowsOn(app.display).some((w) => w.pid === windowA.pid), 'A to end', 30000);
    stop(windowB.pid);

    // The next start of the installed program runs the newer copy.
    const next = await startInstalled();
    assert.equal(next.window.title, TITLE_PREFIX + VERSION_B);
    assert.equal(next.program, copy);
    stop(next.window.pid);

    // A copy that cannot start is set aside; the installed program runs.
    replaceCopy(copy, '#!/bin/sh\nexit 7\n');
    const fallback = await startInstalled();
    assert.equal(fallback.window.title, TITLE_PREFIX + pkgA.version);
    assert.equal(fallback.program, installation.installedProgram);
    assert.match(fallback.output(), new RegExp(`ERR \\| 用户目录中的新版本无法启动，已移到 ${copy}\\.failed，改用系统安装的版本: .*退出状态 7`));
    assert.ok(existsSync(`${copy}.failed`) && !existsSync(copy));
    stop(fallback.window.pid);

    // The system installs B's package, newer than the copy the user has
    // (here A's program): the package runs and the older copy goes.
    replaceCopy(copy, bytesA);
    await installation.upgrade(pkgB.deb);
    const upgraded = await startInstalled();
    assert.equal(upgraded.window.title, TITLE_PREFIX + VERSION_B);
    assert.equal(upgraded.program, installation.installedProgram);
    assert.ok(!existsSync(copy), 'the older copy is removed');
    stop(upgraded.window.pid);
  } finally {
    for (const w of windowsOn(app.display)) if (w.title.startsWith(TITLE_PREFIX)) stop(w.pid);
    await app.close();
  }
});
