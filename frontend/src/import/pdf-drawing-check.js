// Whether the image workers draw PDF pages as the page's own thread does.
// A worker's pdf.js has no document: fonts go into the worker's font set,
// scratch canvases are OffscreenCanvases and SVG filters are missing. Where
// an engine resolves fonts differently there (or cannot draw text at all),
// the sheets would change with the thread that drew them; so a small page in
// the shapes of an invoice (standard and non-embedded Chinese fonts, a red
// seal, thin rules) is drawn both ways once, and the workers draw PDFs only
// if the two agree within the anti-aliasing of a neighbouring pixel.

import { errorText } from '../utils.js';
import { cidFont, pdfFromObjects, ucs2Hex } from './small-pdf.js';

const PROBE_SCALE = 3;

// A one-page PDF of `width` × 80 pt whose Chinese text uses the fonts real
// invoices name without embedding them (SimSun, STSong-Light, KaiTi_GB2312),
// with Helvetica, a red disc and rules: bytes of a valid file with its
// cross-reference table.
export function nonEmbeddedFontsPdf({ width = 220, text = '发票号码金额' } = {}) {
  const hex = ucs2Hex(text);
  const content = [
    'BT /F1 11 Tf 6 64 Td (Invoice No. 0123) Tj ET',
    `BT /F2 14 Tf 6 44 Td <${hex}> Tj ET`,
    `BT /F3 14 Tf 6 26 Td <${hex}> Tj ET`,
    `BT /F4 14 Tf 6 8 Td <${hex}> Tj ET`,
    '0.85 0.1 0.1 rg 1 0 0 RG 1.5 w',
    `${width - 30} 52 m ${width - 30} 63 ${width - 39} 72 ${width - 50} 72 c ${width - 61} 72 ${width - 70} 63 ${width - 70} 52 c`,
    `${width - 70} 41 ${width - 61} 32 ${width - 50} 32 c ${width - 39} 32 ${width - 30} 41 ${width - 30} 52 c B`,
    `0 0 0 RG 0.4 w 4 4 m ${width - 4} 4 l S 4 78 m ${width - 4} 78 l S`,
  ].join('\n');
  return pdfFromObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} 80] /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 9 0 R /F4 12 0 R >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    ...cidFont('SimSun', 'CIDFontType2'),
    ...cidFont('STSong-Light', 'CIDFontType0'),
    ...cidFont('KaiTi_GB2312', 'CIDFontType2'),
  ]);
}

// Pixels (of two RGBA images of one size) whose colour lies outside the range
// the other image holds within one pixel of the same place, give or take 2
// levels: what remains once anti-aliasing that lands a pixel over is allowed
// for. Different sizes count every pixel.
export function pixelsOutsideNeighbourhood(expected, actual) {
  const { width, height } = expected;
  if (actual.width !== width || actual.height !== height) return width * height;
  let outside = 0;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const i = (y * width + x) * 4;
      for (let c = 0; c < 3; c += 1) {
        const value = actual.data[i + c];
        if (value === expected.data[i + c]) continue;
        let lo = 255;
        let hi = 0;
        for (let dy = -1; dy <= 1; dy += 1) {
          for (let dx = -1; dx <= 1; dx += 1) {
            const xx = Math.min(width - 1, Math.max(0, x + dx));
            const yy = Math.min(height - 1, Math.max(0, y + dy));
            const s = expected.data[(yy * width + xx) * 4 + c];
            if (s < lo) lo = s;
            if (s > hi) hi = s;
          }
        }
        if (value < lo - 2 || value > hi + 2) {
          outside += 1;
          break;
        }
      }
    }
  }
  return outside;
}

async function pixelsOfBlob(blob) {
  // A bitmap rather than an image element: no object URL comes and goes
  // while the list is idle.
  const bitmap = await createImageBitmap(blob);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.drawImage(bitmap, 0, 0);
    return { width: canvas.width, height: canvas.height, data: g.getImageData(0, 0, canvas.width, canvas.height).data };
  } finally {
    bitmap.close();
  }
}

// drawHere(bytes, scale) -> the page's own drawing of page 1 as
// { width, height, data } (render-pages.js).
async function compare(workers, drawHere) {
  const bytes = nonEmbeddedFontsPdf();
  const data = bytes.slice().buffer;
  // The other workers load pdf.js meanwhile: the batch's first documents,
  // which wait for the verdict, then find it loaded everywhere.
  for (let i = 1; i < (workers.allowed ?? workers.size); i += 1) {
    workers.run({ kind: 'load-pdf' }).catch((error) => console.warn(`[图像处理线程] ${errorText(error)}`));
  }
  // Both drawings at once: each first loads pdf.js on its own thread, and
  // the first invoices of the batch wait for the verdict.
  const [own, drawn] = await Promise.all([
    drawHere(bytes.slice(), PROBE_SCALE),
    workers.run({ kind: 'pdf', data, scale: PROBE_SCALE, regions: null }, [data]),
  ]);
  const theirs = await pixelsOfBlob(drawn.pages[0]);
  const outside = pixelsOutsideNeighbourhood(own, theirs);
  if (outside > 0) console.warn(`[图像处理线程] PDF页面在线程中绘制不一致（${outside}像素），改在页面中绘制`);
  return outside === 0;
}

const verdicts = new WeakMap();

// Resolves true or false once per pool; a failing check counts as false.
export function workersDrawPdfLikePage(workers, drawHere) {
  if (!verdicts.has(workers)) {
    verdicts.set(workers, compare(workers, drawHere).catch((error) => {
      console.warn(`[图像处理线程] ${errorText(error)}`);
      return false;
    }));
  }
  return verdicts.get(workers);
}
