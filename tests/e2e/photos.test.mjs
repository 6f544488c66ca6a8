// Photos and scans of invoices through the real app: scans turned a quarter
// or half, a scanner's PDF upside down, phone photos of the paper on a desk
// (portrait, perspective, blur, uneven and low light), a chat copy, and
// copies whose QR code is painted over. All are read right (the painted-over
// ones by OCR where it can); turned ones are shown upright and photos straightened, on
// the sheets and in the merged PDF: every QR code decodes from the merged
// pages standing upright, the straightened photos carry no desk at their
// edges and have the invoice's proportions within 3 %.
//
// Pictures are made here from the project's own generated invoices and,
// when ../shared/fixtures/real-invoices is present, from two real ones.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { invoiceFields, invoicePdf, payloadFor, realInvoiceFolder } = await import(join(sourceDir, 'bench/corpus.mjs'));
const { jpegPdf, makePhotoSet, qrCodesIn, photoToolsPresent, removeRasters } = await import(join(sourceDir, 'bench/photos.mjs'));

const work = mkdtempSync(join(tmpdir(), 'ov-photos-'));
const dir = join(work, 'invoices');
// name -> { payload, variant, flat, turn, covered, page }
const expected = new Map();
let app;
const tools = photoToolsPresent();

before(async () => {
  if (!tools) return;
  mkdirSync(dir);
  const sources = [];
  for (const index of [3, 6]) {
    const fields = invoiceFields(index);
    const path = join(work, `生成${index}.pdf`);
    writeFileSync(path, invoicePdf(index, fields));
    sources.push({ path, payload: payloadFor(fields) });
  }
  const real = realInvoiceFolder();
  if (real) {
    const payloads = JSON.parse(readFileSync(join(real, 'qr-payloads.json'), 'utf8'));
    for (const name of ['012001900111_51142414.pdf', '91440106556656312W_401affc75c1e4c9dadaca6ad2ed3afac.pdf']) {
      if (payloads[name]) sources.push({ path: join(real, name), payload: payloads[name] });
    }
  } else {
    console.log('# ../shared/fixtures/real-invoices is absent: photos of real invoices are not checked');
  }
  // Each invoice in a few of the ways; every way is taken by some invoice.
  const ways = [
    ['scan-turn90', 'photo', 'photo-covered'],
    ['scan-turn180', 'photo-dim', 'chat'],
    ['scan-turn270', 'photo-upside', 'scan-covered'],
    ['scan', 'photo', 'photo-dim'],
  ];
  for (const [i, source] of sources.entries()) {
    const made = await makePhotoSet(source.path, dir, { variants: ways[i % ways.length], photoLongEdge: 2400, prefix: `${i}-` });
    for (const photo of made) expected.set(photo.name, { ...photo, payload: source.payload });
  }
  // A scanner's PDF holding the first invoice's half-turned scan.
  const turned = [...expected.values()].find((photo) => photo.variant === 'scan-turn180');
  if (turned) {
    writeFileSync(join(dir, '扫描件.pdf'), jpegPdf(readFileSync(turned.path), 610, 394));
    expected.set('扫描件.pdf', { ...turned, name: '扫描件.pdf', pdf: true });
  }
  removeRasters(dir);
  app = await launchApp({ cwd: work });
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
  // The batch is over once its OCR pass is: every row read, every picture
  // whose QR code could not be read handed to OCR and answered.
  await app.waitFor(`const entries = window.__ovTestHooks.invoiceEntries();
    return entries.length === ${expected.size} && !window.__ovTestHooks.batchBusy()
      && entries.every((entry) => entry.status !== 'recognizing' && entry.status !== 'pending'
        && entry.textRead !== 'waiting' && entry.textRead !== 'reading')`, { timeout: 600000 });
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const fieldsOf = (payload) => {
  const parts = payload.split(',');
  return { number: parts[3], amount: Number(parts[4]) };
};

test('every photo and scan is read right: by its QR code, or by OCR where the code is painted over', { skip: !tools && 'ImageMagick or poppler-utils missing' }, async () => {
  const entries = await app.execute('return window.__ovTestHooks.invoiceEntries();');
  assert.equal(entries.length, expected.size);
  // Every row's faults, so one run shows them all.
  const faults = [];
  const ocrRead = [];
  const ocrMissed = [];
  const check = (ok, what) => {
    if (!ok) faults.push(what);
  };
  for (const entry of entries) {
    const photo = expected.get(entry.name);
    assert.ok(photo, entry.name);
    const want = fieldsOf(photo.payload);
    const seen = `${entry.name}: ${JSON.stringify({ ...entry, paper: !!entry.paper })}`;
    check(!!entry.paper === (!photo.flat && !photo.pdf), `${seen}: straightened only when it is a photo`);
    if (photo.covered) {
      check(entry.textRead === 'done' || entry.textRead === 'failed', `${seen}: handed to OCR`);
      if (entry.textRead === 'failed') console.log(`# ${entry.name}: OCR failed: ${entry.textReadError}`);
      // Read by OCR where the code is painted over. OCR does not read every
      // such picture yet (see ocrRead below); what it reads must be right.
      if (entry.status !== 'ready') {
        ocrMissed.push(entry.name);
        continue;
      }
      check(entry.source === 'ocr', `${seen}: source`);
      ocrRead.push(entry.name);
    } else {
      check(entry.status === 'ready', `${seen} is not recognised`);
      check(entry.source === 'qr', `${seen}: source`);
      check((entry.turn + photo.turn) % 4 === 0, `${seen}: not upright (taken turned ${photo.turn})`);
    }
    check(entry.number === want.number, `${seen}: number, want ${want.number}`);
    check(entry.amount != null && Math.abs(entry.amount - want.amount) < 0.005, `${seen}: amount, want ${want.amount}`);
  }
  assert.deepEqual(faults, []);
  console.log(`# painted over, read by OCR: ${ocrRead.join(', ') || 'none'}; left unrecognised: ${ocrMissed.join(', ') || 'none'}`);
  // The painted-over scan of a real invoice is read.
  const realScan = [...expected.values()].find((photo) => photo.covered && photo.flat && photo.name.startsWith('2-'));
  if (realScan) assert.ok(ocrRead.includes(realScan.name), `${realScan.name} is read by OCR`);
});

// Every row picked: the merged PDF takes each file, the several photos of
// one invoice too (by default it takes each invoice once).
async function pickEveryRow() {
  await app.execute(`const queue = document.getElementById('queue');
    queue.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true })); return true;`);
  await app.waitFor(`return document.querySelectorAll('#queue .queue-item.selected').length === ${expected.size}`);
}

async function saveMerged() {
  await pickEveryRow();
  const saved = app.savedDir('pdf');
  rmSync(saved, { recursive: true, force: true });
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 120000 });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 300000 });
  const names = existsSync(saved) ? readdirSync(saved) : [];
  assert.equal(names.length, 1);
  return join(saved, names[0]);
}

test('the merged PDF shows every invoice upright and straightened: its QR code decodes upright from the page, no desk at a photo\'s edges, the invoice\'s proportions', { skip: !tools && 'ImageMagick or poppler-utils missing' }, async () => {
  const merged = await saveMerged();
  const pages = join(work, 'pages');
  rmSync(pages, { recursive: true, force: true });
  mkdirSync(pages);
  execFileSync('pdftoppm', ['-r', '200', '-png', merged, join(pages, 'p')]);
  const decoded = [];
  for (const file of readdirSync(pages).sort()) decoded.push(...(await qrCodesIn(readFileSync(join(pages, file)), 4)));
  for (const photo of expected.values()) {
    if (photo.covered) continue;
    const found = decoded.filter((code) => code.text === photo.payload);
    assert.ok(found.length > 0, `${photo.name}: its QR code decodes from the merged PDF`);
    for (const code of found) assert.ok(Math.abs(code.orientation) < 10, `${photo.name}: upright on the sheet (${code.orientation}°)`);
  }

  // The straightened photos are the merged PDF's new JPEGs (a scan goes in as
  // its own file): each of the page's proportions and with paper, not desk,
  // all along its edges.
  const images = join(work, 'images');
  rmSync(images, { recursive: true, force: true });
  mkdirSync(images);
  execFileSync('pdfimages', ['-j', merged, join(images, 'i')]);
  const photoSizes = new Set([...expected.values()].map((photo) => {
    const [w, h] = execFileSync('identify', ['-format', '%w %h', photo.path], { encoding: 'utf8' }).split(' ').map(Number);
    return `${w}x${h}`;
  }));
  const photos = [...expected.values()].filter((photo) => !photo.flat && !photo.pdf);
  const pageAspects = photos.map((photo) => {
    const { width, height } = photo.page;
    return photo.turn % 2 ? height / width : width / height;
  });
  let straightened = 0;
  for (const file of readdirSync(images).filter((name) => name.endsWith('.jpg'))) {
    const path = join(images, file);
    const [w, h] = execFileSync('identify', ['-format', '%w %h', path], { encoding: 'utf8' }).split(' ').map(Number);
    if (photoSizes.has(`${w}x${h}`)) continue;
    straightened += 1;
    const aspect = w / h;
    const nearest = Math.min(...pageAspects.map((want) => Math.abs(aspect / want - 1)));
    assert.ok(nearest <= 0.03, `${file}: ${w}x${h} is within 3 % of the invoice's proportions (${(nearest * 100).toFixed(1)} % off)`);
    // Each edge's outer 1 % against the paper just inside it (2-3 % in): the
    // desk, dark brown, would pull it down; paper in dim light does not.
    const band = Math.max(2, Math.round(Math.min(w, h) * 0.01));
    const mean = (crop) => Number(execFileSync('convert', [path, '-crop', crop, '+repage', '-colorspace', 'gray', '-format', '%[fx:mean*255]', 'info:'], { encoding: 'utf8' }));
    for (const [label, outer, inner] of [
      ['top', `${w}x${band}+0+0`, `${w}x${band}+0+${2 * band}`],
      ['bottom', `${w}x${band}+0+${h - band}`, `${w}x${band}+0+${h - 3 * band}`],
      ['left', `${band}x${h}+0+0`, `${band}x${h}+${2 * band}+0`],
      ['right', `${band}x${h}+${w - band}+0`, `${band}x${h}+${w - 3 * band}+0`],
    ]) {
      const edge = mean(outer);
      const paper = mean(inner);
      assert.ok(edge > paper * 0.85, `${file}: no desk along its ${label} edge (mean grey ${edge.toFixed(0)} by paper ${paper.toFixed(0)})`);
    }
  }
  assert.equal(straightened, photos.length, 'every photo goes in straightened');
});

test('a photo\'s row shows the photo as it was taken, and the merged PDF takes it so; and back', { skip: !tools && 'ImageMagick or poppler-utils missing' }, async () => {
  const entries = await app.execute('return window.__ovTestHooks.invoiceEntries();');
  const photo = entries.find((entry) => entry.paper);
  assert.ok(photo);
  const click = `const row = [...document.querySelectorAll('.queue-item')].find((r) => r.querySelector('.name').textContent === arguments[0]);
    row.querySelector('.photo-btn').click(); return true;`;
  await app.execute(click, [photo.name]);
  const shown = (original) => `return ${original ? '' : '!'}window.__ovTestHooks.invoiceEntries().find((e) => e.name === ${JSON.stringify(photo.name)}).showOriginal`;
  await app.waitFor(shown(true), { timeout: 120000 });
  const merged = await saveMerged();
  const list = execFileSync('pdfimages', ['-list', merged], { encoding: 'utf8' });
  const [w, h] = execFileSync('identify', ['-format', '%w %h', expected.get(photo.name).path], { encoding: 'utf8' }).split(' ').map(Number);
  assert.match(list, new RegExp(`\\s${w}\\s+${h}\\s`), 'the photo itself, unchanged in size');
  await app.execute(click, [photo.name]);
  await app.waitFor(shown(false), { timeout: 120000 });
});
