// The whole pipeline, phase by phase, through the user interface: in the real
// app (WebKitGTK under Xvfb, $OV_APP_BINARY, by default build-tests/invoice-print,
// driven by WebDriver; scripts/bench.sh points it at an optimised build) and
// in headless Chromium (the built page with a scripted bridge), side by side.
//
//   node bench/pipeline.bench.mjs [invoices=100] [runs=3]
//   (scripts/bench.sh builds the test build first, then runs this)
//
// Environment: BENCH_ENGINES=webkit,chromium (either or both),
// BENCH_LITERAL_SHEETS=3 (sheets timed by jsPDF's own PNG route),
// BENCH_SCAN_PERCENT=15 (share of PNG scans in the corpus; 0 gives PDFs only),
// BENCH_CORPUS=generated,real (the generated corpus and copies of
// ../shared/fixtures/real-invoices, each measured and tabled on its own).
//
// Per run and engine, on a fresh page: the generated corpus (bench/corpus.mjs)
// is dropped as one folder, then
//   import   drop → no row says "处理中" and the batch has ended
//   dual     batch end → the preview shows every dual sheet, loaded
//   pdf      click on "下载PDF" → the merged PDF is saved (button idle again)
//   print    click on "一键打印" → the print job handed over (button idle
//            again); the real app prints to a file (the test build's hook),
//            whose size stands for the spool
//   literal  the first few sheets by the literal route (bitmap re-encoded as a
//            PNG data URL, jsPDF addImage PNG FAST, document written),
//            extrapolated to every sheet, so the PDF figure reads as a ratio
//   xlsx     click on "导出表格" → the spreadsheet is saved
//   quad     layout switched to four per sheet → every quad sheet shown
// With each phase: wall time, time per invoice or per sheet, the longest
// main-thread block (longest gap between 16 ms timer ticks in the page), the
// peak resident memory of the page's web process(es) sampled from /proc every
// 200 ms, output sizes. The table shows the median of the runs.
// A measurement: nothing is asserted.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { writeCorpus, writeRealCorpus } from './corpus.mjs';
import { installProbe, literalRoute } from './page-probe.mjs';
import { residentPeaks } from './processes.mjs';

const root = resolve(import.meta.dirname, '..');
const invoices = Math.max(1, Number(process.argv[2]) || 100);
const runs = Math.max(1, Number(process.argv[3]) || 3);
const engines = (process.env.BENCH_ENGINES || 'webkit,chromium').split(',').map((e) => e.trim()).filter(Boolean);
const literalSheets = Math.max(1, Number(process.env.BENCH_LITERAL_SHEETS) || 3);
const PHASE_TIMEOUT = 20 * 60 * 1000;
const SUPPORTED = new Set(['.pdf', '.png', '.jpg', '.jpeg']);
const MIME = { '.pdf': 'application/pdf', '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- memory of the web process(es), from /proc ----------------------------

// Peak resident memory (bytes) per phase of this benchmark's descendant
// processes whose command line contains `marker`, summed: `phase(name)`
// closes the running segment.
function memorySampler(marker) {
  const sampler = residentPeaks({ matched: (cmd) => cmd.includes(marker) });
  return {
    phase: sampler.phase,
    stop: () => Object.fromEntries(Object.entries(sampler.stop()).map(([phase, peak]) => [phase, peak.matched])),
  };
}

// ---- engines ----------------------------------------------------------------

function readFolder(paths) {
  const records = [];
  for (const path of paths) {
    const files = statSync(path).isDirectory()
      ? readdirSync(path).sort().map((name) => join(path, name)).filter((f) => statSync(f).isFile())
      : [path];
    for (const file of files) {
      const ext = extname(file).toLowerCase();
      if (!SUPPORTED.has(ext)) continue;
      records.push({ name: file.split('/').pop(), mimeType: MIME[ext], content: readFileSync(file).toString('base64') });
    }
  }
  return records;
}

const jspdfUmd = readFileSync(join(root, 'frontend', 'node_modules', 'jspdf', 'dist', 'jspdf.umd.min.js'), 'utf8');

// The real app: a fresh instance per run, working directory = the run folder.
async function openWebKit(runDir) {
  const { launchApp } = await import('../tests/e2e/harness.mjs');
  // A home folder inside the run folder, so what the app saves goes away with
  // it; printing goes to a file in the run folder (test builds only).
  const home = join(runDir, 'home');
  mkdirSync(home);
  mkdirSync(join(runDir, 'print'), { recursive: true });
  const app = await launchApp({ cwd: runDir, env: { HOME: home, OV_TEST_PRINT_TO_FILE: join(runDir, 'print', 'printed.pdf') } });
  const exec = (body, args = []) => app.execute(body, args);
  await exec(`(${installProbe})(); return true;`);
  await exec('const s = document.createElement("script"); s.textContent = arguments[0]; document.head.appendChild(s); return true;', [jspdfUmd]);
  return {
    exec,
    // The print-to-file hook writes where it is told, not below the save folder.
    savedDir: (target) => (target === 'print' ? join(runDir, 'print') : app.savedDir(target)),
    drop: (folder) => exec("window.__bench.begin('import', 'imported', [arguments[1]], { name: 'dual', condition: 'sheetsShown', args: [arguments[2], false] }); window.__ovShellDrop(0, 0, arguments[0]); return true;", folder),
    memoryMarker: 'WebKitWebProcess',
    close: () => app.close(),
    logs: () => app.logs.join('').slice(-4000),
  };
}

let chromiumHarness = null;

// Chromium: the built page with the scripted bridge; the bridge's file calls
// go to this process, which reads and writes the run folder like the host.
async function openChromium(runDir) {
  chromiumHarness ||= await import('../frontend/tests/browser/harness.mjs');
  const page = await chromiumHarness.openPage({
    app: {
      LoadInvoiceFiles: '(paths) => window.__benchLoad(paths)',
      SaveGeneratedFile: '(name, content, dir) => window.__benchSave(name, content, dir)',
    },
    init: installProbe,
  });
  await page.exposeFunction('__benchLoad', (paths) => readFolder(paths));
  await page.exposeFunction('__benchSave', (name, content, dir) => {
    mkdirSync(join(runDir, dir), { recursive: true });
    writeFileSync(join(runDir, dir, name), Buffer.from(content, 'base64'));
    return join(runDir, dir, name);
  });
  await page.addScriptTag({ content: jspdfUmd });
  const exec = (body, args = []) => page.evaluate(([source, values]) => new Function(source)(...values), [body, args]);
  return {
    exec,
    savedDir: (target) => join(runDir, target),
    drop: (folder) => exec("window.__bench.begin('import', 'imported', [arguments[1]], { name: 'dual', condition: 'sheetsShown', args: [arguments[2], false] }); for (const cb of window.__fileDropCallbacks) cb(10, 10, arguments[0]); return true;", folder),
    memoryMarker: '--type=renderer',
    close: () => page.context().close(),
  };
}

// ---- one run ------------------------------------------------------------------

async function waitResult(page, name) {
  const end = Date.now() + PHASE_TIMEOUT;
  let failures = 0;
  for (;;) {
    let result = null;
    try {
      result = await page.exec('return window.__bench.results[arguments[0]] || null;', [name]);
      failures = 0;
    } catch (error) {
      // A page busy past the driver's script timeout fails a poll now and
      // then; a page that is gone fails every one.
      failures += 1;
      if (failures >= 40) throw new Error(`phase ${name}: the page no longer answers: ${error.message}`);
    }
    if (result) return result;
    if (Date.now() > end) throw new Error(`phase ${name} did not end within ${PHASE_TIMEOUT / 60000} min`);
    await sleep(250);
  }
}

function savedFile(dir) {
  if (!existsSync(dir)) return null;
  const names = readdirSync(dir);
  if (names.length !== 1) return null;
  return { name: names[0], bytes: statSync(join(dir, names[0])).size };
}

async function oneRun(engine, corpusDir, counts) {
  const runDir = mkdtempSync(join(tmpdir(), `bench-${engine}-`));
  const page = engine === 'webkit' ? await openWebKit(runDir) : await openChromium(runDir);
  const memory = memorySampler(page.memoryMarker);
  const out = { phases: {}, memory: {} };
  // Phase `name`: a click on the toolbar button until it shows `label` again,
  // then the file the host wrote into the folder of the same name.
  const saveByButton = async (name, buttonId, label) => {
    await page.exec(`window.__bench.begin(arguments[0], 'buttonIdle', [arguments[1], arguments[2]]);
      document.getElementById(arguments[1]).click(); return true;`, [name, buttonId, label]);
    const result = await waitResult(page, name);
    for (let i = 0; i < 50 && !savedFile(page.savedDir(name)); i += 1) await sleep(100);
    return [result, savedFile(page.savedDir(name))];
  };
  try {
    await sleep(500);
    memory.phase('import');
    await page.drop([[corpusDir], counts.invoices, counts.dual]);
    out.phases.import = await waitResult(page, 'import');
    memory.phase('dual');
    out.phases.dual = await waitResult(page, 'dual');
    out.recognised = await page.exec('return window.__bench.recognised();');
    out.dualSheets = await page.exec('return window.__bench.sheetBytes();');

    memory.phase('pdf');
    [out.phases.pdf, out.pdfFile] = await saveByButton('pdf', 'download-button', '下载PDF');

    memory.phase('print');
    [out.phases.print, out.printFile] = await saveByButton('print', 'print-button', '一键打印');

    memory.phase('literal');
    const literalCount = Math.min(literalSheets, counts.dual);
    await page.exec(`window.__bench.literal = null;
      (${literalRoute})(arguments[0]).then((r) => { window.__bench.literal = r; }, (e) => { window.__bench.literal = { error: String(e && e.message || e) }; });
      return true;`, [literalCount]);
    const end = Date.now() + PHASE_TIMEOUT;
    while (!(out.literal = await page.exec('return window.__bench.literal;').catch(() => null)) && Date.now() < end) await sleep(500);

    memory.phase('xlsx');
    [out.phases.xlsx, out.xlsxFile] = await saveByButton('xlsx', 'export-data-button', '导出表格');

    memory.phase('quad');
    await page.exec(`window.__bench.begin('quad', 'sheetsShown', [arguments[0], true]);
      const select = document.getElementById('layout-select');
      select.value = 'quad';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`, [counts.quad]);
    out.phases.quad = await waitResult(page, 'quad');
    out.quadSheets = await page.exec('return window.__bench.sheetBytes();');
    out.notices = await page.exec('return window.__bench.errors();');
  } catch (error) {
    if (page.logs) console.error(`${engine} driver and app output (tail):\n${page.logs()}`);
    throw error;
  } finally {
    out.memory = memory.stop();
    await page.close().catch(() => {});
    rmSync(runDir, { recursive: true, force: true });
  }
  return out;
}

// ---- figures --------------------------------------------------------------------

function median(values) {
  const list = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (!list.length) return NaN;
  const mid = Math.floor(list.length / 2);
  return list.length % 2 ? list[mid] : (list[mid - 1] + list[mid]) / 2;
}

// The figures of one run, flat.
function figures(r, counts) {
  const p = r.phases;
  const literalPerSheet = r.literal && !r.literal.error ? r.literal.totalMs / r.literal.sheets : NaN;
  const literalPdf = literalPerSheet * counts.dual;
  const total = p.import.ms + p.dual.ms + p.pdf.ms;
  const mem = (...names) => Math.max(...names.map((n) => r.memory[n] || 0));
  return {
    importS: p.import.ms / 1000,
    importPer: p.import.ms / counts.invoices,
    importBlock: p.import.longestBlockMs,
    importMem: mem('start', 'import'),
    dualS: p.dual.ms / 1000,
    dualPer: p.dual.ms / counts.dual,
    dualBlock: p.dual.longestBlockMs,
    dualMem: mem('dual'),
    dualBytes: r.dualSheets.total,
    pdfS: p.pdf.ms / 1000,
    pdfPer: p.pdf.ms / counts.dual,
    pdfBlock: p.pdf.longestBlockMs,
    pdfMem: mem('pdf'),
    pdfBytes: r.pdfFile ? r.pdfFile.bytes : NaN,
    literalPer: literalPerSheet,
    literalPdfS: literalPdf / 1000,
    literalBlock: r.literal?.longestBlockMs ?? NaN,
    literalMem: mem('literal'),
    literalBytesPerSheet: r.literal && !r.literal.error ? r.literal.bytes / r.literal.sheets : NaN,
    printS: p.print.ms / 1000,
    printBlock: p.print.longestBlockMs,
    printMem: mem('print'),
    printBytes: r.printFile ? r.printFile.bytes : NaN,
    pdfGrowth: mem('pdf') - mem('dual'),
    printGrowth: mem('print') - mem('pdf'),
    xlsxS: p.xlsx.ms / 1000,
    xlsxBlock: p.xlsx.longestBlockMs,
    xlsxMem: mem('xlsx'),
    xlsxBytes: r.xlsxFile ? r.xlsxFile.bytes : NaN,
    quadS: p.quad.ms / 1000,
    quadPer: p.quad.ms / counts.quad,
    quadBlock: p.quad.longestBlockMs,
    quadMem: mem('quad'),
    quadBytes: r.quadSheets.total,
    totalS: total / 1000,
    literalTotalS: (p.import.ms + p.dual.ms + literalPdf) / 1000,
    peakMem: Math.max(...Object.values(r.memory)),
    peakMemToPdf: mem('start', 'import', 'dual', 'pdf'),
    longest: Math.max(p.import.longestBlockMs, p.dual.longestBlockMs, p.pdf.longestBlockMs, p.xlsx.longestBlockMs, p.quad.longestBlockMs),
  };
}

const s = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} s` : '—');
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '—');
const mb = (v) => (Number.isFinite(v) ? `${(v / 1048576).toFixed(1)} MB` : '—');
const kb = (v) => (Number.isFinite(v) ? `${(v / 1024).toFixed(0)} kB` : '—');
const x = (v) => (Number.isFinite(v) ? `${v.toFixed(1)}x` : '—');

function printTable(medians, counts) {
  const names = Object.keys(medians);
  const label = { webkit: 'real app (WebKitGTK)', chromium: 'Chromium' };
  const rows = [];
  const row = (what, format, key, target = '') => rows.push([what, ...names.map((n) => format(medians[n][key])), target]);
  const per = (f, unit) => (v) => (Number.isFinite(v) ? `${f(v)} ${unit}` : '—');
  row('import + recognition, wall', s, 'importS', '≤ 15 s');
  row('  per invoice', per((v) => v.toFixed(0), 'ms'), 'importPer', '≤ 150 ms');
  row('  longest block', ms, 'importBlock', '≤ 200 ms');
  row('  peak web-process RSS', mb, 'importMem');
  row(`dual sheets shown (${counts.dual}), after batch end`, s, 'dualS', '≤ 10 s');
  row('  per sheet', per((v) => v.toFixed(0), 'ms'), 'dualPer');
  row('  longest block', ms, 'dualBlock', '≤ 200 ms');
  row('  peak web-process RSS', mb, 'dualMem');
  row('  sheet bitmaps, total', mb, 'dualBytes');
  row(`merged PDF (${counts.dual} dual sheets), click → saved`, s, 'pdfS', '≤ 15 s');
  row('  per sheet', per((v) => v.toFixed(0), 'ms'), 'pdfPer');
  row('  longest block', ms, 'pdfBlock', '≤ 200 ms');
  row('  peak web-process RSS', mb, 'pdfMem');
  row('  PDF size', mb, 'pdfBytes');
  row('  PDF size per sheet', (v) => mb(v / counts.dual), 'pdfBytes', '≤ 1.4 MB');
  row('  PDF size per invoice', (v) => kb(v / counts.invoices), 'pdfBytes', '≤ 100 kB (real)');
  row('  RSS growth over the sheets shown', mb, 'pdfGrowth', '≤ 200 MB');
  row(`print (${counts.dual} dual sheets), click → handed over`, s, 'printS', '≤ 10 s');
  row('  longest block', ms, 'printBlock', '≤ 200 ms');
  row('  peak web-process RSS', mb, 'printMem');
  row('  RSS growth over the PDF phase', mb, 'printGrowth', '≤ 200 MB');
  row('  printed file (spool)', mb, 'printBytes');
  row(`literal PDF route (${Math.min(literalSheets, counts.dual)} sheets timed), per sheet`, per((v) => v.toFixed(0), 'ms'), 'literalPer');
  row(`  extrapolated to ${counts.dual} sheets`, s, 'literalPdfS');
  row('  longest single call', ms, 'literalBlock');
  row('  size per sheet', mb, 'literalBytesPerSheet');
  row('  PDF step: literal / measured', x, 'pdfRatio');
  row('spreadsheet, click → saved', s, 'xlsxS');
  row('  longest block', ms, 'xlsxBlock', '≤ 200 ms');
  row('  xlsx size', kb, 'xlsxBytes');
  row(`quad sheets shown (${counts.quad}), after switch`, s, 'quadS');
  row('  per sheet', per((v) => v.toFixed(0), 'ms'), 'quadPer');
  row('  longest block', ms, 'quadBlock', '≤ 200 ms');
  row('  peak web-process RSS', mb, 'quadMem');
  row('  sheet bitmaps, total', mb, 'quadBytes');
  row('drop → merged PDF saved (import + dual + pdf)', s, 'totalS', '≤ 45 s');
  row('  same with the literal PDF route', s, 'literalTotalS');
  row('  literal / measured', x, 'totalRatio', '≥ 5x');
  row('peak web-process RSS up to the PDF written', mb, 'peakMemToPdf', '≤ 1.5 GB');
  row('peak web-process RSS, whole run', mb, 'peakMem');
  row('longest main-thread block, any phase', ms, 'longest', '≤ 200 ms');
  const head = ['phase', ...names.map((n) => label[n] || n), 'target'];
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
  console.log(line(head));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
}

// ---- main -----------------------------------------------------------------------

// One corpus, every engine and run, then its table. `kind` is "generated"
// or "real" (copies of the shared real invoices).
async function benchCorpus(kind, work) {
  const corpusDir = join(work, kind);
  const started = Date.now();
  const scanPercent = Math.min(100, Math.max(0, Number(process.env.BENCH_SCAN_PERCENT ?? 15)));
  const corpus = kind === 'real' ? writeRealCorpus(corpusDir, invoices) : writeCorpus(corpusDir, invoices, scanPercent);
  if (!corpus) {
    console.log('corpus "real": ../shared/fixtures/real-invoices is absent, skipped');
    return;
  }
  const pdfCount = corpus.filter((c) => c.kind === 'pdf').length;
  const counts = { invoices, dual: Math.ceil(invoices / 2), quad: Math.ceil(invoices / 4) };
  const corpusBytes = corpus.reduce((sum, c) => sum + c.bytes, 0);
  if (kind === 'real') {
    console.log(`corpus "real": ${invoices} copies of the shared real invoices (one-page PDFs, fonts not embedded, seals as signature widgets), ${mb(corpusBytes)}`);
  } else {
    console.log(`corpus "generated": ${invoices} invoices (${pdfCount} one-page PDFs 610 x 394 pt with non-embedded STSong-Light and a seal widget, `
      + `${invoices - pdfCount} PNG scans 1898 x 1102; no JPEG: no encoder installed), ${mb(corpusBytes)}, made in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
  console.log(`engines: ${engines.join(', ')}; ${runs} run(s) each; literal route timed on ${literalSheets} sheet(s)\n`);

  const all = Object.fromEntries(engines.map((e) => [e, []]));
  const failures = {};
  for (let run = 1; run <= runs; run += 1) {
    for (const engine of engines) {
      let r;
      try {
        r = await oneRun(engine, corpusDir, counts);
      } catch (error) {
        failures[engine] = (failures[engine] || []).concat(`run ${run}: ${error.message}`);
        console.log(`run ${run} ${engine}: FAILED: ${error.message}`);
        continue;
      }
      const f = figures(r, counts);
      all[engine].push(f);
      console.log(`run ${run} ${engine}: recognised ${r.recognised}/${invoices}; import ${s(f.importS)}, dual ${s(f.dualS)}, pdf ${s(f.pdfS)} (${mb(f.pdfBytes)}, ${r.pdfFile ? r.pdfFile.name : 'not saved'}), `
        + `print ${s(f.printS)} (${mb(f.printBytes)}), literal ${ms(f.literalPer)}/sheet${r.literal?.error ? ` (${r.literal.error})` : ''}, xlsx ${s(f.xlsxS)} (${r.xlsxFile ? r.xlsxFile.name : 'not saved'}), quad ${s(f.quadS)}; `
        + `peak ${mb(f.peakMem)}, longest block ${ms(f.longest)}`
        + `${r.notices?.length ? `; notices: ${r.notices.join(' / ')}` : ''}`);
    }
  }

  const medians = {};
  for (const engine of engines) {
    const list = all[engine];
    if (!list.length) continue;
    medians[engine] = Object.fromEntries(Object.keys(list[0]).map((key) => [key, median(list.map((f) => f[key]))]));
    const m = medians[engine];
    m.pdfRatio = m.literalPdfS / m.pdfS;
    m.totalRatio = m.literalTotalS / m.totalS;
  }
  for (const [engine, list] of Object.entries(failures)) console.log(`\n${engine}: ${list.length} of ${runs} run(s) failed:\n  ${list.join('\n  ')}`);
  if (!Object.keys(medians).length) {
    process.exitCode = 1;
    return;
  }
  console.log(`\ncorpus "${kind}": median of ${runs} run(s), ${invoices} invoices → ${counts.dual} dual / ${counts.quad} quad sheets (block = longest gap between 16 ms timer ticks in the page)\n`);
  printTable(medians, counts);
  console.log('');
}

const work = mkdtempSync(join(tmpdir(), 'bench-pipeline-'));
const kinds = (process.env.BENCH_CORPUS || 'generated,real').split(',').map((k) => k.trim()).filter(Boolean);
try {
  for (const kind of kinds) await benchCorpus(kind, work);
} finally {
  if (chromiumHarness) await chromiumHarness.closeHarness();
  rmSync(work, { recursive: true, force: true });
}
