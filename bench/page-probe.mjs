// In-page half of the pipeline benchmark: a main-thread block monitor and
// phase watchers, installed into the page of either engine (as an init script
// in Chromium, through WebDriver in the real app). Functions only, shipped as
// source text: the page evaluates them as they are.

// Installs window.__bench. A timer ticks every 16 ms; the longest interval
// between two ticks within a phase is that phase's longest main-thread block
// (an upper bound: it includes the 16 ms period). Each tick also checks the
// running phase's end condition, so the end time is read in the page, not
// at the benchmark's polling rate.
export function installProbe() {
  if (window.__bench) return;
  const PERIOD = 16;
  const bench = {
    phase: null,
    results: {},
    longtaskMax: 0,
  };
  window.__bench = bench;
  const text = (id) => document.getElementById(id)?.textContent ?? '';
  const disabled = (id) => document.getElementById(id)?.disabled !== false;
  const conditions = {
    imported(count) {
      const cells = document.querySelectorAll('#queue .queue-cell.status');
      if (cells.length !== count) return false;
      // The last row leaves "处理中" as soon as its recognition ends; the
      // batch's closing rebuild (the dual phase) follows.
      for (const cell of cells) if (cell.textContent === '处理中') return false;
      return true;
    },
    sheetsShown(count, landscape) {
      if (text('page-count') !== `共 ${count} 页`) return false;
      const papers = document.querySelectorAll('#page-list .a4-paper');
      if (papers.length !== count) return false;
      for (const paper of papers) if (paper.classList.contains('landscape') !== landscape) return false;
      // A sheet out of view may keep its drawn bitmap's source aside
      // (data-src) rather than loaded.
      for (const img of document.querySelectorAll('#page-list img')) {
        if (img.getAttribute('src') ? !img.complete || !img.naturalWidth : !img.dataset.src) return false;
      }
      return !disabled('print-button');
    },
    // Sheets in groups (the automatic layout's, of portrait and landscape
    // sheets), the first group's label starting with `first`, every bitmap
    // loaded.
    groupsShown(first) {
      const labels = document.querySelectorAll('#page-list .page-group-label');
      if (!labels.length || !labels[0].textContent.startsWith(first)) return false;
      const count = document.querySelectorAll('#page-list .a4-paper').length;
      if (text('page-count') !== `共 ${count} 页`) return false;
      // A sheet out of view may keep its drawn bitmap's source aside
      // (data-src) rather than loaded.
      for (const img of document.querySelectorAll('#page-list img')) {
        if (img.getAttribute('src') ? !img.complete || !img.naturalWidth : !img.dataset.src) return false;
      }
      return !disabled('print-button');
    },
    buttonIdle(id, label) {
      return text(id).trim() === label && !disabled(id);
    },
  };
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    const phase = bench.phase;
    if (phase) {
      if (gap > phase.longest) phase.longest = gap;
      if (conditions[phase.condition](...phase.args)) {
        bench.results[phase.name] = { ms: now - phase.start, longestBlockMs: phase.longest, longtaskMs: phase.longtask, endedAt: now };
        bench.phase = null;
        // A chained phase starts at the very moment the previous one ended.
        if (phase.next) bench.phase = { ...phase.next, start: now, longest: 0, longtask: 0 };
      }
    }
    setTimeout(tick, PERIOD);
  };
  setTimeout(tick, PERIOD);
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (bench.phase && entry.duration > bench.phase.longtask) bench.phase.longtask = entry.duration;
      }
    }).observe({ type: 'longtask', buffered: false });
    bench.longtasks = true;
  } catch {
    bench.longtasks = false;
  }
  // Starts a phase; `start` is the moment the user's action is made.
  // `next` ({ name, condition, args }) is started as soon as this one ends.
  bench.begin = (name, condition, args = [], next = null) => {
    bench.phase = { name, condition, args, next, start: performance.now(), longest: 0, longtask: 0 };
  };
  // Sizes of the sheet bitmaps the preview shows (read after a phase).
  bench.sheetBytes = async () => {
    let total = 0;
    const imgs = [...document.querySelectorAll('#page-list img')];
    for (const img of imgs) total += (await (await fetch(img.src)).blob()).size;
    return { sheets: imgs.length, total, width: imgs[0]?.naturalWidth ?? 0, height: imgs[0]?.naturalHeight ?? 0 };
  };
  bench.errors = () => [...document.querySelectorAll('.global-notice.is-error, .global-notice.is-warning')].map((n) => n.textContent);
  // "重复" counts too: the real-invoice corpus repeats its 16 invoices, so
  // all but the first copy of each read as duplicates.
  bench.recognised = () => [...document.querySelectorAll('#queue .queue-cell.status .status-text')]
    .filter((c) => c.textContent === '正常' || c.textContent === '重复').length;
}

// The literal route of the PDF step, on the first `count` sheets the preview
// shows: each sheet bitmap re-encoded as a PNG data URL at its natural size,
// then added with jsPDF's addImage(…, 'PNG', …, 'FAST'), then the document
// written. Needs window.jspdf (jsPDF's UMD build, injected by the benchmark).
// Resolves to per-sheet timings and the PDF size.
export async function literalRoute(count) {
  const { jsPDF } = window.jspdf;
  const imgs = [...document.querySelectorAll('#page-list img')].slice(0, count);
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4', compress: true });
  let encodeMs = 0;
  let addMs = 0;
  let longest = 0;
  for (let i = 0; i < imgs.length; i += 1) {
    const source = imgs[i];
    const image = new Image();
    image.src = source.src;
    await image.decode();
    await new Promise((r) => setTimeout(r, 0));
    let t = performance.now();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    canvas.getContext('2d').drawImage(image, 0, 0);
    const url = canvas.toDataURL('image/png');
    let spent = performance.now() - t;
    encodeMs += spent;
    longest = Math.max(longest, spent);
    canvas.width = 0;
    await new Promise((r) => setTimeout(r, 0));
    t = performance.now();
    if (i > 0) doc.addPage('a4', 'portrait');
    doc.addImage(url, 'PNG', 0, 0, 210, 297, undefined, 'FAST');
    spent = performance.now() - t;
    addMs += spent;
    longest = Math.max(longest, spent);
  }
  const t = performance.now();
  const bytes = doc.output('arraybuffer').byteLength;
  const outputMs = performance.now() - t;
  return { sheets: imgs.length, encodeMs, addMs, outputMs, totalMs: encodeMs + addMs + outputMs, longestBlockMs: Math.max(longest, outputMs), bytes };
}
