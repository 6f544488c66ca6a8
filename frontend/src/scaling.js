// Fits the 1440 × 994 design into the window. The frame is only ever shrunk:
// a smaller window keeps at least the design size in design pixels and the
// whole frame is scaled down to fill the window exactly.

export const DESIGN_WIDTH = 1440;
export const DESIGN_HEIGHT = 994;
const RESIZE_COALESCE_MS = 16;

export function frameScaleFor(width, height) {
  return Math.min(1, width / DESIGN_WIDTH, height / DESIGN_HEIGHT);
}

function fitFrame(doc, win) {
  const frame = doc.querySelector('.app-frame');
  if (!frame) return;
  const width = win.innerWidth;
  const height = win.innerHeight;
  const scale = frameScaleFor(width, height);
  frame.style.transformOrigin = 'top left';
  frame.style.width = `${width / scale}px`;
  frame.style.height = `${height / scale}px`;
  frame.style.transform = `scale(${scale})`;
  // The dialogs live outside the frame but are designed at the same size.
  for (const dialog of doc.querySelectorAll('.wish-dialog, .update-dialog')) {
    dialog.style.transformOrigin = 'center center';
    dialog.style.transform = `scale(${scale})`;
  }
}

export function scaleAppFrame(doc = document, win = window) {
  fitFrame(doc, win);
  let pending = null;
  win.addEventListener('resize', () => {
    if (pending !== null) clearTimeout(pending);
    pending = setTimeout(() => {
      pending = null;
      fitFrame(doc, win);
    }, RESIZE_COALESCE_MS);
  });
}

// The frame's current scale, read back from its transform (1 without one).
export function currentFrameScale(doc = document) {
  const frame = doc.querySelector('.app-frame');
  if (!frame) return 1;
  const transform = getComputedStyle(frame).transform;
  if (!transform || transform === 'none') return 1;
  const scale = new DOMMatrixReadOnly(transform).a;
  return Number.isFinite(scale) && scale > 0 ? scale : 1;
}
