// The layout settings: the layout mode, the automatic layout's choice per
// kind, cut lines and the summary sheet. Their controls (the layout select
// and the settings popover beside it) show the state; the host keeps them
// between runs where it offers LoadSheetSettings / SaveSheetSettings.

import {
  AUTO_LAYOUT,
  KIND_LAYOUT_CHOICES,
  LAYOUT_LABELS,
  SHEET_KINDS,
  cutLinesShown,
  normalizeKindLayouts,
  normalizeLayoutMode,
} from '../sheets/sheet-list.js';
import { errorText, escapeHtml } from '../utils.js';

// Several changes in a row (a click through the kinds) are written once.
const SAVE_DELAY_MS = 150;

// The settings as the host keeps them; anything else it held is dropped.
export function keptSettingsOf(state) {
  return {
    layoutMode: normalizeLayoutMode(state.layoutMode),
    kindLayouts: normalizeKindLayouts(state.kindLayouts),
    cutLines: typeof state.cutLines === 'boolean' ? state.cutLines : null,
    printSummary: state.printSummary === true,
  };
}

// Kept settings read back, each checked on its own: a damaged field falls
// back to its default, the others still count.
export function applyKeptSettings(state, kept) {
  if (!kept || typeof kept !== 'object' || Array.isArray(kept)) return false;
  state.layoutMode = normalizeLayoutMode(kept.layoutMode);
  state.kindLayouts = normalizeKindLayouts(kept.kindLayouts);
  state.cutLines = typeof kept.cutLines === 'boolean' ? kept.cutLines : null;
  state.printSummary = kept.printSummary === true;
  return true;
}

export function kindLayoutsMarkup(kindLayouts) {
  return SHEET_KINDS.map(({ kind, label }) => {
    const options = KIND_LAYOUT_CHOICES.map((layout) => {
      const selected = kindLayouts[kind] === layout ? ' selected' : '';
      return `<option value="${escapeHtml(layout)}"${selected}>${escapeHtml(LAYOUT_LABELS[layout])}</option>`;
    }).join('');
    return `<label class="kind-layout-row"><span class="kind-layout-name">${escapeHtml(label)}</span>`
      + `<select class="kind-layout-select" data-kind="${escapeHtml(kind)}" aria-label="${escapeHtml(`${label}排版`)}">${options}</select></label>`;
  }).join('');
}

export function createSettingsService(ctx) {
  const { state, elements } = ctx;
  let saveTimer = null;

  function services() {
    return ctx.services;
  }

  function save() {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      const saveSettings = ctx.apis.SaveSheetSettings;
      if (typeof saveSettings !== 'function') return;
      saveSettings(keptSettingsOf(state)).catch((error) => console.warn(`[排版设置保存失败] ${errorText(error)}`));
    }, SAVE_DELAY_MS);
  }

  // The controls from the state. The layout select goes through its change
  // event, which its styled drop-down follows.
  function renderSettings() {
    const select = elements.layoutSelect;
    if (select && select.value !== state.layoutMode) {
      select.value = state.layoutMode;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
    if (elements.kindLayouts) {
      const markup = kindLayoutsMarkup(state.kindLayouts);
      if (elements.kindLayouts.innerHTML !== markup) elements.kindLayouts.innerHTML = markup;
    }
    if (elements.cutLinesToggle) elements.cutLinesToggle.checked = cutLinesShown(state.cutLines, state.layoutMode);
    if (elements.printSummaryToggle) elements.printSummaryToggle.checked = state.printSummary === true;
    if (elements.layoutSettings) elements.layoutSettings.classList.toggle('auto-layout', state.layoutMode === AUTO_LAYOUT);
  }

  function changed() {
    renderSettings();
    save();
    services().preview.scheduleRebuild();
  }

  function setLayoutMode(mode) {
    const layoutMode = normalizeLayoutMode(mode);
    if (layoutMode === state.layoutMode) return;
    state.layoutMode = layoutMode;
    changed();
  }

  function setKindLayout(kind, layout) {
    if (!SHEET_KINDS.some((item) => item.kind === kind) || !KIND_LAYOUT_CHOICES.includes(layout)) return;
    if (state.kindLayouts[kind] === layout) return;
    state.kindLayouts = { ...state.kindLayouts, [kind]: layout };
    changed();
  }

  function setCutLines(on) {
    state.cutLines = Boolean(on);
    changed();
  }

  function setPrintSummary(on) {
    state.printSummary = Boolean(on);
    changed();
  }

  function togglePopover(open) {
    const panel = elements.layoutSettings;
    if (!panel) return;
    const show = typeof open === 'boolean' ? open : panel.classList.contains('hidden');
    panel.classList.toggle('hidden', !show);
    if (elements.layoutSettingsButton) elements.layoutSettingsButton.setAttribute('aria-expanded', String(show));
  }

  // Read once at start; a failure leaves the defaults.
  async function load() {
    const loadSettings = ctx.apis.LoadSheetSettings;
    if (typeof loadSettings !== 'function') return;
    let kept = null;
    try {
      kept = await loadSettings();
    } catch (error) {
      console.warn(`[排版设置读取失败] ${errorText(error)}`);
      return;
    }
    if (!applyKeptSettings(state, kept)) return;
    renderSettings();
    services().preview.scheduleRebuild();
  }

  return { load, renderSettings, setLayoutMode, setKindLayout, setCutLines, setPrintSummary, togglePopover };
}
