// The print hand-over at scale, in the real app ($OV_APP_BINARY, e.g.
// build-bench/invoice-print from scripts/bench.sh; a test build):
//
//   node bench/print.bench.mjs [invoices=500] [runs=1]
//
// A corpus of that many copies of ../shared/fixtures/real-invoices (the
// generated one, PDFs only, when that folder is absent) is dropped on the app
// in the default layout (two a sheet); once every sheet is shown, per route:
//   pdf       click on "下载PDF" → the merged PDF saved (for comparison)
//   print     click → the print job handed over (the button idle again)
// Routes (BENCH_PRINT_ROUTES, default "handover,drawn"), each on a fresh app:
//   handover  the document handed to the printer as it is: GTK's "Print to
//             File" printer (the test build's print-to-file hook) takes the
//             file through a GtkPrintJob, as a CUPS queue that takes PDF does
//   drawn     the same printer taken as one that does not take PDF
//             (OV_TEST_PRINT_DRAW): the worker draws the document again and
//             the window's process draws every page onto the job, which is
//             what every print did before the hand-over
//   cups      with BENCH_CUPS_PRINTER=<queue>: 直接打印 to that CUPS queue
//             (kept settings naming it are written first), without the
//             print-to-file hook; the time ends when CUPS has the job spooled
// A measurement: nothing is asserted.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { writeCorpus, writeRealCorpus } from './corpus.mjs';

const root = resolve(import.meta.dirname, '..');
process.env.OV_APP_BINARY ||= join(root, 'build-bench', 'invoice-print');
const { launchApp } = await import('../tests/e2e/harness.mjs');

const invoices = Math.max(1, Number(process.argv[2]) || 500);
const runs = Math.max(1, Number(process.argv[3]) || 1);
const cupsPrinter = process.env.BENCH_CUPS_PRINTER || '';
const routes = (process.env.BENCH_PRINT_ROUTES || (cupsPrinter ? 'handover,drawn,cups' : 'handover,drawn'))
  .split(',').map((r) => r.trim()).filter(Boolean);
const PHASE_TIMEOUT = 20 * 60 * 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
const megabytes = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

function newestFile(dir) {
  if (!existsSync(dir)) return null;
  const names = readdirSync(dir).filter((n) => !n.endsWith('.part'));
  if (!names.length) return null;
  const path = join(dir, names.sort().at(-1));
  return { path, bytes: statSync(path).size };
}

// Clicks a toolbar button (or the menu's 直接打印) and waits until the print
// or save button shows its idle caption again; wall time in ms.
async function timedClick(app, buttonId, clickId, idleCaption) {
  await app.execute(`window.__benchBusy = false;
    const button = document.getElementById(arguments[0]);
    window.__benchWatch = new MutationObserver(() => { if (button.disabled) window.__benchBusy = true; });
    window.__benchWatch.observe(button, { attributes: true, subtree: true, characterData: true, childList: true });
    return true;`, [buttonId]);
  const started = Date.now();
  await app.execute('document.getElementById(arguments[0]).click(); return true;', [clickId]);
  const end = started + PHASE_TIMEOUT;
  for (;;) {
    const idle = await app.execute(`const b = document.getElementById(arguments[0]);
      return window.__benchBusy && !b.disabled && b.textContent.includes(arguments[1]);`, [buttonId, idleCaption]);
    if (idle) break;
    if (Date.now() > end) throw new Error(`${clickId}: no end within ${PHASE_TIMEOUT / 60000} min`);
    await sleep(50);
  }
  const ms = Date.now() - started;
  const errors = await app.execute("return [...document.querySelectorAll('.global-notice.is-error')].map((n) => n.textContent);");
  return { ms, errors };
}

async function measure(route, corpusDir, count) {
  const runDir = mkdtempSync(join(tmpdir(), 'ov-bench-print-'));
  const home = join(runDir, 'home');
  const config = join(runDir, 'config');
  mkdirSync(home);
  mkdirSync(join(runDir, 'print'));
  const printed = join(runDir, 'print', 'printed.pdf');
  const env = { HOME: home, XDG_CONFIG_HOME: config };
  if (route === 'cups') {
    // 直接打印 finds the queue the kept settings name.
    mkdirSync(join(config, 'ov_auth'), { recursive: true });
    writeFileSync(join(config, 'ov_auth', 'print_settings.ini'), `[Print Settings]\nprinter=${cupsPrinter}\n`);
  } else {
    env.OV_TEST_PRINT_TO_FILE = printed;
    if (route === 'drawn') env.OV_TEST_PRINT_DRAW = '1';
  }
  const app = await launchApp({ cwd: runDir, env });
  try {
    await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[corpusDir]]);
    await app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传${count}/${count}个文件'`, { timeout: PHASE_TIMEOUT });
    await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: PHASE_TIMEOUT });
    const sheets = await app.execute("return document.querySelectorAll('#page-list .a4-paper').length;");
    await sleep(1000);
    const pdf = await timedClick(app, 'download-button', 'download-button', '下载PDF');
    const merged = newestFile(app.savedDir('pdf'));
    await sleep(1000);
    const logged = app.logs.join('').length;
    const print = route === 'cups'
      ? await (async () => {
        await app.execute("document.getElementById('print-menu-button').click(); return true;");
        return timedClick(app, 'print-button', 'direct-print-button', '一键打印');
      })()
      : await timedClick(app, 'print-button', 'print-button', '一键打印');
    for (let i = 0; route !== 'cups' && i < 100 && !existsSync(printed); i += 1) await sleep(100);
    const lines = app.logs.join('').slice(logged).split('\n').filter((l) => l.includes('打印'));
    return {
      route, sheets, pdfMs: pdf.ms, mergedBytes: merged?.bytes ?? NaN, printMs: print.ms,
      printedBytes: route === 'cups' ? NaN : (existsSync(printed) ? statSync(printed).size : NaN),
      errors: [...pdf.errors, ...print.errors], lines,
    };
  } finally {
    await app.close();
    rmSync(runDir, { recursive: true, force: true });
  }
}

const corpusDir = mkdtempSync(join(tmpdir(), 'ov-bench-print-corpus-'));
let corpus = 'real';
let list = writeRealCorpus(corpusDir, invoices);
if (!list) {
  corpus = 'generated';
  writeCorpus(corpusDir, invoices, 0);
}
const count = readdirSync(corpusDir).length;
console.log(`print hand-over: ${count} ${corpus} invoices, ${runs} run(s), app ${process.env.OV_APP_BINARY}`);
const results = [];
try {
  for (let run = 0; run < runs; run += 1) {
    for (const route of routes) {
      const r = await measure(route, corpusDir, count);
      results.push(r);
      console.log(`run ${run + 1} ${route}: ${r.sheets} sheets; merged PDF ${seconds(r.pdfMs)} (${megabytes(r.mergedBytes)}); `
        + `print handed over ${seconds(r.printMs)}${Number.isFinite(r.printedBytes) ? ` (printed ${megabytes(r.printedBytes)})` : ''}`
        + `${r.errors.length ? `; errors: ${r.errors.join(' | ')}` : ''}`);
      for (const line of r.lines) console.log(`    ${line.trim()}`);
    }
  }
} finally {
  rmSync(corpusDir, { recursive: true, force: true });
}
const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
console.log('\nroute      sheets  merged PDF  print handed over');
for (const route of routes) {
  const mine = results.filter((r) => r.route === route);
  console.log(`${route.padEnd(10)} ${String(mine[0]?.sheets ?? '').padStart(6)}  ${seconds(median(mine.map((r) => r.pdfMs))).padStart(10)}  ${seconds(median(mine.map((r) => r.printMs))).padStart(17)}`);
}
