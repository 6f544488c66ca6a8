// Photos and scans of invoices, made from invoice PDFs the way they reach an
// accountant: 300 dpi scans (upright, turned a quarter or half), phone photos
// of the paper lying on a desk (portrait, 3–6 % perspective, blur, uneven or
// low light, JPEG quality 60–85), a 1080-pixel chat copy, and copies whose
// QR code is painted over. Drawn with ImageMagick (`convert`) and poppler's
// `pdftoppm`, both started from argument vectors; deterministic.
//
//   import { makePhotoSet, PHOTO_VARIANTS } from './photos.mjs';
//   const list = await makePhotoSet(pdfPath, dir, { variants, photoLongEdge });
//   // [{ name, path, variant, flat, turn, covered }]
//
// `turn` is how far the invoice is turned in the picture, in clockwise
// quarter turns (what the app must turn back); `flat` whether the picture is
// the paper alone (a scan) rather than the paper on a desk; for a photo,
// `corners` where the page's corners lie in it and `page` the page's size.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join, resolve } from 'node:path';
import { random } from './corpus.mjs';
import { pdfFile } from './pdf-file.mjs';

const frontendRequire = createRequire(resolve(import.meta.dirname, '..', 'frontend', 'package.json'));

// What each variant is: a scan (the page raster itself) turned by `turn`, or
// a photo of the page on a desk with the paper's corners moved by `skew`
// (fraction of the paper's size), blurred, lit unevenly and saved at a JPEG
// quality. `cover` paints the QR code over.
export const PHOTO_VARIANTS = Object.freeze({
  scan: { kind: 'scan', turn: 0, quality: 85 },
  'scan-turn90': { kind: 'scan', turn: 1, quality: 80 },
  'scan-turn180': { kind: 'scan', turn: 2, quality: 80 },
  'scan-turn270': { kind: 'scan', turn: 3, quality: 80 },
  chat: { kind: 'scan', turn: 0, quality: 70, longEdge: 1080 },
  photo: { kind: 'photo', turn: 3, skew: 0.04, blur: 1.2, light: 0.72, quality: 75 },
  'photo-upside': { kind: 'photo', turn: 2, skew: 0.03, blur: 0.8, light: 0.8, quality: 85, landscape: true },
  'photo-dim': { kind: 'photo', turn: 1, skew: 0.06, blur: 1.6, light: 0.7, dim: 0.5, quality: 60 },
  'scan-covered': { kind: 'scan', turn: 0, quality: 85, cover: true },
  'photo-covered': { kind: 'photo', turn: 3, skew: 0.05, blur: 1, light: 0.75, quality: 80, cover: true },
});

function run(tool, args) {
  execFileSync(tool, args, { stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 64 * 1024 * 1024 });
}

export function photoToolsPresent() {
  try {
    run('convert', ['-version']);
    run('pdftoppm', ['-v']);
    return true;
  } catch {
    return false;
  }
}

function imageSize(path) {
  const out = execFileSync('identify', ['-format', '%w %h', path], { encoding: 'utf8' });
  const [width, height] = out.trim().split(/\s+/).map(Number);
  return { width, height };
}

let zxingReady = null;

// Where the QR code lies in a picture: { left, top, right, bottom } in pixels.
async function qrBox(path) {
  const zxing = await import(frontendRequire.resolve('zxing-wasm/reader'));
  if (!zxingReady) {
    const wasm = readFileSync(frontendRequire.resolve('zxing-wasm/reader/zxing_reader.wasm'));
    zxing.prepareZXingModule({ overrides: { wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) } });
    zxingReady = true;
  }
  const [found] = await zxing.readBarcodes(new Uint8Array(readFileSync(path)), { formats: ['QRCode'], tryHarder: true, maxNumberOfSymbols: 1 });
  if (!found) return null;
  const points = Object.values(found.position);
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) };
}

function seedOf(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.codePointAt(0), 16777619);
  return h >>> 0;
}

// The page's corners (top-left, top-right, bottom-right, bottom-left of the
// upright page) where a camera looking down at it shows them: the paper
// turned by `turn` quarter turns and a degree or two more on the desk,
// tilted away from the camera so that its far edge looks about `skew`
// shorter than its near one (and a little sideways), its centre on the
// camera's axis. A true central projection, as a phone's camera makes it.
function photoCorners(page, picture, turn, skew, rnd) {
  const sideways = turn % 2 === 1;
  const w = sideways ? page.height : page.width;
  const h = sideways ? page.width : page.height;
  // A phone's lens (focal length 0.78 of the picture's longer edge, a 26 mm
  // lens in 35 mm terms), the paper as far away as makes it fill 80 % of
  // the picture.
  const f = 0.78 * Math.max(picture.width, picture.height);
  const distance = Math.max((f * w) / (0.8 * picture.width), (f * h) / (0.8 * picture.height));
  // Tilted so that the far edge shows `skew` shorter than the near one.
  const pitch = Math.asin(Math.min(0.9, (skew * distance) / h));
  const roll = (rnd() - 0.5) * pitch * 0.6;
  const spin = ((rnd() - 0.5) * 3 * Math.PI) / 180;
  const project = ([x, y]) => {
    // In the desk's plane: spun a little, then tilted about both axes.
    const x1 = x * Math.cos(spin) - y * Math.sin(spin);
    const y1 = x * Math.sin(spin) + y * Math.cos(spin);
    const y2 = y1 * Math.cos(pitch);
    const z2 = -y1 * Math.sin(pitch);
    const x3 = x1 * Math.cos(roll);
    const z3 = z2 - x1 * Math.sin(roll);
    const depth = distance + z3;
    return [picture.width / 2 + (f * x3) / depth, picture.height / 2 + (f * y2) / depth];
  };
  // Shown corners, clockwise from the picture's top-left.
  const placed = [[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]].map(project);
  // The upright page's corner k shows at shown corner (k + turn) % 4.
  return [0, 1, 2, 3].map((k) => placed[(k + turn) % 4]);
}

// Draws one variant of the page raster `pagePng` into `out` (a JPEG).
async function drawVariant(pagePng, out, look, { photoLongEdge, seed, cover }, shown = {}) {
  const page = imageSize(pagePng);
  const args = [pagePng];
  if (cover) {
    const box = await qrBox(pagePng);
    if (!box) throw new Error(`no QR code found to cover in ${pagePng}`);
    const pad = Math.round((box.right - box.left) * 0.12);
    // A grey smudge, as a stamp or a fold leaves it.
    args.push('-fill', '#c9c4bc', '-draw', `rectangle ${box.left - pad},${box.top - pad} ${box.right + pad},${box.bottom + pad}`);
  }
  if (look.kind === 'scan') {
    if (look.turn) args.push('-rotate', String(look.turn * 90));
    if (look.longEdge) args.push('-resize', `${look.longEdge}x${look.longEdge}>`);
    args.push('-quality', String(look.quality), out);
    run('convert', args);
    return;
  }
  // Drawn at up to 2000 pixels and enlarged at the end: a phone's picture
  // is that soft anyway, and ImageMagick takes a minute for the full size.
  const long = photoLongEdge;
  const work = Math.min(1, 2000 / long);
  const picture = look.landscape
    ? { width: Math.round(long * work), height: Math.round(long * 0.75 * work) }
    : { width: Math.round(long * 0.75 * work), height: Math.round(long * work) };
  const rnd = random(seed);
  const corners = photoCorners(page, picture, look.turn, look.skew, rnd);
  shown.corners = corners.map(([x, y]) => [x / work, y / work]);
  shown.page = page;
  const source = [[0, 0], [page.width, 0], [page.width, page.height], [0, page.height]];
  const mapping = source.map(([sx, sy], i) => `${sx},${sy} ${corners[i][0].toFixed(1)},${corners[i][1].toFixed(1)}`).join('  ');
  const size = `${picture.width}x${picture.height}`;
  const shade = Math.round(255 * look.light).toString(16).padStart(2, '0').repeat(3);
  args.push(
    '-alpha', 'set', '-virtual-pixel', 'transparent', '-interpolate', 'bilinear', '-filter', 'point',
    '-define', `distort:viewport=${size}+0+0`, '-distort', 'Perspective', mapping,
    // The desk: a dull brown with some grain, under the paper.
    '(', '-size', size, 'xc:#6f5f52', '-attenuate', '0.4', '+noise', 'Uniform', ')',
    '+swap', '-compose', 'over', '-composite',
    // Light falling off from one corner of the picture to the other.
    '(', '-size', size, 'xc:', '-sparse-color', 'Barycentric', `0,0 #ffffff ${picture.width},${picture.height} #${shade}`, ')',
    '-compose', 'multiply', '-composite',
    ...(look.dim ? ['-evaluate', 'multiply', String(look.dim)] : []),
    '-blur', `0x${(look.blur * work).toFixed(2)}`,
    '-attenuate', '0.3', '+noise', 'Gaussian',
    '-filter', 'triangle', '-resize', `${Math.round(picture.width / work)}x${Math.round(picture.height / work)}!`,
    '-quality', String(look.quality), out,
  );
  run('convert', args);
}

// The page raster of a PDF's first page at `dpi`, cached in `dir`.
export function pageRaster(pdfPath, dir, dpi = 300) {
  mkdirSync(dir, { recursive: true });
  const stem = join(dir, `${basename(pdfPath, '.pdf')}-${dpi}`);
  if (!existsSync(`${stem}.png`)) run('pdftoppm', ['-r', String(dpi), '-f', '1', '-l', '1', '-png', '-singlefile', pdfPath, stem]);
  return `${stem}.png`;
}

// The chosen variants of one invoice PDF, written into `dir` as JPEGs named
// after the PDF and the variant. photoLongEdge: the photos' long edge in
// pixels (4000 is a 12-Mpx phone photo).
export async function makePhotoSet(pdfPath, dir, { variants = Object.keys(PHOTO_VARIANTS), photoLongEdge = 4000, prefix = '' } = {}) {
  mkdirSync(dir, { recursive: true });
  const work = join(dir, '.rasters');
  const raster = pageRaster(pdfPath, work);
  const stem = prefix + basename(pdfPath, '.pdf');
  const list = [];
  for (const variant of variants) {
    const look = PHOTO_VARIANTS[variant];
    if (!look) throw new Error(`unknown photo variant ${variant}`);
    const name = `${stem}-${variant}.jpg`;
    const path = join(dir, name);
    const shown = {};
    await drawVariant(raster, path, look, { photoLongEdge, seed: seedOf(name), cover: !!look.cover }, shown);
    // corners: where the page's top-left, top-right, bottom-right and
    // bottom-left corners lie in a photo; page: the page raster's size.
    list.push({ name, path, variant, flat: look.kind === 'scan', turn: look.turn, covered: !!look.cover, ...shown });
  }
  return list;
}

export function removeRasters(dir) {
  rmSync(join(dir, '.rasters'), { recursive: true, force: true });
}

// A PDF of one page that is nothing but a JPEG picture (a scanner's PDF):
// the page `width` x `height` points, the picture filling it.
export function jpegPdf(jpeg, width, height) {
  const { width: w, height: h } = jpegSize(jpeg);
  const content = `q ${width} 0 0 ${height} 0 0 cm /Im0 Do Q`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>`,
    { dict: `<< /Length ${content.length}`, data: Buffer.from(content, 'latin1') },
    { dict: `<< /Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length}`, data: jpeg },
  ];
  return pdfFile(objects, '%PDF-1.7\n');
}

// A baseline JPEG's size from its first start-of-frame marker.
function jpegSize(jpeg) {
  for (let at = 2; at + 9 < jpeg.length;) {
    if (jpeg[at] !== 0xff) throw new Error('not a JPEG');
    const marker = jpeg[at + 1];
    const length = jpeg.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: jpeg.readUInt16BE(at + 5), width: jpeg.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  throw new Error('no frame in the JPEG');
}

// The payloads and decoded positions of every QR code in a picture file
// (PNG or JPEG bytes): [{ text, orientation }].
export async function qrCodesIn(bytes, max = 8) {
  const zxing = await import(frontendRequire.resolve('zxing-wasm/reader'));
  if (!zxingReady) {
    const wasm = readFileSync(frontendRequire.resolve('zxing-wasm/reader/zxing_reader.wasm'));
    zxing.prepareZXingModule({ overrides: { wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) } });
    zxingReady = true;
  }
  const found = await zxing.readBarcodes(new Uint8Array(bytes), { formats: ['QRCode'], tryHarder: true, maxNumberOfSymbols: max });
  return found.map((code) => ({ text: code.text, orientation: code.orientation }));
}
