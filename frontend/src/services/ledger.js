// The ledger of invoices handed out before, as the page uses it: rows of a
// new batch looked up in it (已报销过), the buyer checked against the user's
// own units (抬头不符), the list sent along with each output for the host to
// record once it went out, the question before handing such rows out again,
// and the 报销记录 panel. Wiring over state; the rules are in
// ../ledger/ledger-model.js and ../recognition/buyer-check.js, the markup
// in ../ledger/ledger-view.js.
import {
  LEDGER_COLUMNS,
  askAgainText,
  ledgerExportFileName,
  ledgerExportRows,
  ledgerKeyOf,
  ledgerRecordOf,
} from '../ledger/ledger-model.js';
import { buyerMismatchOf, normalizeTaxId, unitTaxIdProblem } from '../recognition/buyer-check.js';
import { askToContinue, panelMarkup, parseUnitsText, unitsText } from '../ledger/ledger-view.js';
import { subscribeEvent } from '../shell.js';
import { bytesToBase64, errorText } from '../utils.js';
import { workbookBytes, worksheetOf } from '../workbook.js';
import { UNDO_MS } from './removal.js';

const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
const RECORDED_EVENT = 'app:ledger:recorded';
// The host takes at most this many invoices per look-up.
const LOOK_UP_CHUNK = 5000;
const PANEL_ROWS = 500;
// Long enough to be read: the damage notice names where the file went.
const NOTICE_MS = 15000;
const FIRST_USE_MS = 8000;
const EXPORT_PAGE = 5000;
export const FIRST_USE_TEXT = '已打印、保存或导出的发票会记入报销记录，再次导入时会提示“已报销过”；可在“报销记录”中关闭“记录已打印的发票”';

export function defaultLedgerSettings() {
  return { recording: true, told: false, allowPersonal: true, units: [] };
}

export function createLedgerService(ctx) {
  const { state, apis } = ctx;
  state.ledger = {
    available: false,
    settings: defaultLedgerSettings(),
    batch: '',
    panel: null, // { query, result, selected: Set, message, unitsText, unitsError }
  };
  const services = () => ctx.services;
  let panelHost = null;
  let asking = false;

  function available() {
    return state.ledger.available && typeof apis.LookUpLedger === 'function';
  }

  async function start() {
    const load = apis.LoadLedgerSettings;
    if (typeof load !== 'function') return;
    subscribeEvent(RECORDED_EVENT, (payload) => recorded(payload ?? {}));
    try {
      const kept = await load();
      state.ledger.settings = { ...defaultLedgerSettings(), ...(kept && typeof kept === 'object' ? kept : {}) };
      delete state.ledger.settings.notice;
      state.ledger.available = true;
      if (kept && kept.notice) services().notice.warning(kept.notice, NOTICE_MS);
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  async function saveSettings() {
    if (typeof apis.SaveLedgerSettings !== 'function') return;
    try {
      await apis.SaveLedgerSettings(state.ledger.settings);
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  // The buyer check of every entry (again after the own units changed).
  function checkBuyers(entries = state.files) {
    for (const entry of entries) entry.buyerMismatch = buyerMismatchOf(entry, state.ledger.settings);
  }

  // A batch's rows, once read: seen before or not, buyer right or not.
  // `lookUp: false`: the buyer check alone.
  async function checkEntries(entries, { lookUp = true } = {}) {
    checkBuyers(entries);
    if (!available() || !lookUp) return;
    const keyed = entries.map((entry) => ({ entry, key: ledgerKeyOf(entry) })).filter((item) => item.key);
    try {
      for (let at = 0; at < keyed.length; at += LOOK_UP_CHUNK) {
        const chunk = keyed.slice(at, at + LOOK_UP_CHUNK);
        const answers = await apis.LookUpLedger(chunk.map((item) => item.key));
        chunk.forEach((item, index) => {
          const seen = Array.isArray(answers) ? answers[index] : null;
          item.entry.ledgerSeen = seen && typeof seen === 'object' ? seen : null;
        });
      }
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  // What an output passes to the host for its invoices to be recorded: {}
  // when nothing is to be recorded, null when the user would rather not hand
  // out again what went out before.
  async function outputOptions(route, entries) {
    if (!available()) return {};
    const question = askAgainText(entries, route);
    if (question) {
      // One question at a time: a second click meanwhile starts nothing.
      if (asking) return null;
      asking = true;
      try {
        if (!(await askToContinue(question, route))) return null;
      } finally {
        asking = false;
      }
    }
    const settings = state.ledger.settings;
    if (!settings.recording) return {};
    const record = ledgerRecordOf(entries, state.ledger.batch);
    if (!record.invoices.length) return {};
    if (!settings.told) {
      settings.told = true;
      services().notice.info(FIRST_USE_TEXT, FIRST_USE_MS);
      saveSettings();
    }
    return { ledger: record };
  }

  function recorded(payload) {
    if (payload.error) {
      services().notice.error(String(payload.error));
      return;
    }
    if (state.ledger.panel) search();
  }

  // --- the panel --------------------------------------------------------
  function renderPanel() {
    const panel = state.ledger.panel;
    if (!panel) {
      if (panelHost) panelHost.remove();
      panelHost = null;
      return;
    }
    if (!panelHost) {
      panelHost = document.createElement('div');
      panelHost.className = 'ledger-modal';
      panelHost.addEventListener('click', onPanelClick);
      panelHost.addEventListener('change', onPanelChange);
      panelHost.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') closePanel();
      });
      panelHost.addEventListener('submit', (event) => {
        event.preventDefault();
        readQuery();
        search();
      });
      document.body.appendChild(panelHost);
    }
    // What is typed in the search fields survives the redraw.
    readQuery();
    const focused = document.activeElement && panelHost.contains(document.activeElement) ? document.activeElement.name : '';
    // A tick halfway down the rows keeps them where they were.
    const scrolled = panelHost.querySelector('.ledger-table')?.scrollTop ?? 0;
    const unitsOpen = panelHost.querySelector('.ledger-units')?.open ?? false;
    panelHost.innerHTML = panelMarkup({ ...panel, settings: state.ledger.settings, batch: state.ledger.batch });
    const table = panelHost.querySelector('.ledger-table');
    if (table) table.scrollTop = scrolled;
    const units = panelHost.querySelector('.ledger-units');
    if (units) units.open = unitsOpen || Boolean(panel.unitsError);
    if (focused) {
      const again = panelHost.querySelector(`[name="${CSS.escape(focused)}"]`);
      if (again) again.focus();
    }
  }

  function readQuery() {
    if (!panelHost || !state.ledger.panel || !panelHost.querySelector('[name="number"]')) return;
    const value = (name) => panelHost.querySelector(`[name="${name}"]`)?.value.trim() ?? '';
    state.ledger.panel.query = { number: value('number'), seller: value('seller'), batch: value('batchQuery'), from: value('from'), to: value('to') };
  }

  async function search() {
    const panel = state.ledger.panel;
    if (!panel || typeof apis.QueryLedger !== 'function') return;
    try {
      panel.result = await apis.QueryLedger({ ...panel.query, limit: PANEL_ROWS });
      const present = new Set(panel.result.entries.map((e) => e.id));
      panel.selected = new Set([...panel.selected].filter((id) => present.has(id)));
    } catch (error) {
      panel.message = errorText(error);
    }
    renderPanel();
  }

  async function openPanel() {
    if (!available()) return;
    state.ledger.panel = {
      query: {},
      result: null,
      selected: new Set(),
      message: '',
      unitsText: unitsText(state.ledger.settings.units),
      unitsError: '',
    };
    renderPanel();
    await search();
  }

  function closePanel() {
    state.ledger.panel = null;
    renderPanel();
  }

  // Rows taken out can be asked back (the latest removal) with the list's
  // own undo: a notice with 撤销 for as long as the list's removals keep it.
  async function removeRows(call, what) {
    const panel = state.ledger.panel;
    try {
      const answer = await call();
      panel.selected = new Set();
      panel.message = '';
      if (answer && answer.removal) {
        const removal = answer.removal;
        services().notice.info(what, UNDO_MS, { actions: [{ label: '撤销', run: () => undo(removal) }] });
      }
    } catch (error) {
      panel.message = errorText(error);
    }
    await search();
    await recheckList();
  }

  async function undo(removal) {
    try {
      await apis.UndoLedgerRemoval(removal);
    } catch (error) {
      services().notice.error(errorText(error));
    }
    if (state.ledger.panel) await search();
    await recheckList();
  }

  // The list's 已报销过 follows what the ledger now holds.
  async function recheckList() {
    if (!state.files.length) return;
    await checkEntries(state.files);
    services().queue.renderQueue();
  }

  async function exportLedger() {
    const panel = state.ledger.panel;
    try {
      const entries = [];
      for (let offset = 0; ; offset += EXPORT_PAGE) {
        const page = await apis.QueryLedger({ ...panel.query, limit: EXPORT_PAGE, offset });
        entries.push(...page.entries);
        if (page.entries.length < EXPORT_PAGE) break;
      }
      const types = LEDGER_COLUMNS.map((column) => (column === '金额' || column === '价税合计' ? 'amount' : 'text'));
      const book = { sheets: [worksheetOf('报销记录', LEDGER_COLUMNS, types, ledgerExportRows(entries))] };
      const name = ledgerExportFileName(new Date());
      // Written by the host where it can, with the list's formatting (bold frozen header).
      if (typeof apis.SaveInvoiceSpreadsheet === 'function') await apis.SaveInvoiceSpreadsheet(book, name, 'xlsx');
      else await apis.SaveGeneratedFile(name, await bytesToBase64(workbookBytes(await ctx.deps.getXlsx(), book), XLSX_MIME), 'xlsx');
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  function saveUnits() {
    const panel = state.ledger.panel;
    const input = panelHost?.querySelector('[name="units"]');
    panel.unitsText = input ? input.value : panel.unitsText;
    const units = parseUnitsText(panel.unitsText);
    const problem = units.map((unit) => unitTaxIdProblem(unit.taxId)).find(Boolean);
    if (problem) {
      panel.unitsError = problem;
      renderPanel();
      return;
    }
    panel.unitsError = '';
    state.ledger.settings.units = units.map((unit) => ({ name: unit.name, taxId: normalizeTaxId(unit.taxId) }));
    saveSettings();
    checkBuyers();
    services().queue.renderQueue();
    panel.message = '本单位已保存';
    renderPanel();
  }

  function onPanelClick(event) {
    const button = event.target.closest('[data-action]');
    if (!button || button.disabled) return;
    const panel = state.ledger.panel;
    const action = button.dataset.action;
    if (action === 'close') closePanel();
    else if (action === 'search') {
      readQuery();
      search();
    } else if (action === 'export') exportLedger();
    else if (action === 'delete' && panel.selected.size) {
      removeRows(() => apis.DeleteLedgerEntries([...panel.selected]), `已删除 ${panel.selected.size} 条`);
    } else if (action === 'clear') removeRows(() => apis.ClearLedger(), '已清空报销记录');
    else if (action === 'save-units') saveUnits();
  }

  function onPanelChange(event) {
    const target = event.target;
    const panel = state.ledger.panel;
    if (!panel) return;
    if (target.name === 'pick') {
      const id = Number(target.value);
      if (target.checked) panel.selected.add(id);
      else panel.selected.delete(id);
      renderPanel();
    } else if (target.name === 'pick-all') {
      panel.selected = target.checked && panel.result ? new Set(panel.result.entries.map((e) => e.id)) : new Set();
      renderPanel();
    } else if (target.name === 'recording') {
      state.ledger.settings.recording = target.checked;
      state.ledger.settings.told = true;
      saveSettings();
    } else if (target.name === 'allowPersonal') {
      state.ledger.settings.allowPersonal = target.checked;
      saveSettings();
      checkBuyers();
      services().queue.renderQueue();
    } else if (target.name === 'batch') {
      state.ledger.batch = target.value.trim();
    } else if (target.name === 'units') {
      panel.unitsText = target.value;
    }
  }

  return {
    start,
    available,
    checkEntries,
    checkBuyers,
    outputOptions,
    openPanel,
    closePanel,
    // The batch label outputs are recorded under ("2026年11月差旅").
    setBatch: (label) => {
      state.ledger.batch = String(label ?? '').trim();
    },
  };
}
