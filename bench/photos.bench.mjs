// Photos and scans in the real app, one at a time: for each picture of the
// photo corpus (bench/photos.mjs: 12-Mpx phone photos of invoices on a desk,
// dim and upside-down ones, 300 dpi scans turned or not, a chat copy, and
// copies whose QR code is painted over, made from the project's generated
// invoices and, when present, ../shared/fixtures/real-invoices), the
// workspace is cleared, the picture dropped 2 s later (BENCH_PHOTO_PAUSE, in
// ms; 300 shows a drop that meets the workers starting again), and timed:
//   import       drop → the row is done (decoded, straightened, QR code
//                searched, page image made, OCR where it came to that)
//   straighten   the host's StraightenInvoiceImage call, as the page saw it
//   ocr          the host's ReadInvoicePageText call (painted-over codes)
//   block        the longest main-thread block during the import (the
//                longest gap between 16 ms timer ticks in the page)
// and what the row was read as. A measurement: nothing is asserted.
//
//   node bench/photos.bench.mjs [invoices=4] [runs=1]
//   ($OV_APP_BINARY, by default build-tests/invoice-print; scripts/bench.sh
//   builds an optimised one and runs this after the pipeline benchmark)

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { invoiceFields, invoicePdf, payloadFor, realInvoiceFolder } from './corpus.mjs';
import { makePhotoSet, removeRasters } from './photos.mjs';

const invoices = Math.max(1, Number(process.argv[2]) || 4);
const runs = Math.max(1, Number(process.argv[3]) || 1);
const VARIANTS = ['photo', 'photo-dim', 'photo-upside', 'photo-covered', 'scan', 'scan-turn90', 'scan-covered', 'chat'];

const work = mkdtempSync(join(tmpdir(), 'ov-photo-bench-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// BENCH_PHOTO_PAUSE (ms): how long after the clear each picture is dropped.
const PAUSE_AFTER_CLEAR_MS = Number(process.env.BENCH_PHOTO_PAUSE) || 2000;

function sources() {
  const list = [];
  const real = realInvoiceFolder();
  if (real) {
    const payloads = JSON.parse(readFileSync(join(real, 'qr-payloads.json'), 'utf8'));
    for (const name of Object.keys(payloads).sort().slice(0, Math.ceil(invoices / 2))) list.push({ path: join(real, name), payload: payloads[name] });
  }
  for (let index = 0; list.length < invoices; index += 1) {
    const fields = invoiceFields(index);
    const path = join(work, `生成${index}.pdf`);
    writeFileSync(path, invoicePdf(index, fields));
    list.push({ path, payload: payloadFor(fields) });
  }
  return list;
}

const PROBE = `(() => {
  if (window.__photoBench) return;
  const bench = { longest: 0, last: performance.now() };
  window.__photoBench = bench;
  const tick = () => {
    const now = performance.now();
    bench.longest = Math.max(bench.longest, now - bench.last);
    bench.last = now;
    setTimeout(tick, 16);
  };
  setTimeout(tick, 16);
})(); return true;`;

const DONE = `const entries = window.__ovTestHooks.invoiceEntries();
  return entries.length === 1 && entries[0].status !== 'pending' && entries[0].status !== 'recognizing'
    && document.getElementById('upload-sub').textContent.startsWith('已上传1/1') ? JSON.stringify(entries[0]) : false;`;

async function main() {
  console.log(`photo corpus: ${invoices} invoices x ${VARIANTS.length} pictures, ${runs} run(s); making the pictures…`);
  const dir = join(work, 'pictures');
  const photos = [];
  for (const [i, source] of sources().entries()) {
    for (const photo of await makePhotoSet(source.path, dir, { variants: VARIANTS, photoLongEdge: 4000, prefix: `${i}-` })) photos.push({ ...photo, payload: source.payload });
  }
  removeRasters(dir);
  const { launchApp } = await import('../tests/e2e/harness.mjs');
  const home = join(work, 'home');
  mkdirSync(home, { recursive: true });
  const app = await launchApp({ cwd: work, env: { HOME: home } });
  const rows = [];
  try {
    await app.execute(PROBE);
    for (let run = 0; run < runs; run += 1) {
      for (const photo of photos) {
        await app.execute("document.getElementById('clear-button').click(); performance.clearMeasures(); return true;");
        // A clear ends the workers and readies a fresh one a moment later:
        // a picture dropped meanwhile waits for a worker to start and compile
        // its modules, which is the pause's figure, not the picture's.
        await sleep(PAUSE_AFTER_CLEAR_MS);
        const started = Date.now();
        await app.execute('window.__photoBench.longest = 0; window.__photoBench.last = performance.now(); window.__ovShellDrop(0, 0, arguments[0]); return true;', [[photo.path]]);
        const entry = JSON.parse(await app.waitFor(DONE, { timeout: 300000, interval: 20 }));
        const importMs = Date.now() - started;
        const timings = await app.execute(`const m = (name) => { const e = performance.getEntriesByName(name); return e.length ? e[e.length - 1].duration : null; };
          return { straighten: m('照片矫正'), ocr: m('文字识别'), block: window.__photoBench.longest };`);
        const [, , , number] = photo.payload.split(',');
        rows.push({ name: photo.name, variant: photo.variant, importMs, ...timings, source: entry.source || '-', right: entry.number === number, straightened: !!entry.paper });
      }
    }
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
  const fmt = (v) => (v == null ? '-' : `${Math.round(v)}`);
  console.log('\npicture'.padEnd(48), 'import ms', 'straighten ms', 'ocr ms', 'block ms', 'read by', 'right', 'straightened');
  for (const r of rows) {
    console.log(basename(r.name).padEnd(48), fmt(r.importMs).padStart(9), fmt(r.straighten).padStart(13), fmt(r.ocr).padStart(6), fmt(r.block).padStart(8), r.source.padStart(7), String(r.right).padStart(5), String(r.straightened).padStart(12));
  }
  const median = (values) => {
    const v = values.filter((x) => x != null).sort((a, b) => a - b);
    return v.length ? v[Math.floor(v.length / 2)] : null;
  };
  for (const variant of VARIANTS) {
    const of = rows.filter((r) => r.variant === variant);
    console.log(`median ${variant}`.padEnd(48), fmt(median(of.map((r) => r.importMs))).padStart(9), fmt(median(of.map((r) => r.straighten))).padStart(13), fmt(median(of.map((r) => r.ocr))).padStart(6), fmt(Math.max(...of.map((r) => r.block))).padStart(8), '', `${of.filter((r) => r.right).length}/${of.length}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
