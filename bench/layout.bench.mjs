// A mixed batch in the automatic layout, in the real app ($OV_APP_BINARY,
// default build-bench/invoice-print from scripts/bench.sh; a test build):
//
//   node bench/layout.bench.mjs [invoices=100] [runs=1]
//
// The batch, generated: half classic VAT invoices (PDF), and in the rest
// fully digital XML invoices (drawn from their data), railway tickets and
// air itineraries (PDF with their XBRL instance) and a few scans of no
// invoice (unrecognised; ImageMagick draws them). Dropped as one folder in the default layout (two a
// sheet); once it is in, per run on a fresh app:
//   auto      layout switched to 按类型自动排版 → every sheet shown (each kind
//             grouped, invoices two, tickets four a sheet, unrecognised one)
//   summary   打印汇总表 switched on → the summary pages shown before them
//   pdf       click on "下载PDF" → the merged PDF with its summary saved
//   print     click on "一键打印" → the print job handed over (print to file)
// With each: wall time and the longest main-thread block. A measurement:
// nothing is asserted.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { writeCorpus } from './corpus.mjs';
import { installProbe } from './page-probe.mjs';
import { ticketPdf } from '../frontend/tests/support/ticket-fixtures.mjs';
import { xmlInvoice } from '../frontend/tests/support/xml-invoice-fixtures.mjs';

const root = resolve(import.meta.dirname, '..');
process.env.OV_APP_BINARY ||= join(root, 'build-bench', 'invoice-print');
const { launchApp } = await import('../tests/e2e/harness.mjs');

const invoices = Math.max(8, Number(process.argv[2]) || 100);
const runs = Math.max(1, Number(process.argv[3]) || 1);
const PHASE_TIMEOUT = 20 * 60 * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

// The batch's make-up out of `count` files.
function shares(count) {
  const unrecognised = Math.max(1, Math.round(count * 0.05));
  const xml = Math.round(count * 0.15);
  const train = Math.round(count * 0.2);
  const air = Math.round(count * 0.1);
  return { vat: count - unrecognised - xml - train - air, xml, train, air, unrecognised };
}

function writeMixed(dir, count) {
  const mix = shares(count);
  writeCorpus(dir, mix.vat, 0);
  const digits = (base, i) => String(BigInt(base) + BigInt(i));
  for (let i = 0; i < mix.xml; i += 1) {
    const number = digits('24440000000012300000', i);
    writeFileSync(join(dir, `数电${String(i + 1).padStart(3, '0')}.xml`), xmlInvoice({ kind: i % 3 ? '32' : '31', number }));
  }
  for (let i = 0; i < mix.train; i += 1) {
    const number = digits('25117000000012300000', i);
    writeFileSync(join(dir, `火车票${String(i + 1).padStart(3, '0')}.pdf`), ticketPdf({ kind: 'train', fields: { number } }).bytes);
  }
  for (let i = 0; i < mix.air; i += 1) {
    const number = digits('25119110000000300000', i);
    writeFileSync(join(dir, `机票${String(i + 1).padStart(3, '0')}.pdf`), ticketPdf({ kind: 'air', fields: { number } }).bytes);
  }
  for (let i = 0; i < mix.unrecognised; i += 1) {
    // A scan of something that is no invoice: no code, no invoice's words.
    execFileSync('convert', ['-size', '1240x877', '-seed', String(i + 1), 'plasma:', join(dir, `扫描${String(i + 1).padStart(3, '0')}.png`)]);
  }
  return mix;
}

async function phase(app, name, condition, args, act) {

  await app.execute(`window.__bench.begin(arguments[0], arguments[1], arguments[2]); ${act} return true;`, [name, condition, args]);
  const end = Date.now() + PHASE_TIMEOUT;
  for (;;) {
    const result = await app.execute('return window.__bench.results[arguments[0]] || null;', [name]);
    if (result) return result;
    if (Date.now() > end) throw new Error(`${name}: no end within ${PHASE_TIMEOUT / 60000} min`);
    await sleep(100);
  }
}

async function measure(corpusDir, count) {
  const runDir = mkdtempSync(join(tmpdir(), 'ov-bench-layout-'));
  const home = join(runDir, 'home');
  mkdirSync(home);
  mkdirSync(join(runDir, 'print'));
  const printed = join(runDir, 'print', 'printed.pdf');
  const app = await launchApp({ cwd: runDir, env: { HOME: home, XDG_CONFIG_HOME: join(runDir, 'config'), OV_TEST_PRINT_TO_FILE: printed } });
  try {
    await app.execute(`(${installProbe})(); return true;`);
    await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[corpusDir]]);

    await app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传${count}/${count}个文件'`, { timeout: PHASE_TIMEOUT });
    await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: PHASE_TIMEOUT });
    await sleep(1500);
    const dual = await app.execute("return document.getElementById('page-count').textContent;");
    const auto = await phase(app, 'auto', 'groupsShown', [''], `const select = document.getElementById('layout-select');
      select.value = 'auto'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
    const autoPages = await app.execute("return document.getElementById('page-count').textContent;");
    const groups = await app.execute("return [...document.querySelectorAll('#page-list .page-group-label')].map((n) => n.textContent);");
    await sleep(1000);
    const summary = await phase(app, 'summary', 'groupsShown', ['汇总表'], "document.getElementById('print-summary-toggle').click();");
    const summaryPages = await app.execute("return document.getElementById('page-count').textContent;");
    await sleep(1000);
    const pdf = await phase(app, 'pdf', 'buttonIdle', ['download-button', '下载PDF'], "document.getElementById('download-button').click();");
    await sleep(1000);
    const print = await phase(app, 'print', 'buttonIdle', ['print-button', '一键打印'], "document.getElementById('print-button').click();");
    const saved = readdirSync(app.savedDir('pdf')).filter((n) => n.endsWith('.pdf'));
    const errors = await app.execute('return window.__bench.errors();');
    return { auto, summary, pdf, print, dual, autoPages, summaryPages, groups, saved: saved.length, printed: statSync(printed, { throwIfNoEntry: false })?.size ?? NaN, errors };
  } finally {
    await app.close();
    rmSync(runDir, { recursive: true, force: true });
  }
}

const corpusDir = mkdtempSync(join(tmpdir(), 'ov-bench-layout-corpus-'));
const mix = writeMixed(corpusDir, invoices);
const count = readdirSync(corpusDir, { recursive: true }).filter((n) => /\.(pdf|xml|png)$/.test(n)).length;
console.log(`mixed batch: ${count} files (${mix.vat} VAT PDF, ${mix.xml} XML, ${mix.train} railway, ${mix.air} air, ${mix.unrecognised} scans of no invoice), ${runs} run(s), app ${process.env.OV_APP_BINARY}`);
const results = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const r = await measure(corpusDir, count);
    results.push(r);
    console.log(`run ${run + 1}: ${r.dual} in two a sheet → auto ${r.autoPages} in ${seconds(r.auto.ms)} (block ${r.auto.longestBlockMs.toFixed(0)} ms; ${r.groups.join(' | ')}); `
      + `with the summary ${r.summaryPages} in ${seconds(r.summary.ms)} (block ${r.summary.longestBlockMs.toFixed(0)} ms); `
      + `merged PDF ${seconds(r.pdf.ms)} (block ${r.pdf.longestBlockMs.toFixed(0)} ms); print handed over ${seconds(r.print.ms)} (${(r.printed / 1048576).toFixed(1)} MB)`
      + `${r.errors.length ? `; notices: ${r.errors.join(' | ')}` : ''}`);
  }
} finally {
  rmSync(corpusDir, { recursive: true, force: true });
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
console.log('\nphase                               median');
for (const [label, key] of [['sheets shown, 按类型自动排版', 'auto'], ['sheets shown, with the summary', 'summary'], ['merged PDF with the summary', 'pdf'], ['print handed over', 'print']]) {
  console.log(`${label.padEnd(36)}${seconds(median(results.map((r) => r[key].ms))).padStart(8)}`);
}
