// Sheet composition and merged-PDF speed in headless Chromium.
//
//   cd frontend && node bench/sheets.bench.mjs [invoices=100] [literalSheets=3]
//
// Builds bench/sheets.html (the real preview service and PDF writer behind a
// minimal context) into a temporary folder, serves it on loopback and drives
// it in Debian Chromium. Page images are the shared real invoices rendered by
// pdf.js at scale 3 (../shared/fixtures/real-invoices, reused in turn), or
// synthetic invoice-sized pages when that folder is absent. Then it:
//   1. composes the invoices into dual sheets (one per two invoices) and
//      prints seconds per sheet;
//   2. writes the merged PDF of all those sheets by the stream route that the
//      download uses (PNG data handed to jsPDF without decoding), prints
//      seconds, seconds per sheet and size in MB;
//   3. writes the same PDF by the decoded route (the browser decodes each
//      sheet, the RGB rows are deflated by CompressionStream): what engines
//      that encode canvases as RGBA PNG (WebKitGTK) take every time;
//   4. writes the first few sheets by the literal route (a PNG data URL added
//      with jsPDF's "PNG", "FAST") for comparison, and extrapolates it;
//   5. composes the same invoices into quad sheets.
// Alongside: the longest main-thread block (gap between animation frames) of
// each phase and the peak resident memory of the renderer processes.
// A measurement, not a test: nothing is asserted.

import { execFile } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const invoices = Math.max(2, Number(process.argv[2]) || 100);
const literalSheets = Math.max(1, Number(process.argv[3]) || 3);
const realDir = resolve(frontendDir, '..', '..', 'shared', 'fixtures', 'real-invoices');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.bcmap': 'application/octet-stream', '.pfb': 'application/octet-stream', '.ttf': 'font/ttf' };

async function buildBenchPage() {
  const outDir = await mkdtemp(join(tmpdir(), 'sheets-bench-'));
  const vite = join(frontendDir, 'node_modules', 'vite', 'bin', 'vite.js');
  // The project's config (with the pdf.js data copy) and this page as the entry.
  const config = join(outDir, 'bench.vite.config.mjs');
  await writeFile(config, `
import base from ${JSON.stringify(join(frontendDir, 'vite.config.js'))};
export default { ...base, root: ${JSON.stringify(frontendDir)}, build: { ...base.build, outDir: ${JSON.stringify(join(outDir, 'dist'))}, emptyOutDir: true, rollupOptions: { input: ${JSON.stringify(join(frontendDir, 'bench', 'sheets.html'))} } } };
`);
  await promisify(execFile)(process.execPath, [vite, 'build', '--config', config, '--logLevel', 'error'], { cwd: frontendDir, maxBuffer: 16 << 20 });
  return { root: outDir, dist: join(outDir, 'dist') };
}

function serve(dir) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(dir, path));
    const info = file.startsWith(dir + sep) ? await stat(file).catch(() => null) : null;
    if (!info || !info.isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
    res.end(await readFile(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// Resident memory (kB) of the browser's renderer processes, summed.
function rendererRssKb(browserPid) {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const cmdline = readText(`/proc/${pid}/cmdline`);
      if (!cmdline.includes('--type=renderer')) continue;
      if (!descendsFrom(pid, browserPid)) continue;
      const status = readText(`/proc/${pid}/status`);
      total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] || 0);
    } catch {
      // The process ended between listing and reading: it holds no memory now.
    }
  }
  return total;
}

function readText(path) {
  return readFileSync(path, 'utf8');
}

function descendsFrom(pid, ancestor) {
  let current = String(pid);
  for (let depth = 0; depth < 8 && current !== '1' && current !== '0'; depth += 1) {
    if (current === String(ancestor)) return true;
    current = /\)\s+\S+\s+(\d+)/.exec(readText(`/proc/${current}/stat`))?.[1] || '0';
  }
  return current === String(ancestor);
}

const seconds = (value) => `${value.toFixed(2)} s`;
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

const built = await buildBenchPage();
const server = await serve(built.dist);
// Launched as a server so that its process id is known for the memory samples.
const browserServer = await chromium.launchServer({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const browser = await chromium.connect(browserServer.wsEndpoint());
let peakKb = 0;
const browserPid = browserServer.process().pid;
const sampler = setInterval(() => {
  if (browserPid) peakKb = Math.max(peakKb, rendererRssKb(browserPid));
}, 200);

try {
  const page = await browser.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') console.error('page:', message.text());
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/sheets.html`);
  await page.waitForFunction(() => window.benchReady === true);

  const pdfs = existsSync(realDir) ? readdirSync(realDir).filter((n) => n.endsWith('.pdf')).sort() : [];
  const pdfBase64 = await Promise.all(pdfs.map(async (n) => (await readFile(join(realDir, n))).toString('base64')));
  const distinct = await page.evaluate(([count, list]) => window.bench.makePages(count, list), [invoices, pdfBase64]);
  console.log(`${invoices} invoices from ${distinct} distinct page images (${pdfs.length ? 'real invoices, pdf.js at scale 3' : 'synthetic pages'})`);

  const dual = await page.evaluate(() => window.bench.compose('dual'));
  console.log(`compose dual:   ${dual.sheets} sheets in ${seconds(dual.seconds)}, ${seconds(dual.seconds / dual.sheets)} per sheet, longest block ${dual.longestBlockMs.toFixed(0)} ms`);

  const stream = await page.evaluate((n) => window.bench.writePdf('stream', n), dual.sheets);
  console.log(`PDF stream:     ${stream.sheets} sheets in ${seconds(stream.seconds)}, ${(stream.seconds * 1000 / stream.sheets).toFixed(0)} ms per sheet, ${mb(stream.bytes)} (${mb(stream.bytes / stream.sheets)} per sheet), longest block ${stream.longestBlockMs.toFixed(0)} ms`);

  const decoded = await page.evaluate((n) => window.bench.writePdf('decoded', n), dual.sheets);
  console.log(`PDF decoded:    ${decoded.sheets} sheets in ${seconds(decoded.seconds)}, ${(decoded.seconds * 1000 / decoded.sheets).toFixed(0)} ms per sheet, ${mb(decoded.bytes)} (${mb(decoded.bytes / decoded.sheets)} per sheet), longest block ${decoded.longestBlockMs.toFixed(0)} ms`);

  const literal = await page.evaluate((n) => window.bench.writePdf('literal', n), Math.min(literalSheets, dual.sheets));
  const perLiteral = literal.seconds / literal.sheets;
  console.log(`PDF literal:    ${literal.sheets} sheets in ${seconds(literal.seconds)}, ${seconds(perLiteral)} per sheet, ${mb(literal.bytes / literal.sheets)} per sheet, longest block ${literal.longestBlockMs.toFixed(0)} ms`);
  console.log(`                ${dual.sheets} sheets by the literal route would take about ${seconds(perLiteral * dual.sheets)}: ${(perLiteral * stream.sheets / stream.seconds).toFixed(0)}x the stream route`);

  const quad = await page.evaluate(() => window.bench.compose('quad'));
  console.log(`compose quad:   ${quad.sheets} sheets in ${seconds(quad.seconds)}, ${seconds(quad.seconds / quad.sheets)} per sheet, longest block ${quad.longestBlockMs.toFixed(0)} ms`);

  peakKb = Math.max(peakKb, browserPid ? rendererRssKb(browserPid) : 0);
  console.log(`peak renderer memory (resident, sampled every 200 ms): ${browserPid ? mb(peakKb * 1024) : 'unknown'}`);
} finally {
  clearInterval(sampler);
  await browser.close();
  await browserServer.close();
  await new Promise((done) => server.close(done));
  await rm(built.root, { recursive: true, force: true });
}
