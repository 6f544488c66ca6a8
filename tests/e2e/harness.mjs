// End-to-end harness: the real binary in a real window under Xvfb, driven
// through WebKitWebDriver (automation is compiled into test builds only).
//
//   const app = await launchApp({ env, cwd });   // starts Xvfb, the driver and the app
//   await app.execute('return document.title');   // synchronous script in the page
//   await app.executeAsync('const done = arguments[arguments.length - 1]; ...');
//   await app.screenshot('/tmp/x.png');           // PNG of the view
//   await app.windowRect();                       // {x, y, width, height}
//   app.appPid(), app.webProcessPid()             // the app's process and its web process
//   await app.reattach();                         // a new session on the same app (after its web process died)
//   await app.close();                             // ends them all and removes the run's work folder
//
// launchApp({ args }) starts the app with those command-line arguments;
// launchApp({ user: { uid, gid } }) runs the driver and the app as that user
// (a test running as root uses it when the app must not be able to write
// what root can), its folders handed to that user.
//
// close() removes the run's work folder (its home, configuration and
// whatever the app saved there); with OV_E2E_KEEP_WORK=1 a run in which a
// test failed keeps it for a look, and says where.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';

export const sourceDir = resolve(import.meta.dirname, '../..');
export const appBinary = process.env.OV_APP_BINARY || join(sourceDir, 'build-tests', 'invoice-print');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls a condition on this side (a file written, a process gone) until it
// holds, and fails naming it once `timeout` has passed: a slow machine only
// makes the wait longer, never shorter than the work it waits for.
export async function waitUntil(fn, what, timeout = 120000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((res, rej) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on('error', rej);
  });
}

export async function startXvfb() {
  // -displayfd lets Xvfb pick a free display and tell us which.
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((res, rej) => {
    let buf = '';
    const timer = setTimeout(() => rej(new Error('Xvfb did not start')), 15000);
    proc.stdio[3].on('data', (d) => {
      buf += d.toString();
      if (buf.includes('\n')) {
        clearTimeout(timer);
        res(`:${buf.trim()}`);
      }
    });
    proc.on('exit', (code) => rej(new Error(`Xvfb exited ${code}`)));
  });
  return { proc, display };
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok || (json.value && json.value.error)) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${res.status} ${v.error || ''} ${v.message || ''}`);
  }
  return json.value;
}

// The processes whose parent is `pid`: { pid, cmd } with the command line
// NUL-separated, as /proc gives it.
export function childrenOf(pid) {
  const found = [];
  if (!pid) return found;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (/\)\s+\S+\s+(\d+)/.exec(readFileSync(`/proc/${entry}/stat`, 'utf8'))[1] !== String(pid)) continue;
      found.push({ pid: Number(entry), cmd: readFileSync(`/proc/${entry}/cmdline`, 'utf8') });
    } catch {
      // Gone between listing and reading.
    }
  }
  return found;
}

// The folder (named after the tool) that relative save targets ("pdf",
// "xlsx") go into, below the documents folder or else the home folder.
export const saveFolderName = 'Omvex发票打印';

// node:test sets the exit code as soon as a test fails, so the hooks that
// close the app after it already know.
function removeWork(work) {
  if (process.exitCode && process.env.OV_E2E_KEEP_WORK === '1') {
    console.error(`# kept the failed run's work folder: ${work}`);
    return;
  }
  rmSync(work, { recursive: true, force: true, maxRetries: 3 });
}

export async function launchApp({ env = {}, cwd, binary = appBinary, args = [], user, display } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'ov-e2e-'));
  // The app never sees the real home or configuration folders: whatever it
  // saves or keeps goes below this run's own folder.
  const configHome = join(work, 'config');
  const home = join(work, 'home');
  mkdirSync(home);
  if (user) execFileSync('chown', ['-R', `${user.uid}:${user.gid}`, work]);
  const xvfb = display ? { proc: null, display } : await startXvfb();
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: home,
    XDG_CONFIG_HOME: configHome,
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    ...env,
  };
  delete driverEnv.WAYLAND_DISPLAY;
  const logs = [];
  const drivers = [];
  // Starts a driver (one that attaches to a running app with `target`) and
  // waits until it answers.
  async function startDriver(args) {
    const driverPort = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, ...args], {
      env: driverEnv, cwd: cwd || work, stdio: ['ignore', 'pipe', 'pipe'], ...(user ? { uid: user.uid, gid: user.gid } : {}),
    });
    drivers.push(driver);
    driver.stdout.on('data', (d) => logs.push(d.toString()));
    driver.stderr.on('data', (d) => logs.push(d.toString()));
    const driverBase = `http://127.0.0.1:${driverPort}`;
    for (let i = 0; ; i++) {
      try {
        await request(driverBase, 'GET', '/status');
        return driverBase;
      } catch (err) {
        if (i > 100) throw new Error(`WebKitWebDriver did not start: ${err.message}\n${logs.join('')}`);
        await sleep(100);
      }
    }
  }
  const killAll = () => {
    for (const driver of drivers) driver.kill('SIGKILL');
    xvfb.proc?.kill('SIGKILL');
  };
  let base = await startDriver([]);
  let session;
  try {
    session = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'invoice-print',
          'webkitgtk:browserOptions': { binary, args },
        },
      },
    });
  } catch (err) {
    killAll();
    removeWork(work);
    throw new Error(`${err.message}\n${logs.join('')}`);
  }
  let sid = session.sessionId;
  const s = (path) => `/session/${sid}${path}`;
  // The app runs as the first driver's child, its web process as the app's.
  const appPid = () => childrenOf(drivers[0].pid).find((child) => child.cmd.split('\0')[0] === binary)?.pid;
  const startedApp = appPid();

  const app = {
    work,
    configHome: driverEnv.XDG_CONFIG_HOME,
    home: driverEnv.HOME,
    // Where a relative save target lands when no documents folder is named.
    savedDir: (target) => join(driverEnv.HOME, saveFolderName, target),
    display: xvfb.display,
    // The environment the app runs with (for starting it again beside this one).
    env: driverEnv,
    logs,
    execute: (script, args = []) => request(base, 'POST', s('/execute/sync'), { script, args }),
    executeAsync: (script, args = []) => request(base, 'POST', s('/execute/async'), { script, args }),
    // Runs an async function body in the page and returns its result.
    evaluate: (body, args = []) =>
      request(base, 'POST', s('/execute/async'), {
        script: `const done = arguments[arguments.length - 1];
          (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
            .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`,
        args,
      }).then((r) => {
        if (!r || !r.ok) throw new Error(`page: ${r && r.e}`);
        return r.v;
      }),
    async waitFor(body, { timeout = 20000, interval = 100 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await app.execute(body).catch(() => undefined);
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${body}`);
        await sleep(interval);
      }
    },
    async screenshot(file) {
      const b64 = await request(base, 'GET', s('/screenshot'));
      writeFileSync(file, Buffer.from(b64, 'base64'));
      return file;
    },
    windowRect: () => request(base, 'GET', s('/window/rect')),
    setWindowRect: (rect) => request(base, 'POST', s('/window/rect'), rect),
    title: () => request(base, 'GET', s('/title')),
    // The app's process id, and its web process's (undefined once gone).
    appPid,
    webProcessPid: () => childrenOf(appPid()).find((child) => child.cmd.includes('WebKitWebProcess'))?.pid,
    // WebKitWebDriver ends its session when the web process dies; a new
    // driver attached to the running app's inspector server (which the
    // first driver started it with) takes over, the same app and window.
    async reattach() {
      const environ = readFileSync(`/proc/${startedApp}/environ`, 'utf8').split('\0');
      const target = environ.find((line) => line.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
      if (!target) throw new Error('the app has no inspector server to attach to');
      base = await startDriver([`--target=${target}`]);
      sid = (await request(base, 'POST', '/session', { capabilities: { alwaysMatch: { browserName: 'invoice-print' } } })).sessionId;
    },
    async close() {
      await request(base, 'DELETE', s('')).catch(() => {});
      for (const driver of drivers) driver.kill('SIGTERM');
      await sleep(200);
      killAll();
      // A driver that attached to the app does not end it with its session.
      if (drivers.length > 1 && startedApp) {
        try {
          if (readFileSync(`/proc/${startedApp}/cmdline`, 'utf8').split('\0')[0] === binary) process.kill(startedApp, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
      removeWork(work);
    },
  };
  // The page is served by the app itself; wait until it has loaded. An app
  // that never gets there is ended with its driver and display, which would
  // otherwise keep the test's process alive until its time-out.
  try {
    await app.waitFor("return document.readyState === 'complete' && location.href.startsWith('app://')", { timeout: 60000 });
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

// The pdf.js worker module's path in the built page, as the page build named it.
export function pdfWorkerPath() {
  const dir = join(sourceDir, 'frontend', 'dist', 'assets');
  if (!existsSync(dir)) return null;
  const name = readdirSync(dir).find((f) => /^pdf\.worker.*\.mjs$/.test(f));
  return name ? `/assets/${name}` : null;
}

// The queue's rows as [name, number shown, error line or null], in order.
export function queueRows(app) {
  return app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
    row.querySelector('.queue-cell.name')?.textContent, row.querySelector('.queue-cell.number')?.textContent,
    row.querySelector('.error-line')?.textContent ?? null]);`);
}

// Waits until a batch of `count` files has ended and its outputs are offered.
export function waitForBatchEnd(app, count, { timeout = 180000 } = {}) {
  return app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传${count}/${count}个文件'
    && !document.getElementById('print-button').disabled`, { timeout });
}

