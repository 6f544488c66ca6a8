// Memory of a whole batch in the real app: N copies of the shared real
// invoices (each copy's bytes told apart, every row selected so the copies
// of one invoice all make sheets) go through import → dual sheets → merged PDF → print → spreadsheet
// → quad sheets → clear, through the user interface (WebKitGTK under Xvfb,
// driven by WebDriver; $OV_APP_BINARY, by default build-tests/invoice-print).
//
//   node bench/memory.bench.mjs [invoices=100]
//
// Per phase: wall time, the longest main-thread block, and the peak resident
// memory of the web process, the network process (which holds the page's
// blobs) and the host process. After the clear it waits for the memory to
// settle and prints it beside the figure before the drop. The print goes to a
// PDF file (test builds print headlessly when OV_TEST_PRINT_TO_FILE is set).
// A measurement: nothing is asserted.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { distinctPdfCopy } from './corpus.mjs';
import { installProbe } from './page-probe.mjs';
import { residentPeaks } from './processes.mjs';

const root = resolve(import.meta.dirname, '..');
const invoices = Math.max(1, Number(process.argv[2]) || 100);
// The shared real invoices beside the checkout, unless BENCH_REAL_INVOICES names others.
const fixtures = process.env.BENCH_REAL_INVOICES || resolve(root, '..', 'shared', 'fixtures', 'real-invoices');
const PHASE_TIMEOUT = 30 * 60 * 1000;
const SETTLE_MS = 20000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (v) => (Number.isFinite(v) ? `${(v / 1048576).toFixed(0)} MB` : '—');
const s = (v) => (Number.isFinite(v) ? `${(v / 1000).toFixed(1)} s` : '—');

// ---- processes of this benchmark, from /proc ---------------------------------

const KINDS = {
  web: (cmd) => cmd.includes('WebKitWebProcess'),
  network: (cmd) => cmd.includes('WebKitNetworkProcess'),
  host: (cmd) => /(^|\/)invoice-print\0/.test(cmd),
};

// ---- the run -------------------------------------------------------------------

function writeCorpus(dir, count) {
  const sources = readdirSync(fixtures).filter((n) => n.toLowerCase().endsWith('.pdf')).sort();
  if (!sources.length) throw new Error(`no real invoices in ${fixtures}`);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i += 1) {
    const name = sources[i % sources.length];
    writeFileSync(join(dir, `${String(i + 1).padStart(4, '0')}-${name}`), distinctPdfCopy(readFileSync(join(fixtures, name)), i));
  }
  return sources.length;
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'bench-memory-'));
  const corpus = join(work, 'invoices');
  const distinct = writeCorpus(corpus, invoices);
  const printed = join(work, 'printed.pdf');
  const counts = { dual: Math.ceil(invoices / 2), quad: Math.ceil(invoices / 4) };
  console.log(`corpus: ${invoices} copies of ${distinct} real invoices (${fixtures})`);

  const { launchApp } = await import('../tests/e2e/harness.mjs');
  const app = await launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed } });
  const exec = (body, args = []) => app.execute(body, args);
  const memory = residentPeaks(KINDS);
  const phases = {};
  const wait = async (name) => {
    const end = Date.now() + PHASE_TIMEOUT;
    let failures = 0;
    for (;;) {
      let result = null;
      try {
        result = await exec('return window.__bench.results[arguments[0]] || null;', [name]);
        failures = 0;
      } catch (error) {
        failures += 1;
        if (failures >= 40) throw new Error(`phase ${name}: the page no longer answers: ${error.message}`);
      }
      if (result) return result;
      if (Date.now() > end) throw new Error(`phase ${name} did not end`);
      await sleep(250);
    }
  };
  const byButton = async (name, id, label) => {
    memory.phase(name);
    await exec(`window.__bench.begin(arguments[0], 'buttonIdle', [arguments[1], arguments[2]]);
      document.getElementById(arguments[1]).click(); return true;`, [name, id, label]);
    phases[name] = await wait(name);
  };
  let start = null;
  let cleared = null;
  let settled = null;
  try {
    await exec(`(${installProbe})(); return true;`);
    await sleep(3000);
    start = memory.sample();

    memory.phase('import');
    await exec("window.__bench.begin('import', 'imported', [arguments[1]]); window.__ovShellDrop(0, 0, arguments[0]); return true;", [[corpus], invoices]);
    phases.import = await wait('import');
    // Copies of one invoice go out only when asked for: every row is
    // selected (Ctrl+A in the list), so all of them make sheets.
    memory.phase('dual');
    await exec(`window.__bench.begin('dual', 'sheetsShown', [arguments[0], false]);
      const queue = document.getElementById('queue');
      queue.focus();
      queue.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
      return true;`, [counts.dual]);
    phases.dual = await wait('dual');

    await byButton('pdf', 'download-button', '下载PDF');
    await byButton('print', 'print-button', '一键打印');
    for (let i = 0; i < 600 && !existsSync(printed); i += 1) await sleep(100);
    await app.waitFor("return document.getElementById('print-root').children.length === 0", { timeout: 60000 });
    await byButton('xlsx', 'export-data-button', '导出表格');

    memory.phase('quad');
    await exec(`window.__bench.begin('quad', 'sheetsShown', [arguments[0], true]);
      const select = document.getElementById('layout-select');
      select.value = 'quad';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`, [counts.quad]);
    phases.quad = await wait('quad');

    memory.phase('clear');
    await exec("document.getElementById('clear-button').click(); return true;");
    await app.waitFor("return document.getElementById('page-count').textContent === '共 0 页'", { timeout: 60000 });
    await sleep(2000);
    cleared = memory.sample();
    memory.phase('settle');
    await sleep(SETTLE_MS);
    settled = memory.sample();
  } catch (error) {
    console.error(`driver and app output (tail):\n${app.logs.join('').slice(-4000)}`);
    throw error;
  } finally {
    memory.stop();
    await app.close().catch(() => {});
  }

  // The app saves under its folder in the documents of the home it was given.
  const pdfDir = app.savedDir('pdf');
  const pdfBytes = existsSync(pdfDir) ? readdirSync(pdfDir).reduce((sum, n) => sum + statSync(join(pdfDir, n)).size, 0) : NaN;
  const printBytes = existsSync(printed) ? statSync(printed).size : NaN;
  rmSync(work, { recursive: true, force: true });

  const rows = [['phase', 'wall', 'longest block', 'web peak', 'network peak', 'host peak']];
  const names = { import: 'import + recognition', dual: `dual sheets shown (${counts.dual})`, pdf: 'merged PDF saved', print: 'print', xlsx: 'spreadsheet saved', quad: `quad sheets shown (${counts.quad})`, clear: 'clear', settle: `${SETTLE_MS / 1000} s after the clear` };
  for (const [key, label] of Object.entries(names)) {
    const p = memory.peaks[key] || {};
    const ph = phases[key];
    rows.push([label, ph ? s(ph.ms) : '', ph ? `${ph.longestBlockMs.toFixed(0)} ms` : '', mb(p.web), mb(p.network), mb(p.host)]);
  }
  const all = Object.values(memory.peaks);
  const peak = (kind) => Math.max(...all.map((p) => p[kind] || 0));
  rows.push(['whole run, peak', '', '', mb(peak('web')), mb(peak('network')), mb(peak('host'))]);
  rows.push(['before the drop', '', '', mb(start.web), mb(start.network), mb(start.host)]);
  rows.push(['2 s after the clear', '', '', mb(cleared.web), mb(cleared.network), mb(cleared.host)]);
  rows.push([`${SETTLE_MS / 1000 + 2} s after the clear`, '', '', mb(settled.web), mb(settled.network), mb(settled.host)]);
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  for (const r of rows) console.log(`| ${r.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`);
  console.log(`\nmerged PDF ${mb(pdfBytes)}, printed PDF ${mb(printBytes)}; after the clear the web process holds ${mb(settled.web - start.web)} more than before the drop`);
}

await main();
