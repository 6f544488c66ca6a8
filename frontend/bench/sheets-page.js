// In-page half of sheets.bench.mjs: composes sheets with the real preview
// service (driven through a minimal context) and writes the merged PDF with
// the real writer, by either image route.
import { jsPDF } from 'jspdf';
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { createConstants } from '../src/constants.js';
import { createState } from '../src/state.js';
import { createPreviewService } from '../src/services/preview.js';
import { writeMergedPdf } from '../src/sheets/pdf-sheets.js';
import { renderPdfPages } from '../src/import/render-pages.js';
import { canvasToPngUrl } from '../src/utils.js';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

const constants = createConstants();
const state = createState();
const ctx = {
  state,
  elements: {},
  constants,
  apis: {},
  deps: { getJsPdf: () => jsPDF },
  services: {
    renderAll() {},
    queue: { renderToolbarState() {} },
    notice: { error: (message) => console.error(message) },
  },
};
ctx.services.preview = createPreviewService(ctx);

function base64Bytes(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// A stand-in invoice page at the size pdf.js gives a 610 x 394 pt invoice at
// scale 3: ruled table, text in several sizes, a red seal.
async function syntheticPage(index) {
  const canvas = document.createElement('canvas');
  canvas.width = 1830;
  canvas.height = 1182;
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = '#8a5a2b';
  g.lineWidth = 3;
  g.strokeRect(60, 260, 1710, 820);
  for (let y = 380; y < 1080; y += 110) {
    g.beginPath();
    g.moveTo(60, y);
    g.lineTo(1770, y);
    g.stroke();
  }
  g.fillStyle = '#000';
  for (let row = 0; row < 9; row += 1) {
    g.font = `${28 + (row % 3) * 6}px "Noto Sans CJK SC", sans-serif`;
    g.fillText(`第${index}张 货物或应税劳务名称 规格型号 单位 数量 单价 金额 ${row * 137.5 + index}`, 90, 320 + row * 88);
  }
  g.fillRect(60, 40, 180, 180);
  g.strokeStyle = '#d22';
  g.lineWidth = 8;
  g.beginPath();
  g.ellipse(1400, 1000, 170, 110, 0, 0, Math.PI * 2);
  g.stroke();
  const src = await canvasToPngUrl(canvas);
  canvas.width = 0;
  return { src, ownsSrc: true };
}

// Longest gap between animation frames while `work` runs, in ms: how long
// the main thread was blocked at a stretch.
async function withLongestBlock(work) {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const tick = () => {
    // performance.now(), not the frame's own time stamp, which can predate a
    // long task that delayed the frame.
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    return { ...(await work()), longestBlockMs: Math.max(longest, performance.now() - last) };
  } finally {
    running = false;
  }
}

window.bench = {
  // Makes `count` page images: the given PDFs rendered once each and reused in
  // turn, or synthetic pages when none are given.
  async makePages(count, pdfBase64List) {
    const distinct = [];
    for (const base64 of pdfBase64List) {
      const file = new Blob([base64Bytes(base64)], { type: 'application/pdf' });
      const { done } = await renderPdfPages(file, { pdfjs, scale: constants.PDF_RENDER_SCALE, revokePageSources: () => {} });
      distinct.push(...(await done).pages);
    }
    if (!distinct.length) for (let i = 0; i < Math.min(count, 16); i += 1) distinct.push(await syntheticPage(i));
    state.files = [];
    for (let i = 0; i < count; i += 1) state.files.push({ previewStatus: 'ready', pages: [distinct[i % distinct.length]] });
    return distinct.length;
  },

  async compose(layout) {
    state.layoutMode = layout;
    return withLongestBlock(async () => {
      const started = performance.now();
      await ctx.services.preview.rebuildPreview();
      return { seconds: (performance.now() - started) / 1000, sheets: state.previewPages.length };
    });
  },

  async writePdf(route, sheetCount) {
    const sheets = state.previewPages.slice(0, sheetCount).map((page) => ctx.services.preview.normalizePreviewPage(page));
    return withLongestBlock(async () => {
      const started = performance.now();
      const bytes = await writeMergedPdf(jsPDF, sheets, constants, { route });
      return { seconds: (performance.now() - started) / 1000, bytes: bytes.length, sheets: sheets.length };
    });
  },


  // Every phase in order, as the runner prints them.
  async runAll({ invoices, literalSheets, pdfs }) {
    const results = { distinct: await this.makePages(invoices, pdfs) };
    results.dual = await this.compose('dual');
    results.stream = await this.writePdf('stream', results.dual.sheets);
    results.decoded = await this.writePdf('decoded', results.dual.sheets);
    results.literal = await this.writePdf('literal', Math.min(literalSheets, results.dual.sheets));
    results.quad = await this.compose('quad');
    return results;
  },
};
window.benchReady = true;

// Engines driven from outside without a remote-control protocol (MiniBrowser
// for WebKitGTK) open the page with "?auto": it fetches its input from the
// runner and posts the results back.
if (new URLSearchParams(location.search).has('auto')) {
  (async () => {
    let body;
    try {
      const input = await (await fetch('/bench-input.json')).json();
      body = JSON.stringify(await window.bench.runAll(input));
    } catch (error) {
      body = JSON.stringify({ error: String(error && error.stack ? error.stack : error) });
    }
    await fetch('/bench-result', { method: 'POST', body });
  })();
}
