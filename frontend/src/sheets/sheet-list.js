// Which sheets the outputs hold, before anything is drawn: the summary pages
// first (when asked for), then the invoices' pages in one layout or, in the
// automatic layout, in one run of sheets per kind. The preview composes its
// bitmaps from this list and the sheet plan states the same list in points,
// so the two cannot disagree about a sheet.

import { normalizeLayout } from './compose.js';
import { summaryPages } from './summary-sheet.js';
import { sheetKindOf } from './sheet-kinds.js';

export const AUTO_LAYOUT = 'auto';
export const LAYOUT_MODES = Object.freeze(['dual', 'single', 'quad', AUTO_LAYOUT]);
export const KIND_LAYOUT_CHOICES = Object.freeze(['single', 'dual', 'quad']);
export const LAYOUT_LABELS = Object.freeze({ single: '1张/页', dual: '2张/页', quad: '4张/页' });

// The kinds a batch is laid out by, in the order of their settings; a run's
// place among the sheets follows the queue, not this order.
export const SHEET_KINDS = Object.freeze([
  Object.freeze({ kind: 'invoice', label: '发票' }),
  Object.freeze({ kind: 'train', label: '火车票' }),
  Object.freeze({ kind: 'air', label: '机票' }),
  Object.freeze({ kind: 'unrecognised', label: '未识别' }),
]);

// Invoices with their item tables at half a sheet, tickets at a quarter,
// anything unread whole.
export const DEFAULT_KIND_LAYOUTS = Object.freeze({ invoice: 'dual', train: 'quad', air: 'quad', unrecognised: 'single' });

export function normalizeLayoutMode(mode) {
  return LAYOUT_MODES.includes(mode) ? mode : 'dual';
}

export function normalizeKindLayouts(value) {
  const layouts = { ...DEFAULT_KIND_LAYOUTS };
  if (value && typeof value === 'object') {
    for (const { kind } of SHEET_KINDS) {
      if (KIND_LAYOUT_CHOICES.includes(value[kind])) layouts[kind] = value[kind];
    }
  }
  return layouts;
}

// Cut lines until the user says otherwise: on in the automatic layout, off
// (today's solid dividers) in the three layouts chosen by hand.
export function cutLinesShown(cutLines, layoutMode) {
  return typeof cutLines === 'boolean' ? cutLines : normalizeLayoutMode(layoutMode) === AUTO_LAYOUT;
}

// The settings the sheets are made from, whatever the caller holds: a layout
// mode alone (the three layouts as ever) or the page state's fields.
export function sheetSettingsOf(layout, showDivider = true) {
  const given = layout && typeof layout === 'object' ? layout : { layoutMode: layout };
  const layoutMode = normalizeLayoutMode(given.layoutMode);
  return {
    layoutMode,
    kindLayouts: normalizeKindLayouts(given.kindLayouts),
    showDivider: given.showDivider === undefined ? Boolean(showDivider) : Boolean(given.showDivider),
    cutLines: cutLinesShown(given.cutLines, layoutMode),
    summary: given.summary === true,
    summaryDate: given.summaryDate instanceof Date ? given.summaryDate : null,
  };
}

// The pages of the entries that rendered, in queue order, each with its entry
// and 1-based number; entries still rendering or failed give none.
export function placedPages(files) {
  const placed = [];
  for (const entry of Array.isArray(files) ? files : []) {
    if (!entry || entry.previewStatus !== 'ready' || !Array.isArray(entry.pages)) continue;
    entry.pages.forEach((image, index) => placed.push({ entry, number: index + 1, image }));
  }
  return placed;
}

// Runs of pages sharing one layout: the whole batch, or in the automatic
// layout one run per kind, the kinds in the order their first entry has in
// the queue and each kind's entries in queue order. A kind's last sheet may
// stay half empty; no other kind fills it.
export function layoutRuns(files, settings) {
  const pages = placedPages(files);
  if (settings.layoutMode !== AUTO_LAYOUT) {
    return pages.length ? [{ layout: normalizeLayout(settings.layoutMode), kind: null, label: '', pages }] : [];
  }
  const runs = new Map();
  for (const page of pages) {
    const kind = sheetKindOf(page.entry);
    if (!runs.has(kind)) {
      const { label } = SHEET_KINDS.find((item) => item.kind === kind) || { label: '' };
      runs.set(kind, { layout: settings.kindLayouts[kind] || 'dual', kind, label, pages: [] });
    }
    runs.get(kind).pages.push(page);
  }
  return [...runs.values()];
}

function perSheetOf(layout) {
  if (layout === 'quad') return 4;
  if (layout === 'dual') return 2;
  return 1;
}

// The sheets in order: { type: 'summary', page, number, count } for each
// summary page, then { type: 'pages', layout, pages, cutLines, group } for
// each invoice sheet, `group` naming its kind's run ({ kind, label, layout,
// sheets, first }) in the automatic layout and null otherwise.
export function sheetList(files, settingsOrMode, showDivider) {
  const settings = sheetSettingsOf(settingsOrMode, showDivider);
  const sheets = [];
  if (settings.summary) {
    const pages = summaryPages(files, { date: settings.summaryDate || new Date() });
    pages.forEach((page, index) => sheets.push({ type: 'summary', page, number: index + 1, count: pages.length }));
  }
  for (const run of layoutRuns(files, settings)) {
    const perSheet = perSheetOf(run.layout);
    const count = Math.ceil(run.pages.length / perSheet);
    for (let i = 0; i < count; i += 1) {
      sheets.push({
        type: 'pages',
        layout: run.layout,
        pages: run.pages.slice(i * perSheet, (i + 1) * perSheet),
        // Lines only run between slots: a single page has none.
        cutLines: settings.cutLines && run.layout !== 'single',
        showDivider: settings.showDivider,
        group: run.kind ? { kind: run.kind, label: run.label, layout: run.layout, sheets: count, first: i === 0 } : null,
      });
    }
  }
  return sheets;
}
