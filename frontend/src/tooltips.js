// The page's own tooltips in place of the engine's: shown after a pause on
// an element with a title, beside what it describes and never over it. The
// engine's tooltip opens under the pointer, over the row it explains, the
// rows below it and a popover's own text. Here the tooltip keeps clear of
// the whole row, popover or dialog the element sits in (above it, or below
// when there is no room above), and of the element itself elsewhere.
//
// The title moves to data-tip while the pointer is over the element, so the
// engine shows nothing; it comes back when the pointer leaves.

export const TOOLTIP_DELAY_MS = 600;
const GAP = 6;
// What a tooltip must not cover: the described element's row, popover or dialog.
const KEEP_CLEAR = '.queue-item, [role="dialog"], [role="menu"], .global-notice';

export function tooltipPlace(anchor, clear, box, viewport) {
  const below = clear.bottom + GAP;
  const above = clear.top - GAP - box.height;
  const top = above >= 0 || below + box.height > viewport.height ? Math.max(0, above) : below;
  const left = Math.min(Math.max(0, anchor.left + anchor.width / 2 - box.width / 2), Math.max(0, viewport.width - box.width));
  return { left, top };
}

export function installTooltips(doc = document) {
  const tip = doc.createElement('div');
  tip.className = 'ov-tooltip';
  tip.setAttribute('role', 'tooltip');
  tip.hidden = true;
  doc.body.appendChild(tip);
  let current = null;
  let timer = null;

  function hide() {
    clearTimeout(timer);
    timer = null;
    tip.hidden = true;
    if (current && current.isConnected && current.dataset.tip !== undefined && !current.hasAttribute('title')) {
      current.setAttribute('title', current.dataset.tip);
    }
    if (current) delete current.dataset.tip;
    current = null;
  }

  function show() {
    if (!current || !current.isConnected) return hide();
    const text = current.dataset.tip;
    // A control whose popover or menu is open shows that instead, and the
    // tip would stand over it.
    if (!text || current.getAttribute('aria-expanded') === 'true') return;
    tip.textContent = text;
    tip.hidden = false;
    const anchor = current.getBoundingClientRect();
    const container = current.closest(KEEP_CLEAR);
    const clear = container ? container.getBoundingClientRect() : anchor;
    const box = tip.getBoundingClientRect();
    const view = doc.defaultView;
    const place = tooltipPlace(anchor, clear, box, { width: view.innerWidth, height: view.innerHeight });
    tip.style.left = `${place.left}px`;
    tip.style.top = `${place.top}px`;
  }

  doc.addEventListener('mouseover', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[title], [data-tip]') : null;
    if (target === current) return;
    hide();
    if (!target || !target.getAttribute('title')) return;
    current = target;
    current.dataset.tip = current.getAttribute('title');
    current.removeAttribute('title');
    timer = setTimeout(show, TOOLTIP_DELAY_MS);
  });
  // A click, a key or a scroll means the pointer's business is elsewhere.
  for (const type of ['mousedown', 'keydown', 'wheel']) doc.addEventListener(type, hide, true);
  doc.addEventListener('mouseleave', hide);
  return { hide };
}
