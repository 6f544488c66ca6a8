// Hostile files in the real app: one folder holding an OFD zip bomb, entity
// expansion, a glyph repeat of 1e300, a hundred pages, a template named 2000
// times, a page box of 1e300 mm and a date of 80 000 spaces, a PDF printing a
// label 4000 times in one run and one printing its totals without ¥, images
// the host cannot read (a bad checksum, cut off, a JPEG named .png); PDFs
// with a page of 8100 inches a side, a content stream and an embedded file
// each inflating to a gigabyte, an image claiming ten billion pixels and
// 5000 pages; a PNG of 23 000 px a side, 256 MB of zeros named .pdf, a file
// of 3 GiB and a bundle whose entries inflate to zeros; beside good
// invoices (and the shared real ones, where the checkout has them). Each
// file ends as a failure of its own row or as the right invoice, none holds
// the page's thread or the batch for long, and neither the web process nor
// the host grows much; the good invoices import as always.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { crc32 } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { hostileOfds } = await import(join(sourceDir, 'frontend/tests/support/hostile-ofd.mjs'));
const { ofdInvoice } = await import(join(sourceDir, 'frontend/tests/support/ofd-fixtures.mjs'));
const { payloadOf, qrInvoicePng, textInvoicePdf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { residentByKind } = await import(join(sourceDir, 'bench/processes.mjs'));
const { hostilePdfs, pngClaiming, scannedPdf } = await import(join(sourceDir, 'frontend/tests/support/hostile-pdf.mjs'));
const { craftZip } = await import(join(sourceDir, 'frontend/tests/support/zip-craft.mjs'));
const realFolder = join(sourceDir, '..', 'shared', 'fixtures', 'real-invoices');

// A hostile file must end within 2 s and 300 MB (the host: 200 MB). Wall time on a shared
// machine says little, so the test checks what the file costs the web
// process in CPU (all its threads, the workers among them) with a margin of
// two, the longest hold of the page's thread with a wider one, and the wall
// time only against a hang; memory is the web process's growth while the
// file is read (a warm PDF route alone keeps it well above 300 MB).
const CPU_SECONDS = 4;
const BLOCK_MS = 5000;
const HANG_MS = 60000;
const GROWTH_BYTES = 300 * 1024 * 1024;
const HOST_GROWTH_BYTES = 200 * 1024 * 1024;
// The page's process keeps within its budget (MEMORY_BUDGET_BYTES of
// image-workers.js) whatever it is given.
const BUDGET_BYTES = 1024 * 1024 * 1024;
const MB = 1024 * 1024;

let app;
const dir = mkdtempSync(join(tmpdir(), 'hostile-e2e-'));

before(async () => {
  app = await launchApp();
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

// What each file must end as: an error line, or the invoice number with the
// row's source line (OFD) or source tag (PDF read from its text). Names sort
// in the order the folder is imported.
function writeFixtures() {
  const expected = [];
  const put = (name, bytes, outcome) => {
    writeFileSync(join(dir, name), bytes);
    expected.push({ name, ...outcome });
  };
  put('00-good.ofd', ofdInvoice({ fields: { number: '22220001' } }).bytes, { number: '220001', source: '识别自OFD发票数据' });
  hostileOfds().forEach((fixture, index) => {
    const name = `${String(index + 1).padStart(2, '0')}-${fixture.name}`;
    put(name, fixture.bytes, fixture.error
      ? { error: fixture.error }
      : { number: fixture.number.slice(-6), source: fixture.source });
  });
  // A label printed 4000 times in one 36 KB run, on an invoice whose QR code
  // gives it.
  const flood = '名称:某某公司 '.repeat(4000);
  // The first PDF starts the PDF machinery (workers, the drawing check): a
  // good one takes that on.
  put('20-good.pdf', Buffer.from(textInvoicePdf({
    qr: payloadOf({ number: '22220020', code: '031001900111', amount: '1000.00' }),
    fields: { number: '22220020' },
  }), 'base64'), { number: '220020', tag: null });
  put('21-label-flood.pdf', Buffer.from(textInvoicePdf({
    qr: payloadOf({ number: '22220021', code: '031001900111', amount: '1000.00' }),
    fields: { number: '22220021' },
    extraRuns: [[flood, 60, 80, 3]],
  }), 'base64'), { number: '220021', tag: null });
  // Totals printed without ¥ and no QR code: the text alone gives the
  // invoice; its 价税合计 leads the amount cell, the pre-tax sum under it.
  put('22-sums-without-yuan.pdf', Buffer.from(textInvoicePdf({
    fields: { number: '22220022', net: '1,234.00', tax: '60.42', total: '1,294.42' },
    yuanSigns: false,
  }), 'base64'), { number: '220022', amount: '1,294.42元', tag: '文本' });
  // Images the host cannot read, which the page shows as the engine draws
  // them: a PNG with a broken chunk checksum and one cut off in its last
  // rows (WebKit draws either blank: a row left unrecognised, which says the
  // file is damaged), a JPEG named
  // .png (read).
  const png = (number) => Buffer.from(qrInvoicePng(payloadOf({ number, code: '031001900111', amount: '1000.00' }), { width: 700, height: 440 }), 'base64');
  const badChecksum = png('22220023');
  const idat = badChecksum.indexOf('IDAT') - 4;
  badChecksum[idat + 8 + badChecksum.readUInt32BE(idat)] ^= 0x5a;
  put('23-bad-checksum.png', badChecksum, { status: '未识别', why: /图片文件已损坏或不完整/ });
  const whole = png('22220024');
  put('24-truncated.png', whole.subarray(0, whole.length - 40), { status: '未识别', why: /图片文件已损坏或不完整/ });
  put('25-jpeg-named.png', execFileSync('convert', ['png:-', '-quality', '95', 'jpeg:-'], { input: png('22220025') }), { number: '220025' });
  hostilePdfs().forEach((fixture, index) => {
    put(`${30 + index}-${fixture.name}`, fixture.bytes, fixture.error ? { error: fixture.error } : { warn: fixture.warn });
  });
  put('40-huge.png', pngClaiming(23000, 23000), { error: '图片尺寸过大（23000 × 23000 像素）' });
  // Sparse: long on no disk, written in no time.
  const sparse = (name, bytes, outcome) => {
    put(name, Buffer.alloc(0), outcome);
    truncateSync(join(dir, name), bytes);
  };
  sparse('41-zeros.pdf', 256 * MB, { error: '不是PDF文件：文件开头没有PDF文件头' });
  sparse('42-three-gib.pdf', 3 * 1024 * MB, { error: '文件过大（256 MB）：发票文件通常小于 10 MB' });
  // A bundle whose entries inflate to zeros under invoices' names: each
  // entry is its own row.
  const zeros = new Uint8Array(48 * MB);
  const zeroCrc = crc32(zeros);
  const entries = ['43-zero-a.pdf', '43-zero-b.pdf', '43-zero-c.pdf'];
  writeFileSync(join(dir, '43-zeros.zip'), craftZip(entries.map((name) => ({ name, data: zeros, crc: zeroCrc }))));
  expected.push({ name: '43-zeros.zip', rows: entries.map((name) => ({ name, error: '不是PDF文件：文件开头没有PDF文件头' })) });
  // The real invoices, where the checkout has them.
  if (existsSync(join(realFolder, 'qr-payloads.json'))) {
    const payloads = JSON.parse(readFileSync(join(realFolder, 'qr-payloads.json'), 'utf8'));
    Object.keys(payloads).sort().slice(0, 4).forEach((original, index) => {
      const name = `5${index}-good-real.pdf`;
      copyFileSync(join(realFolder, original), join(dir, name));
      expected.push({ name, number: String(payloads[original]).split(',')[3].slice(-6), real: true });
    });
  }
  return expected;
}

// The rows one dropped file gives: its own, or a bundle's entries'.
const rowsOf = (file) => file.rows || [file];

const webResident = () => residentByKind({ web: (cmd) => cmd.includes('WebKitWebProcess') }).web;
const hostResident = () => residentByKind({ host: (cmd) => /(^|\/)invoice-print\0/.test(cmd) }).host;

// CPU seconds the web processes under this test have used (all their
// threads, the workers among them): what a file costs, whatever else the
// machine is doing.
function webCpuSeconds() {
  let ticks = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      if (!descendsFromUs(pid)) continue;
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)\s+/, '').split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone meanwhile.
    }
  }
  return ticks / 100;
}

function descendsFromUs(pid) {
  let current = String(pid);
  for (let depth = 0; depth < 12 && current !== '0' && current !== '1'; depth += 1) {
    if (current === String(process.pid)) return true;
    current = /\)\s+\S+\s+(\d+)/.exec(readFileSync(`/proc/${current}/stat`, 'utf8'))?.[1] || '0';
  }
  return false;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits (up to 30 s) until the web process is at rest: over one second its
// resident size moves less than 8 MB and it uses under 0.05 s of CPU. The
// page readies its PDF route while the list is idle (after the start, after
// a clear) and reads unrecognised rows by OCR after a batch; a file measured
// meanwhile would be charged with that work.
async function settle() {
  const end = Date.now() + 30000;
  let last = { rss: webResident(), cpu: webCpuSeconds() };
  while (Date.now() < end) {
    await sleep(1000);
    const now = { rss: webResident(), cpu: webCpuSeconds() };
    if (Math.abs(now.rss - last.rss) < 8 * MB && now.cpu - last.cpu < 0.05) return;
    last = now;
  }
}

// The largest resident sizes of the web process and of the host while `run`
// runs, sampled every 50 ms from outside (a held page thread cannot hold the
// sampling).
async function peakWhile(run) {
  let peak = webResident();
  let hostPeak = hostResident();
  const sampler = setInterval(() => {
    peak = Math.max(peak, webResident());
    hostPeak = Math.max(hostPeak, hostResident());
  }, 50);
  try {
    const value = await run();
    return { value, peak: Math.max(peak, webResident()), hostPeak: Math.max(hostPeak, hostResident()) };
  } finally {
    clearInterval(sampler);
  }
}

const rowsScript = `return [...document.querySelectorAll('#queue .queue-item')].map((row) => ({
    name: row.querySelector('.queue-cell.name').textContent,
    status: row.querySelector('.queue-cell.status .status-text').textContent,
    why: row.querySelector('.queue-cell.status .status-text').getAttribute('title'),
    number: row.querySelector('.queue-cell.number').textContent,
    amount: row.querySelector('.queue-cell.amount .amount-main')?.textContent ?? '',
    source: row.querySelector('.source-line')?.textContent ?? null,
    tag: row.querySelector('.source-tag')?.textContent ?? null,
    warn: row.querySelector('.warn-line')?.textContent ?? null,
    error: row.querySelector('.error-line')?.textContent ?? null }));`;

function assertOutcome(row, file) {
  assert.ok(row, `${file.name}: no row`);
  if (file.error) {
    const error = row.error?.replace(/^预览失败：/, '') ?? null;
    if (file.error instanceof RegExp) assert.match(error ?? '', file.error, file.name);
    else assert.equal(error, file.error, file.name);
    return;
  }
  assert.equal(row.error, null, file.name);
  if (file.warn) {
    assert.match(row.warn ?? '', new RegExp(file.warn), file.name);
    return;
  }
  if (file.status) {
    assert.equal(row.status, file.status, file.name);
    if (file.why) assert.match(row.why ?? '', file.why, file.name);
    return;
  }
  assert.equal(row.number, file.number, file.name);
  if ('source' in file) assert.equal(row.source, file.source, file.name);
  if ('tag' in file) assert.equal(row.tag, file.tag, file.name);
  if (file.amount) assert.equal(row.amount, file.amount, file.name);
}

// The longest time the page's thread is held, from a timer that should tick
// every 16 ms.
const installBlockProbe = `
  const probe = { longest: 0 };
  window.__hostile = probe;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    probe.longest = Math.max(probe.longest, now - last);
    last = now;
    setTimeout(tick, 16);
  };
  setTimeout(tick, 16);
  return true;`;

const figures = [];

test('each hostile file alone: its row fails with the cause or shows the invoice, within the bounds', async () => {
  const expected = writeFixtures();
  await app.waitFor("return document.getElementById('queue') !== null");
  await app.execute(installBlockProbe);
  for (const file of expected) {
    await settle();
    await app.execute('window.__hostile.longest = 0; return true;');
    const started = Date.now();
    const baseline = webResident();
    const hostBaseline = hostResident();
    const cpuBefore = webCpuSeconds();
    const names = rowsOf(file).map((row) => row.name);
    const { peak, hostPeak } = await peakWhile(async () => {
      await app.execute('window.__ovShellDrop(10, 10, arguments[0]); return true;', [[join(dir, file.name)]]);
      await app.waitFor(`const names = ${JSON.stringify(names)};
        const rows = [...document.querySelectorAll('#queue .queue-item')];
        return names.every((name) => rows.some((row) => row.querySelector('.queue-cell.name').textContent === name
          && row.querySelector('.queue-cell.status .status-text').textContent !== '处理中'));`, { timeout: 120000, interval: 20 });
    });
    const ms = Date.now() - started;
    const cpu = webCpuSeconds() - cpuBefore;
    const longest = await app.execute('return window.__hostile.longest;');
    figures.push({
      name: file.name, hostile: !/-good[.-]/.test(file.name), ms, cpu, longest: Math.round(longest), baseMb: Math.round(baseline / MB), peakMb: Math.round(peak / MB),
      hostBaseMb: Math.round(hostBaseline / MB), hostPeakMb: Math.round(hostPeak / MB),
    });
    const rows = await app.execute(rowsScript);
    for (const expected of rowsOf(file)) assertOutcome(rows.find((row) => row.name === expected.name), expected);
  }
  for (const f of figures) {
    console.log(`# ${f.name}: ${f.ms} ms, ${f.cpu.toFixed(2)} s of the web process's CPU, page thread held at most ${f.longest} ms, `
      + `web process ${f.baseMb} -> at most ${f.peakMb} MB, host ${f.hostBaseMb} -> at most ${f.hostPeakMb} MB`);
  }
  for (const f of figures.filter((figure) => figure.hostile)) {
    assert.ok(f.cpu < CPU_SECONDS, `${f.name} cost ${f.cpu} s of CPU`);
    assert.ok(f.longest < BLOCK_MS, `${f.name} held the page's thread ${f.longest} ms`);
    assert.ok(f.ms < HANG_MS, `${f.name} took ${f.ms} ms`);
    assert.ok((f.peakMb - f.baseMb) * MB < GROWTH_BYTES, `${f.name}: the web process grew from ${f.baseMb} to ${f.peakMb} MB`);
    assert.ok((f.hostPeakMb - f.hostBaseMb) * MB < HOST_GROWTH_BYTES, `${f.name}: the host grew from ${f.hostBaseMb} to ${f.hostPeakMb} MB`);
  }
});

test('all of them in one batch: every row ends as alone, the good invoices import', async () => {
  const expected = writeFixtures();
  await app.execute("document.getElementById('clear-button')?.click(); return true;");
  await app.execute('window.__hostile.longest = 0; return true;');
  const started = Date.now();
  const baseline = webResident();
  const cpuBefore = webCpuSeconds();
  const { peak } = await peakWhile(async () => {
    await app.execute('window.__ovShellDrop(10, 10, arguments[0]); return true;', [[dir]]);
    await app.waitFor(`const rows = [...document.querySelectorAll('#queue .queue-item')];
      return rows.length === ${expected.flatMap(rowsOf).length} && rows.every((row) => row.querySelector('.queue-cell.status .status-text').textContent !== '处理中');`,
    { timeout: 180000 });
  });
  const cpu = webCpuSeconds() - cpuBefore;
  const longest = await app.execute('return window.__hostile.longest;');
  console.log(`# batch of ${expected.length}: ${Date.now() - started} ms, ${cpu.toFixed(2)} s of the web process's CPU, `
    + `page thread held at most ${Math.round(longest)} ms, web process ${Math.round(baseline / MB)} -> at most ${Math.round(peak / MB)} MB`);
  const rows = await app.execute(rowsScript);
  for (const file of expected.flatMap(rowsOf)) assertOutcome(rows.find((row) => row.name === file.name), file);
  if (!expected.some((file) => file.real)) console.log('# ../shared/fixtures/real-invoices is not in this checkout: generated invoices only');
  assert.ok(longest < BLOCK_MS, `the page's thread was held ${Math.round(longest)} ms`);
  // The batch starts the image workers an idle list has ended, so its
  // growth counts their heaps: what it must keep is the budget.
  assert.ok(peak < BUDGET_BYTES, `the web process grew from ${Math.round(baseline / MB)} to ${Math.round(peak / MB)} MB`);
});

// The page's process keeps within its budget for an honest file as large as
// the size limit allows: a scan of 60 pages at 300 dpi, about 200 MB, of a real invoice where the
// checkout has them (else a generated one), its noise as a scanner's.
test('a scan of 200 MB imports within the budget: the first 50 pages, the invoice read', async () => {
  const real = existsSync(join(realFolder, 'qr-payloads.json'))
    ? Object.entries(JSON.parse(readFileSync(join(realFolder, 'qr-payloads.json'), 'utf8'))).sort()[0] : null;
  const invoice = join(dir, 'invoice.pdf');
  let number = '22220060';
  if (real) {
    copyFileSync(join(realFolder, real[0]), invoice);
    number = real[1].split(',')[3];
  } else {
    writeFileSync(invoice, Buffer.from(textInvoicePdf({ qr: payloadOf({ number, code: '031001900111', amount: '1000.00' }), fields: { number } }), 'base64'));
  }
  execFileSync('pdftoppm', ['-r', '300', '-singlefile', '-png', invoice, join(dir, 'scan')]);
  // A scanner's noise, at the quality that brings 60 pages to about 200 MB.
  let jpeg = null;
  for (let quality = 97; quality >= 80 && !(jpeg && jpeg.length * 60 <= 210 * MB); quality -= 1) {
    jpeg = execFileSync('convert', [join(dir, 'scan.png'), '-seed', '1', '-attenuate', '0.5', '+noise', 'Gaussian', '-quality', String(quality), 'jpeg:-'], { maxBuffer: 64 * MB });
  }
  const [width, height] = execFileSync('identify', ['-format', '%w %h', join(dir, 'scan.png')], { encoding: 'utf8' }).split(' ').map(Number);
  const pdf = scannedPdf(jpeg, { width, height, dpi: 300, pages: 60 });
  const name = 'scan-200mb.pdf';
  writeFileSync(join(dir, name), pdf);
  console.log(`# ${name}: ${Math.round(pdf.length / MB)} MB, 60 pages of ${width} × ${height} px (${real ? 'a real invoice' : 'a generated invoice'})`);

  // A fresh app: what the file costs, not what the hostile files left.
  await app.close();
  app = await launchApp();
  await app.waitFor("return document.getElementById('queue') !== null");
  await settle();
  const started = Date.now();
  const baseline = webResident();
  const hostBaseline = hostResident();
  const { peak, hostPeak } = await peakWhile(async () => {
    await app.execute('window.__ovShellDrop(10, 10, arguments[0]); return true;', [[join(dir, name)]]);
    await app.waitFor(`return [...document.querySelectorAll('#queue .queue-item')].some((row) =>
      row.querySelector('.queue-cell.name').textContent === ${JSON.stringify(name)}
      && row.querySelector('.queue-cell.status .status-text').textContent !== '处理中');`, { timeout: 300000, interval: 50 });
  });
  console.log(`# ${name}: ${Date.now() - started} ms, web process ${Math.round(baseline / MB)} -> at most ${Math.round(peak / MB)} MB, `
    + `host ${Math.round(hostBaseline / MB)} -> at most ${Math.round(hostPeak / MB)} MB`);
  const row = (await app.execute(rowsScript)).find((r) => r.name === name);
  assertOutcome(row, { name, number: number.slice(-6), warn: null });
  assert.match(row.warn ?? '', /页数过多，只取前 50 页/);
  assert.ok(peak < BUDGET_BYTES, `the web process reached ${Math.round(peak / MB)} MB`);
});
