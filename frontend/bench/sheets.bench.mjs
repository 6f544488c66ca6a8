// Sheet composition and merged-PDF speed, in headless Chromium and (when
// MiniBrowser and Xvfb are installed) in WebKitGTK, the real app's engine.
//
//   cd frontend && node bench/sheets.bench.mjs [invoices=100] [literalSheets=3] [engines=chromium,webkit]
//
// Builds bench/sheets.html (the real preview service and PDF writer behind a
// minimal context) into a temporary folder, serves it on loopback and runs it
// in each engine. Page images are the shared real invoices rendered by pdf.js
// at scale 3 (../shared/fixtures/real-invoices, reused in turn), or synthetic
// invoice-sized pages when that folder is absent. Per engine it prints:
//   1. dual composition: the invoices onto dual sheets, seconds per sheet;
//   2. PDF stream: the merged PDF of those sheets by the route the download
//      takes (PNG data passed to jsPDF as it is where the sheet is an 8-bit
//      RGB PNG, else decoded by the browser and deflated natively); seconds,
//      per sheet, size in MB;
//   3. PDF decoded: the same PDF with every sheet decoded, which is what an
//      engine that encodes canvases as RGBA PNG (WebKitGTK) always does;
//   4. PDF literal: the first few sheets by jsPDF's own PNG path (a PNG data
//      URL added with "PNG", "FAST"), extrapolated to all sheets;
//   5. quad composition.
// With each phase: the longest main-thread block (gap between animation
// frames). Per engine: the peak resident memory of its web processes.
// A measurement, not a test: nothing is asserted.

import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { answerFile, buildBenchPage } from './bench-page.mjs';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const invoices = Math.max(2, Number(process.argv[2]) || 100);
const literalSheets = Math.max(1, Number(process.argv[3]) || 3);
const engines = (process.argv[4] || 'chromium,webkit').split(',');
const realDir = resolve(frontendDir, '..', '..', 'shared', 'fixtures', 'real-invoices');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.bcmap': 'application/octet-stream', '.pfb': 'application/octet-stream', '.ttf': 'font/ttf' };


// Serves the built page, the run's input, and takes results posted by pages
// that run themselves (WebKitGTK).
function serve(dir, input, onResult) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/bench-input.json') {
      res.writeHead(200, { 'content-type': TYPES['.json'] }).end(JSON.stringify(input));
      return;
    }
    if (path === '/bench-result' && req.method === 'POST') {
      const chunks = [];
      for await (const chunk of req) chunks.push(chunk);
      res.writeHead(200).end('ok');
      onResult(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      return;
    }
    await answerFile(dir, path, res, TYPES);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

function readText(path) {
  return readFileSync(path, 'utf8');
}

function parentOf(pid) {
  return /\)\s+\S+\s+(\d+)/.exec(readText(`/proc/${pid}/stat`))?.[1] || '0';
}

function descendsFrom(pid, ancestor) {
  let current = String(pid);
  for (let depth = 0; depth < 10 && current !== '0'; depth += 1) {
    if (current === String(ancestor)) return true;
    current = parentOf(current);
  }
  return false;
}

// Resident memory (kB) of the web-content processes below `rootPid`, summed.
function webProcessRssKb(rootPid, marker) {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readText(`/proc/${pid}/cmdline`).includes(marker) || !descendsFrom(pid, rootPid)) continue;
      total += Number(/VmRSS:\s+(\d+)/.exec(readText(`/proc/${pid}/status`))?.[1] || 0);
    } catch {
      // The process ended between listing and reading: it holds no memory now.
    }
  }
  return total;
}

function sampleMemory(rootPid, marker) {
  let peak = 0;
  const sample = () => {
    peak = Math.max(peak, webProcessRssKb(rootPid, marker));
  };
  const timer = setInterval(sample, 200);
  return () => {
    clearInterval(timer);
    sample();
    return peak;
  };
}

async function runChromium(url, input) {
  // Launched as a server so that its process id is known for memory samples.
  const server = await chromium.launchServer({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const stopSampling = sampleMemory(server.process().pid, '--type=renderer');
  const browser = await chromium.connect(server.wsEndpoint());
  try {
    const page = await browser.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().includes('404')) console.error('page:', message.text());
    });
    await page.goto(`${url}/bench/sheets.html`);
    await page.waitForFunction(() => window.benchReady === true);
    const results = await page.evaluate((args) => window.bench.runAll(args), input);
    return { ...results, peakKb: stopSampling() };
  } finally {
    await browser.close();
    await server.close();
  }
}

async function runWebKit(url, waitForResult) {
  if (!existsSync(MINIBROWSER) || !existsSync('/usr/bin/xvfb-run')) return { error: 'MiniBrowser or xvfb-run is not installed' };
  const child = spawn('xvfb-run', ['-a', MINIBROWSER, `${url}/bench/sheets.html?auto`], { stdio: 'ignore', detached: true });
  const stopSampling = sampleMemory(child.pid, 'WebKitWebProcess');
  try {
    const results = await waitForResult();
    return { ...results, peakKb: stopSampling() };
  } finally {
    // The whole group: xvfb-run, its X server and the browser it started.
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch (error) {
      if (error.code !== 'ESRCH') throw error;
    }
  }
}

const secs = (value) => `${value.toFixed(2)} s`;
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;
const ms = (value) => `${value.toFixed(0)} ms`;

function report(engine, r) {
  console.log(`\n== ${engine}`);
  if (r.error) {
    console.log(`not measured: ${r.error}`);
    return;
  }
  console.log(`${invoices} invoices from ${r.distinct} distinct page images`);
  const compose = (label, c) => console.log(`${label} ${c.sheets} sheets in ${secs(c.seconds)}, ${secs(c.seconds / c.sheets)} per sheet, longest block ${ms(c.longestBlockMs)}`);
  const pdf = (label, p) => console.log(`${label} ${p.sheets} sheets in ${secs(p.seconds)}, ${ms((p.seconds * 1000) / p.sheets)} per sheet, ${mb(p.bytes)} (${mb(p.bytes / p.sheets)} per sheet), longest block ${ms(p.longestBlockMs)}`);
  compose('compose dual:', r.dual);
  pdf('PDF stream:  ', r.stream);
  pdf('PDF decoded: ', r.decoded);
  pdf('PDF literal: ', r.literal);
  const literalAll = (r.literal.seconds / r.literal.sheets) * r.dual.sheets;
  console.log(`              literal route for all ${r.dual.sheets} sheets: about ${secs(literalAll)}, ${(literalAll / r.stream.seconds).toFixed(0)}x the stream route`);
  compose('compose quad:', r.quad);
  console.log(`peak web-process memory (resident, sampled every 200 ms): ${mb(r.peakKb * 1024)}`);
}

const pdfNames = existsSync(realDir) ? readdirSync(realDir).filter((n) => n.endsWith('.pdf')).sort() : [];
const input = {
  invoices,
  literalSheets,
  pdfs: await Promise.all(pdfNames.map(async (n) => (await readFile(join(realDir, n))).toString('base64'))),
};
console.log(`page images: ${pdfNames.length ? `${pdfNames.length} real invoices rendered by pdf.js at scale 3` : 'synthetic invoice pages'}`);

const built = await buildBenchPage('sheets.html');
let deliver = () => {};
const server = await serve(built.dist, input, (result) => deliver(result));
const url = `http://127.0.0.1:${server.address().port}`;
try {
  for (const engine of engines) {
    if (engine === 'chromium') report('Chromium (headless)', await runChromium(url, input));
    else if (engine === 'webkit') {
      const result = new Promise((done) => {
        deliver = done;
        setTimeout(() => done({ error: 'no result within 30 minutes' }), 30 * 60 * 1000).unref();
      });
      report('WebKitGTK (MiniBrowser under Xvfb)', await runWebKit(url, () => result));
    }
  }
} finally {
  await new Promise((done) => server.close(done));
  await rm(built.root, { recursive: true, force: true });
}
