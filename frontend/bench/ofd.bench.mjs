// OFD import and JBIG2 decoding speed in headless Chromium, and the pages of
// an OFD corpus drawn for looking at.
//
//   cd frontend && node bench/ofd.bench.mjs [runs=5] [--render DIR] [file.ofd|folder …]
//
// Builds bench/ofd.html (the page's own OFD route behind a minimal page)
// into a temporary folder, serves it on loopback and, per file, draws it
// `runs` times (the first run warms the engine and is not counted) and
// prints the median milliseconds from the file's bytes to its page PNGs
// written and the first page's QR code searched, with the drawing check's
// findings. Without files: ../shared/fixtures/ofd and ofd-corpus. A JBIG2
// image found in a package (Res/*.jb2) is decoded `runs` × 10 times on its
// own. With --render, every page is written to DIR as <file>-<page>.png.
// A measurement, not a test: nothing is asserted.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { unzipSync } from 'fflate';
import { chromium } from 'playwright-core';
import { answerFile, buildBenchPage } from './bench-page.mjs';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const renderAt = args.indexOf('--render');
const renderDir = renderAt === -1 ? null : resolve(args.splice(renderAt, 2)[1]);
const runs = Math.max(1, Number(args[0]) || 5);
const inputs = args.slice(Number.isFinite(Number(args[0])) ? 1 : 0);
const shared = process.env.OV_SHARED_FIXTURES || resolve(frontendDir, '..', '..', 'shared', 'fixtures');
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json' };

function ofdFiles() {
  const roots = inputs.length ? inputs : [join(shared, 'ofd'), join(shared, 'ofd-corpus')];
  return roots.flatMap((root) => {
    if (!existsSync(root)) return [];
    if (statSync(root).isFile()) return [root];
    return readdirSync(root).filter((name) => name.toLowerCase().endsWith('.ofd')).sort().map((name) => join(root, name));
  });
}


function serve(dir) {
  const server = createServer((req, res) => answerFile(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname), res, TYPES));
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const files = ofdFiles();
if (!files.length) {
  console.log('no OFD files (../shared/fixtures absent and none named)');
  process.exit(0);
}
const { root, dist } = await buildBenchPage('ofd.html');
const server = await serve(dist);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage();
  // What the drawing logs about a file's parts (fonts, images) it could not use.
  if (process.env.BENCH_OFD_LOG) page.on('console', (message) => {
    if (/^\[OFD/.test(message.text())) console.log('  page:', message.text().slice(0, 300));
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/ofd.html`);
  await page.waitForFunction(() => window.benchReady === true);
  if (renderDir) await mkdir(renderDir, { recursive: true });
  console.log(`OFD import (median of ${Math.max(1, runs - 1)} runs after one warm-up), Chromium headless`);
  for (const path of files) {
    const bytes = await readFile(path);
    const base64 = bytes.toString('base64');
    const name = basename(path);
    const times = [];
    let last = null;
    for (let i = 0; i < runs; i += 1) {
      last = await page.evaluate(([n, b, keep]) => window.drawOfd(n, b, { keepPages: keep }), [name, base64, Boolean(renderDir) && i === runs - 1]);
      if (i > 0 || runs === 1) times.push(last.ms);
    }
    if (last.error) {
      console.log(`${name}\tfailed: ${last.error}`);
      continue;
    }
    const data = last.invoiceData && !last.invoiceData.error ? `data ${last.invoiceData.invoiceNumber}` : 'no data';
    const qr = last.scan && last.scan.text ? 'QR read' : 'no QR';
    console.log(`${name}\t${median(times).toFixed(1)} ms\t${last.pageCount} pages\t${data}\t${qr}\tcheck: ${last.problems.length ? last.problems.join('；') : 'clean'}`);
    if (renderDir) {
      await Promise.all(last.pages.map((png, i) => writeFile(join(renderDir, `${name.replace(/\.ofd$/i, '')}-${i + 1}.png`), Buffer.from(png, 'base64'))));
    }
    let parts = {};
    try {
      parts = unzipSync(new Uint8Array(bytes), { filter: (file) => /\.jb2$/i.test(file.name) });
    } catch {
      parts = {};
    }
    for (const [part, jb2] of Object.entries(parts)) {
      const decoded = await page.evaluate(([b, n]) => window.decodeJbig2Times(b, n), [Buffer.from(jb2).toString('base64'), runs * 10]);
      if (!decoded.length) continue;
      console.log(`  JBIG2 ${part} (${jb2.length} bytes): median ${median(decoded.slice(1)).toFixed(2)} ms, first ${decoded[0].toFixed(2)} ms`);
    }
  }
} finally {
  await browser.close();
  server.close();
  await rm(root, { recursive: true, force: true });
}
