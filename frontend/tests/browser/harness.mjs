// Browser-test harness: builds the page, serves it on loopback and opens it in
// headless Debian Chromium with scripted `window.App` / `window.shell` doubles.
//
// API (all exported):
//
//   openPage(options) -> Promise<playwright Page>
//     Opens the built page in a fresh browser context, with these doubles
//     injected before any page script runs:
//       app:      { MethodName: fn | 'expression source' | null }
//                 Overrides of the scripted bound object. Each value is an arrow
//                 function or function expression (NOT method shorthand), or a
//                 string holding a JS expression that evaluates to a function.
//                 It runs inside the page with the call's arguments; whatever it
//                 returns or throws becomes the promise result / rejection (throw
//                 a plain string to mimic the host). `null` removes the method.
//                 Unlisted methods keep defaults: OpenInvoiceFiles -> [],
//                 LoadInvoiceFiles -> [], SaveGeneratedFile -> '/tmp/out/<name>',
//                 PrintPreviewWindow -> null, CheckAppUpdate -> { hasUpdate: false },
//                 SubmitWish -> null, StartAppUpdate -> null.
//                 `app: false` injects no window.App at all.
//       shell:    same form for window.shell (on, onFileDrop, setWindowOnTop);
//                 defaults record listeners/callbacks so emitEvent/dropFiles work.
//                 `shell: false` injects no window.shell.
//       data:     any JSON value, visible in the page as window.__testData
//                 (e.g. base64 file contents for LoadInvoiceFiles to return).
//       init:     extra init script (function or source string) run after the
//                 doubles are in place and before the page's scripts.
//       viewport: { width, height }, default 1440 x 994.
//       navigate: false to get the page without loading the app (default true).
//     Every call of a bound method is recorded in window.__calls as
//     { method, args } before it runs; shell calls are recorded as
//     'setWindowOnTop', 'shell.on' and 'shell.onFileDrop' (callbacks shown as
//     '[function]').
//     Inside scripted functions, `window.__defer(key)` returns a promise that
//     stays pending until the test calls resolveDeferred/rejectDeferred.
//
//   getCalls(page, method?)      -> recorded calls (only of `method` if given)
//   clearCalls(page)
//   emitEvent(page, name, payload) — delivers a host event to every shell.on listener
//   dropFiles(page, paths, x = 10, y = 10) — calls the file-drop callbacks, awaits them
//   resolveDeferred(page, key, value) / rejectDeferred(page, key, reason)
//   pageErrors(page)             -> uncaught page errors seen so far (strings)
//   consoleMessages(page)        -> console lines seen so far: { type, text }
//   baseUrl()                    -> Promise<'http://127.0.0.1:<port>'>
//   pageAssets()                 -> Promise<names of the built files in /assets/>
//   closeHarness()               -> closes browser and server; registered as a
//                                   node:test `after` hook automatically.
//
// Environment: PAGE_DIST=<dir> serves an existing build instead of building
// (the build otherwise goes to a temporary outDir, so concurrent runs never
// touch frontend/dist).

import { after } from 'node:test';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, readFile, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const execFileAsync = promisify(execFile);
const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.bcmap': 'application/octet-stream',
  '.pfb': 'application/octet-stream',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
};

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let builtDir = null; // Promise<{ dir, temporary }>
let serverInfo = null; // Promise<{ server, url }>
let browser = null; // Promise<Browser>
const contexts = new Set();
const errorsByPage = new WeakMap();
const consoleByPage = new WeakMap();

function buildPage() {
  if (!builtDir) {
    builtDir = (async () => {
      if (process.env.PAGE_DIST) return { dir: resolve(process.env.PAGE_DIST), temporary: false };
      const dir = await mkdtemp(join(tmpdir(), 'page-test-build-'));
      const vite = join(frontendDir, 'node_modules', 'vite', 'bin', 'vite.js');
      try {
        // Each test file builds into a folder of its own, so files run side
        // by side (ctest -j) need not wait for Vite's one-build-per-project lock.
        await execFileAsync(process.execPath, [vite, 'build', '--outDir', dir, '--emptyOutDir', '--bypass-lock', '--logLevel', 'error'], {
          cwd: frontendDir,
          maxBuffer: 16 * 1024 * 1024,
        });
      } catch (error) {
        await rm(dir, { recursive: true, force: true });
        throw new Error(`harness: page build failed:\n${error.stderr || error.message}`);
      }
      return { dir, temporary: true };
    })();
  }
  return builtDir;
}

function startServer() {
  if (!serverInfo) {
    serverInfo = (async () => {
      const { dir } = await buildPage();
      const server = createServer(async (req, res) => {
        try {
          const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
          const file = normalize(join(dir, pathname === '/' ? 'index.html' : pathname));
          if (!file.startsWith(dir + sep)) {
            res.writeHead(403).end();
            return;
          }
          const info = await stat(file).catch(() => null);
          if (!info || !info.isFile()) {
            res.writeHead(404).end();
            return;
          }
          const body = await readFile(file);
          res.writeHead(200, {
            'content-type': CONTENT_TYPES[extname(file).toLowerCase()] || 'application/octet-stream',
            'cache-control': 'no-store',
          });
          res.end(body);
        } catch (error) {
          res.writeHead(500).end(String(error));
        }
      });
      await new Promise((done) => server.listen(0, '127.0.0.1', done));
      return { server, url: `http://127.0.0.1:${server.address().port}` };
    })();
  }
  return serverInfo;
}

function launchBrowser() {
  if (!browser) {
    // launch() gives every run a fresh temporary profile directory.
    browser = chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  }
  return browser;
}

export async function pageAssets() {
  const { dir } = await buildPage();
  return readdir(join(dir, 'assets'));
}

export async function baseUrl() {
  return (await startServer()).url;
}

function functionSource(name, value) {
  const source = typeof value === 'function' ? value.toString() : String(value);
  try {
    // Checked here so a method-shorthand function fails with a clear message
    // rather than a syntax error inside the page.
    new Function(`return (${source});`);
  } catch (error) {
    throw new Error(`harness: ${name} must be an arrow function, function expression or expression source (${error.message})`);
  }
  return source;
}

function doublesScript({ app, shell, data }) {
  const appEntries = app === false ? null : Object.entries(app || {});
  const shellEntries = shell === false ? null : Object.entries(shell || {});
  const table = (entries, prefix) =>
    entries
      .map(([key, value]) =>
        value === null ? `${JSON.stringify(key)}: null` : `${JSON.stringify(key)}: (${functionSource(`${prefix}.${key}`, value)})`)
      .join(',\n');
  return `(() => {
  const record = (method, args) => { window.__calls.push({ method, args }); };
  window.__calls = [];
  window.__testData = ${JSON.stringify(data ?? null)};
  window.__shellListeners = {};
  window.__fileDropCallbacks = [];
  const deferred = {};
  const slot = (key) => (deferred[key] ||= (() => {
    let resolve; let reject;
    const promise = new Promise((ok, fail) => { resolve = ok; reject = fail; });
    return { promise, resolve, reject };
  })());
  window.__defer = (key) => slot(key).promise;
  window.__resolveDeferred = (key, value) => slot(key).resolve(value);
  window.__rejectDeferred = (key, reason) => slot(key).reject(reason);
  const bind = (defaults, overrides, recordName) => {
    const merged = { ...defaults, ...overrides };
    const target = {};
    for (const [name, fn] of Object.entries(merged)) {
      if (fn === null) continue;
      target[name] = recordName(name, fn);
    }
    return target;
  };
  ${appEntries === null ? '' : `
  const appDefaults = {
    OpenInvoiceFiles: () => [],
    LoadInvoiceFiles: () => [],
    SaveGeneratedFile: (name) => '/tmp/out/' + name,
    PrintPreviewWindow: () => null,
    CheckAppUpdate: () => ({ hasUpdate: false }),
    SubmitWish: () => null,
    StartAppUpdate: () => null,
  };
  window.App = bind(appDefaults, { ${table(appEntries, 'app')} }, (name, fn) => (...args) => {
    record(name, args);
    return new Promise((resolve) => resolve(fn(...args)));
  });`}
  ${shellEntries === null ? '' : `
  const shellDefaults = {
    on: (name, cb) => { (window.__shellListeners[name] ||= []).push(cb); },
    onFileDrop: (cb) => { window.__fileDropCallbacks.push(cb); },
    setWindowOnTop: () => {},
  };
  window.shell = bind(shellDefaults, { ${table(shellEntries, 'shell')} }, (name, fn) => (...args) => {
    const shown = args.map((a) => (typeof a === 'function' ? '[function]' : a));
    record(name === 'setWindowOnTop' ? 'setWindowOnTop' : 'shell.' + name, shown);
    return fn(...args);
  });`}
})();`;
}

export async function openPage({ app = {}, shell = {}, data = null, init = null, viewport, navigate = true } = {}) {
  const [{ url }, instance] = await Promise.all([startServer(), launchBrowser()]);
  const context = await instance.newContext({ viewport: viewport || { width: 1440, height: 994 } });
  contexts.add(context);
  await context.addInitScript({ content: doublesScript({ app, shell, data }) });
  if (init) {
    const source = typeof init === 'function' ? `(${init.toString()})();` : String(init);
    await context.addInitScript({ content: source });
  }
  const page = await context.newPage();
  const errors = [];
  errorsByPage.set(page, errors);
  page.on('pageerror', (error) => errors.push(String(error && error.stack ? error.stack : error)));
  const lines = [];
  consoleByPage.set(page, lines);
  page.on('console', (message) => lines.push({ type: message.type(), text: message.text() }));
  if (navigate) await page.goto(`${url}/`, { waitUntil: 'load' });
  return page;
}

export function pageErrors(page) {
  return [...(errorsByPage.get(page) || [])];
}

export function consoleMessages(page) {
  return [...(consoleByPage.get(page) || [])];
}

export async function getCalls(page, method) {
  const calls = await page.evaluate(() => window.__calls);
  return method ? calls.filter((call) => call.method === method) : calls;
}

export async function clearCalls(page) {
  await page.evaluate(() => {
    window.__calls.length = 0;
  });
}

export async function emitEvent(page, name, payload) {
  await page.evaluate(
    ([eventName, eventPayload]) => {
      for (const listener of window.__shellListeners[eventName] || []) listener(eventPayload);
    },
    [name, payload],
  );
}

export async function dropFiles(page, paths, x = 10, y = 10) {
  await page.evaluate(
    async ([dropPaths, dropX, dropY]) => {
      for (const callback of window.__fileDropCallbacks) await callback(dropX, dropY, dropPaths);
    },
    [paths, x, y],
  );
}

export async function resolveDeferred(page, key, value) {
  await page.evaluate(([k, v]) => window.__resolveDeferred(k, v), [key, value]);
}

export async function rejectDeferred(page, key, reason) {
  await page.evaluate(([k, r]) => window.__rejectDeferred(k, r), [key, reason]);
}

export async function closeHarness() {
  for (const context of contexts) {
    await context.close().catch((error) => console.error('harness: closing a browser context failed:', error));
  }
  contexts.clear();
  if (browser) {
    // A failed launch has already failed the tests that asked for it.
    const instance = await browser.catch((error) => console.error('harness: browser launch had failed:', error));
    browser = null;
    if (instance) await instance.close();
  }
  if (serverInfo) {
    const info = await serverInfo.catch((error) => console.error('harness: server start had failed:', error));
    serverInfo = null;
    if (info) await new Promise((done) => info.server.close(done));
  }
  if (builtDir) {
    const built = await builtDir.catch((error) => console.error('harness: page build had failed:', error));
    builtDir = null;
    if (built && built.temporary) await rm(built.dir, { recursive: true, force: true });
  }
}

after(closeHarness);
