// Big batches in the real app: one slow file (a PDF of forty pages, each a
// picture to decode) does not hold the rows behind it, and a batch of thirty hostile and awkward
// files (frontend/tests/support/hostile-batch.mjs) ends, three runs in a row,
// with every row settled and the page answering: the end of a batch does not
// wait for a bitmap of each of its hundreds of sheets. The
// app is ended should it pass 3 GB, so a regression cannot take the machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { qrInvoicePdf, qrInvoicePng, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { manyPagesPdf, slowPdf, writeHostileBatch } = await import(join(sourceDir, 'frontend/tests/support/hostile-batch.mjs'));
const { hostileOfds } = await import(join(sourceDir, 'frontend/tests/support/hostile-ofd.mjs'));

// The longest the page's thread may be held (the hostile-files test's bound),
// and a hang.
const BLOCK_MS = 5000;
const HANG_MS = 300000;
const MEMORY_CAP = 3 * 1024 ** 3;

const work = mkdtempSync(join(tmpdir(), 'ov-batch-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const goodPdf = async (number) => Buffer.from(await qrInvoicePdf(payloadOf({ number })), 'base64');
const goodPng = async (number) => Buffer.from(qrInvoicePng(payloadOf({ number }), { width: 700, height: 440 }), 'base64');
let app;
let watchdog;
let overCap = false;

function resident(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  } catch {
    return 0;
  }
}

before(async () => {
  app = await launchApp({ cwd: work });
  watchdog = setInterval(() => {
    const pids = [app.appPid(), app.webProcessPid()].filter(Boolean);
    if (pids.reduce((sum, pid) => sum + resident(pid), 0) <= MEMORY_CAP) return;
    overCap = true;
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    }
  }, 250);
});

after(async () => {
  clearInterval(watchdog);
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const rowsScript = `return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
  row.querySelector('.queue-cell.name').textContent, row.querySelector('.queue-cell.status .status-text').textContent]);`;

// Counts in the page the longest gap between ticks of a 50 ms timer: how
// long its thread was held.
const startBlockProbe = `window.__blockProbe = { last: performance.now(), longest: 0 };
  window.__blockProbe.timer = setInterval(() => {
    const now = performance.now();
    window.__blockProbe.longest = Math.max(window.__blockProbe.longest, now - window.__blockProbe.last);
    window.__blockProbe.last = now;
  }, 50);
  return true;`;
const readBlockProbe = `clearInterval(window.__blockProbe.timer);
  return Math.max(window.__blockProbe.longest, performance.now() - window.__blockProbe.last);`;

// The sheets the preview lists, and how many of them have their bitmap
// (shown, or waiting in data-src to be handed to the image).
const sheetsScript = `const imgs = [...document.querySelectorAll('#page-list img')];
  return { sheets: imgs.length, drawn: imgs.filter((img) => img.getAttribute('src') || img.dataset.src).length };`;

async function clearList() {
  await app.execute("document.getElementById('clear-button').click(); return true;");
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 0");
}

test('one slow file does not hold the batch: the rows behind it finish first', async () => {
  const dir = join(work, 'slow');
  mkdirSync(dir);
  const jpeg = execFileSync('convert', ['-size', '4000x4000', 'gradient:#fff-#8ab', '-quality', '85', 'jpg:-']);
  writeFileSync(join(dir, '00-slow.pdf'), slowPdf(40, jpeg));
  for (let n = 1; n <= 6; n += 1) writeFileSync(join(dir, `${n}-good.pdf`), await goodPdf(`5500000${n}`));
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
  const settledBeforeSlow = await app.waitFor(`const rows = ${rowsScript.replace(/^return /, '')};
    if (rows.length !== 7) return null;
    const slow = rows.find(([name]) => name === '00-slow.pdf');
    const others = rows.filter((row) => row !== slow);
    if (slow[1] !== '处理中') return 'slow first';
    return others.every(([, status]) => status !== '处理中') ? 'others first' : null;`, { timeout: HANG_MS, interval: 50 });
  assert.equal(settledBeforeSlow, 'others first');
  await app.waitFor("return document.getElementById('upload-sub').textContent === '已上传7/7个文件'", { timeout: HANG_MS });
  const rows = await app.execute(rowsScript);
  assert.deepEqual(rows.filter(([, status]) => status === '正常').length, 6, JSON.stringify(rows));
  await clearList();
});

test('thirty hostile and awkward files, three runs in a row: every row settles and the page goes on answering', async () => {
  const dir = join(work, 'hostile');
  const names = await writeHostileBatch(dir, { goodPdf, goodPng, hostileOfds: hostileOfds(), pages: 1000 });
  assert.equal(names.length, 30);
  for (let run = 1; run <= 3; run += 1) {
    await app.execute(startBlockProbe);
    const dropped = Date.now();
    await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
    // Every row settled (OCR of the pictures no code was read on included).
    await app.waitFor(`const rows = ${rowsScript.replace(/^return /, '')};
      return rows.length > 0 && rows.every(([, status]) => status !== '处理中');`, { timeout: HANG_MS, interval: 50 });
    const settled = Date.now();
    // The batch then ends (its line, the outputs offered) and the page answers.
    await app.waitFor(`return document.getElementById('upload-sub').textContent.startsWith('已上传')
      && !document.getElementById('print-button').disabled`, { timeout: HANG_MS, interval: 50 });
    const ended = Date.now();
    const longest = await app.execute(readBlockProbe);
    const rows = await app.execute(rowsScript);
    console.log(`# run ${run}: ${rows.length} rows settled ${((settled - dropped) / 1000).toFixed(1)} s after the drop, `
      + `the batch ended ${((ended - settled) / 1000).toFixed(1)} s later; the page's thread was held at most ${Math.round(longest)} ms`);
    assert.equal(overCap, false, 'the app stayed under 3 GB');
    assert.ok(longest <= BLOCK_MS, `run ${run}: the page's thread was held ${Math.round(longest)} ms`);
    // Every file has its row: the duplicate names one each, the entry and
    // file names that are not UTF-8 readable.
    const shown = rows.map(([name]) => name);
    for (const name of ['same.pdf', 'same (2).pdf', '发票.pdf', '10-发票.pdf', '11-caf\\xE9.pdf', '13-damaged.zip', '08-many-pages.pdf'])
      assert.ok(shown.includes(name), `run ${run}: no row ${name}: ${JSON.stringify(shown)}`);
    await clearList();
    // The next run starts from an idle list, as a user's next drop would.
    await sleep(500);
  }
});

test('with the image workers gone, as when one dies, a batch of a hundred sheets ends without drawing every sheet first', async () => {
  const dir = join(work, 'page-thread');
  mkdirSync(dir);
  // Twenty files of ten pages: five sheets each, in the default two a sheet.
  // Each its own bytes (a comment after the end), or they would be one file.
  const long = manyPagesPdf(10);
  for (let n = 10; n < 30; n += 1) writeFileSync(join(dir, `${n}-long.pdf`), Buffer.concat([long, Buffer.from(`% ${n}\n`)]));
  await app.execute('window.__ovTestHooks.loseImageWorkers(); return true;');
  await app.execute(startBlockProbe);
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
  // Seen in the same turn of the page as the line that ends the batch.
  const atEnd = await app.waitFor(`if (document.getElementById('upload-sub').textContent !== '已上传20/20个文件') return null;
    ${sheetsScript}`, { timeout: HANG_MS, interval: 50 });
  const longest = await app.execute(readBlockProbe);
  console.log(`# on the page's thread: ${atEnd.drawn} of ${atEnd.sheets} sheets drawn when the batch ended; thread held at most ${Math.round(longest)} ms`);
  assert.equal(atEnd.sheets, 100, 'one sheet for two pages');
  assert.ok(atEnd.drawn < atEnd.sheets, 'the batch ended before every sheet was drawn');
  assert.ok(longest <= BLOCK_MS, `the page's thread was held ${Math.round(longest)} ms`);
  // The rest are drawn after, the page answering meanwhile.
  await app.waitFor(`const s = (() => { ${sheetsScript} })(); return s.drawn === s.sheets;`, { timeout: HANG_MS });
  await clearList();
});
