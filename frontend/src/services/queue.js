// The invoice queue: rows, filters, counts, summary, upload line, toolbar
// state, sorting, row removal and drag to reorder.
import { isSignatureFailure, signatureLineMarkup, signatureTagMarkup, signatureTip } from '../signatures/status.js';
import { escapeHtml } from '../utils.js';
import { splitDetail } from '../causes.js';
import { twinSummary } from '../recognition/twins.js';
import { createFrameWrites } from '../frame-writes.js';
import {
  duplicateKeys,
  eachInvoiceOnce,
  filterQueue,
  formatInvoiceAmount,
  hasBuyerMismatch,
  isLedgerSeen,
  invoiceKindText,
  invoiceNumberTail,
  isDuplicateEntry,
  isNumericInvoiceAmount,
  kindCounts,
  moveEntry,
  rowClassOf,
  sortFiles,
  statusTextOf,
  summarize,
} from '../queue-model.js';
import { KIND_AIR, KIND_FILTERS, KIND_TRAIN } from '../recognition/kinds.js';
import { tripDetails, tripLine } from '../recognition/tickets.js';
import { buyerMismatchText } from '../recognition/buyer-check.js';
import { seenText } from '../ledger/ledger-model.js';

const FILTERS = ['all', 'duplicate', 'unrecognized', 'signature', 'seen', 'buyer'];
const DRAG_HINT = '可按住拖动，调整发票顺序';
// 1 × 1 transparent GIF: with it as drag image no ghost row follows the pointer.
const TRANSPARENT_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// The row icons are drawn by style (a mask over the text colour), not as
// inline SVG: an SVG subtree in each of hundreds of rows doubled what the
// engine spends laying rows out again after a sort.
const DELETE_ICON = '<span class="btn-icon row-icon delete-icon" aria-hidden="true"></span>';
const GRIP_ICON = '<span class="drag-grip row-icon" aria-hidden="true"></span>';

const RECOGNITION_SOURCES = { data: '识别自OFD发票数据', xml: '识别自XML发票数据', qr: '识别自二维码' };
const KIND_SUMMARY_LABELS = [['normal', '普票'], ['special', '专票'], [KIND_TRAIN, '火车票'], [KIND_AIR, '机票']];

// The figure a total leads with: the 价税合计 (the sum reimbursed) where
// every entry counted in it tells one, else the QR amounts' sum.
export function leadingAmount(figure) {
  return figure.count > 0 && figure.totalMissing === 0 ? figure.total : figure.amount;
}

// One line per kind: "火车票：2 张，计 600.00元".
export function kindTotalsText(kinds) {
  return KIND_SUMMARY_LABELS
    .map(([key, label]) => `${label}：${kinds[key].count} 张，计 ${formatInvoiceAmount(leadingAmount(kinds[key]))}元`)
    .join('\n');
}

function cellText(value) {
  const text = String(value ?? '').trim();
  return text ? text : '--';
}

// Printed-text additions to a row: the tax-inclusive total under the amount,
// the tag of an invoice read from its text, and the line of a QR/text
// disagreement.
const TEXT_SOURCE_TAGS = {
  text: { tag: '文本', tip: '二维码无法读取，由票面文字识别' },
  ocr: { tag: 'OCR', tip: '二维码无法读取，由图片文字识别(OCR)' },
};

// The amount cell: the 价税合计 large where the row tells it, and the QR
// amount small under it where the two differ (the amount before tax of a
// classic invoice); else the QR amount alone.
function amountMarkup(entry) {
  const qr = isNumericInvoiceAmount(entry.invoiceAmount) ? formatInvoiceAmount(entry.invoiceAmount) : '';
  const total = isNumericInvoiceAmount(entry.invoiceTotal) ? formatInvoiceAmount(entry.invoiceTotal) : '';
  if (!total) return `<span class="amount-main">${escapeHtml(qr ? `${qr}元` : '--')}</span>`;
  const main = `<span class="amount-main" title="${escapeHtml(`价税合计 ${total}元`)}">${escapeHtml(`${total}元`)}</span>`;
  if (!qr || qr === total) return main;
  return `${main}<span class="amount-qr" title="${escapeHtml(`二维码金额（不含税） ${qr}元`)}">${escapeHtml(`不含税 ${qr}`)}</span>`;
}

function sourceTagMarkup(entry) {
  const source = TEXT_SOURCE_TAGS[entry.recognitionSource];
  if (!source || entry.recognitionStatus !== 'ready') return '';
  const tip = entry.recognitionError ? `${source.tip}（${entry.recognitionError}）` : source.tip;
  return `<span class="source-tag" title="${escapeHtml(tip)}">${escapeHtml(source.tag)}</span>`;
}

// A PDF too large for its kind's limit that can still be read page by page:
// under its cause, the row offers to import it all the same.
function anywayLineMarkup(entry) {
  if (!entry.anywayPath || entry.previewStatus !== 'failed') return '';
  return '<div class="meta-line anyway-line"><button type="button" class="anyway-btn" title="从磁盘逐页读取，只取前 50 页">仍然导入</button></div>';
}

// A straightened photo's row offers the photo as it was taken, and back.
function photoButtonMarkup(entry) {
  if (!entry.paper) return '';
  const label = entry.showOriginal ? '矫正' : '原图';
  const tip = entry.showOriginal ? '显示矫正后的票面' : '显示拍摄的原图';
  return `<button type="button" class="photo-btn" aria-pressed="${entry.showOriginal ? 'true' : 'false'}" title="${escapeHtml(tip)}">${escapeHtml(label)}</button>`;
}

// A ticket's second line: its trip (the rest in the tooltip), or why the
// trip is missing (the fields came from the QR code alone).
function ticketLineMarkup(entry) {
  if (entry.recognitionStatus !== 'ready') return '';
  if (entry.ticket) {
    return `<div class="meta-line trip-line" title="${escapeHtml(tripDetails(entry.ticket))}">${escapeHtml(tripLine(entry.ticket))}</div>`;
  }
  if (!entry.ticketError) return '';
  const text = `仅二维码：${entry.ticketError}`;
  return `<div class="meta-line source-line" title="${escapeHtml(text)}">${escapeHtml(text)}</div>`;
}

// When and in what a row went out before: "2026-11-03 打印 · 2026年11月差旅".
function seenLineMarkup(entry) {
  if (!isLedgerSeen(entry)) return '';
  const text = seenText(entry.ledgerSeen);
  const times = entry.ledgerSeen.times > 1 ? `（共 ${entry.ledgerSeen.times} 次）` : '';
  return `<div class="meta-line seen-line" title="${escapeHtml(`已报销过：${text}${times}`)}">${escapeHtml(text)}</div>`;
}

// The buyer check's tag beside the status, the found buyer in its tooltip.
function buyerTagMarkup(entry) {
  if (!hasBuyerMismatch(entry)) return '';
  return `<span class="buyer-tag" title="${escapeHtml(buyerMismatchText(entry.buyerMismatch))}">抬头不符</span>`;
}

function warningLineMarkup(entry) {
  // What the reading found, and what the rendering left out of the file.
  const text = [entry.recognitionWarning, entry.pageNote].filter(Boolean).join('；');
  if (!text) return '';
  return `<div class="meta-line warn-line" title="${escapeHtml(text)}">${escapeHtml(text)}</div>`;
}

// Which of the nodes `current` can stay where they are on the way to the
// order `wanted`: the longest run of them, not necessarily adjacent, that is
// already in that order. Every other node is moved in, so rows added at the
// end move no other row, and a sort moves only the rows it must (a row moved
// is laid out again from scratch; hundreds of them hold the page's thread).
export function rowsLeftInPlace(current, wanted) {
  const position = new Map(wanted.map((node, index) => [node, index]));
  const sequence = current.filter((node) => position.has(node));
  // Longest increasing subsequence of the wanted positions, in n log n:
  // ends[k] is where in `sequence` the run of length k + 1 ending lowest ends.
  const ends = [];
  const before = new Array(sequence.length);
  sequence.forEach((node, index) => {
    const at = position.get(node);
    let low = 0;
    let high = ends.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (position.get(sequence[ends[middle]]) < at) low = middle + 1;
      else high = middle;
    }
    before[index] = low > 0 ? ends[low - 1] : -1;
    ends[low] = index;
  });
  const staying = new Set();
  for (let index = ends.length > 0 ? ends[ends.length - 1] : -1; index >= 0; index = before[index]) staying.add(sequence[index]);
  return staying;
}

// At most this many rows are moved in one redraw; the rest follow a little
// later, after the engine has laid out and painted these.
const ROWS_MOVED_PER_TURN = 50;
// Row redraws of a batch at work (see renderBatchProgress).
const BATCH_ROWS_MS = 250;
const REST_DELAY_MS = 20;

// Every entry field a row's markup is made from (directly or through the
// queue model's helpers), with its type, and whether the entry is a
// duplicate: while these stay the same the row's markup does too, and a
// redraw need not build it again (hundreds of rows, on every completion).
const ROW_FIELDS = [
  'localFileId', 'name', 'ext', 'invoiceType', 'invoiceNumber', 'invoiceDate', 'invoiceAmount', 'invoiceTotal',
  'previewStatus', 'previewError', 'recognitionStatus', 'recognitionSource', 'recognitionError', 'recognitionWarning',
  'pageNote', 'paper', 'showOriginal', 'twinNames', 'signatureStatus', 'anywayPath',
];

export function rowSignature(entry, duplicates) {
  let signature = isDuplicateEntry(entry, duplicates) ? 'd' : 'u';
  for (const field of ROW_FIELDS) {
    const value = entry[field];
    signature += `\u0001${typeof value}:${String(value)}`;
  }
  // A ticket's data is an object: its line stands for it.
  // So is the signature check's answer, by what its tag and tooltip say,
  // and the ledger's and the buyer check's texts.
  return `${signature}\u0001${entry.ticket ? tripLine(entry.ticket) : ''}\u0001${entry.ticketError ?? ''}`
    + `\u0001${entry.signature ? `${entry.signature.verdict}:${signatureTip(entry.signature)}` : ''}`
    + `\u0001${isLedgerSeen(entry) ? seenText(entry.ledgerSeen) : ''}\u0001${hasBuyerMismatch(entry) ? buyerMismatchText(entry.buyerMismatch) : ''}`;
}

// Puts the container's rows (all of them wanted) into the order `wanted`,
// moving at most ROWS_MOVED_PER_TURN of them: the rows left in place stay,
// the others go in before them from the top, each run of neighbours in one
// insertion. True when the order is complete.
function putRowsInOrder(container, wanted) {
  const staying = rowsLeftInPlace(Array.from(container.childNodes), wanted);
  let moves = 0;
  let run = [];
  const insertRun = (next) => {
    if (run.length === 1) {
      container.insertBefore(run[0], next);
    } else if (run.length > 1) {
      const fragment = document.createDocumentFragment();
      fragment.append(...run);
      container.insertBefore(fragment, next);
    }
    moves += run.length;
    run = [];
  };
  let at = 0;
  for (; at < wanted.length && moves + run.length < ROWS_MOVED_PER_TURN; at += 1) {
    if (staying.has(wanted[at])) insertRun(wanted[at]);
    else run.push(wanted[at]);
  }
  // A run cut short by the budget goes before the next row left in place,
  // which keeps every moved row in its wanted order.
  let next = at;
  while (next < wanted.length && !staying.has(wanted[next])) next += 1;
  insertRun(next < wanted.length ? wanted[next] : null);
  return moves + staying.size === wanted.length;
}

export function rowMarkup(entry, duplicates) {
  // The cause in the line; the library's or system's own words, where the
  // message keeps them, in its tooltip.
  const failure = splitDetail(entry.previewError);
  const errorLine = entry.previewStatus === 'failed' && entry.previewError
    ? `<div class="meta-line error-line" title="${escapeHtml(failure.detail ? `${failure.message}\n详情：${failure.detail}` : failure.message)}">${escapeHtml(`预览失败：${failure.message}`)}</div>`
    : '';
  // OFD and XML invoices are read from their own data or from the QR code;
  // the row says which, and which files one invoice came as.
  const twins = twinSummary(entry);
  const ownData = (entry.ext === 'ofd' || entry.ext === 'xml') && !entry.ticketError;
  const source = (ownData || twins) && RECOGNITION_SOURCES[entry.recognitionSource]
    ? RECOGNITION_SOURCES[entry.recognitionSource]
    : '';
  const files = entry.twinNames ? `${entry.name}\n${entry.twinNames}` : entry.name;
  const filesTip = twins ? ` title="${escapeHtml(files)}"` : '';
  const sourceLine = source || twins
    ? `<div class="meta-line source-line"${filesTip}>${escapeHtml([source, twins].filter(Boolean).join(' · '))}</div>`
    : '';
  // Why nothing was read, on the status of a row left unrecognised.
  const status = statusTextOf(entry, duplicates);
  const unreadTip = status === '未识别' && entry.recognitionError ? ` title="${escapeHtml(entry.recognitionError)}"` : '';
  return `<div class="${escapeHtml(rowClassOf(entry, duplicates))}" draggable="true" data-file-id="${escapeHtml(entry.localFileId)}">`
    + `<div class="queue-cell name" title="${escapeHtml(files)}">${escapeHtml(entry.name)}</div>`
    + `<div class="queue-cell type">${escapeHtml(invoiceKindText(entry))}</div>`
    + `<div class="queue-cell number">${escapeHtml(cellText(invoiceNumberTail(entry)))}</div>`
    + `<div class="queue-cell date">${escapeHtml(cellText(entry.invoiceDate))}</div>`
    + `<div class="queue-cell amount">${amountMarkup(entry)}</div>`
    + `<div class="queue-cell status"><span class="status-text"${unreadTip}>${escapeHtml(status)}</span>${sourceTagMarkup(entry)}${buyerTagMarkup(entry)}</div>`
    + `<div class="queue-cell signature">${signatureTagMarkup(entry, escapeHtml)}</div>`
    + '<div class="queue-cell actions">'
    + photoButtonMarkup(entry)
    + `<button type="button" class="remove-btn delete-btn" aria-label="删除" title="删除">${DELETE_ICON}</button>`
    + GRIP_ICON
    + '</div>'
    + errorLine
    + anywayLineMarkup(entry)
    + signatureLineMarkup(entry, escapeHtml)
    + sourceLine
    + ticketLineMarkup(entry)
    + seenLineMarkup(entry)
    + warningLineMarkup(entry)
    + '</div>';
}

export function createQueueService(ctx) {
  const { state, elements } = ctx;
  const services = () => ctx.services;

  const tooltip = document.createElement('div');
  tooltip.className = 'drag-tooltip';
  tooltip.textContent = DRAG_HINT;
  document.body.appendChild(tooltip);

  const transparentImage = new Image(1, 1);
  transparentImage.src = TRANSPARENT_GIF;

  // What each row was built from ({ signature, markup }), to tell which rows
  // a redraw can keep without building their markup again.
  const rowBuilds = new WeakMap();
  const progressWrites = createFrameWrites();

  function rows() {
    return elements.queue ? Array.from(elements.queue.querySelectorAll('.queue-item')) : [];
  }

  function rowAt(x, y) {
    const hit = document.elementFromPoint(x, y);
    const row = hit ? hit.closest('.queue-item') : null;
    return row && elements.queue && elements.queue.contains(row) ? row : null;
  }

  function highlightRowAt(x, y) {
    const target = rowAt(x, y);
    for (const row of rows()) row.classList.toggle('row-active', row === target);
    return target;
  }

  function clearRowHighlight() {
    for (const row of rows()) row.classList.remove('row-active');
  }

  function placeDragTooltip(row) {
    if (!row) return;
    const rect = row.getBoundingClientRect();
    // Fixed position in window pixels; centred by the style's translateX(-50%).
    tooltip.style.top = `${rect.top}px`;
    tooltip.style.left = `${rect.left + rect.width / 2}px`;
  }

  // Text written only when it changes: a write lays out what holds it again,
  // and the file count sits in the same card as hundreds of rows.
  function setText(element, text) {
    const value = String(text);
    if (element && element.textContent !== value) element.textContent = value;
  }

  function setEmptyLook(empty) {
    for (const selector of ['.table-card', '.invoice-area']) {
      const element = document.querySelector(selector);
      if (element) element.classList.toggle('is-empty', empty);
    }
  }

  function insertEmptyCard(container) {
    const template = document.getElementById('queue-empty-template');
    if (template) container.appendChild(template.content.cloneNode(true));
  }

  // The whole list's 价税合计 on its own, shown only where the figures do
  // not lead with it already (some recognised invoice prints none); its
  // tooltip says how many are not in it.
  function renderTaxInclusiveSummary(figure) {
    setText(elements.taxInclusiveAmount, `${formatInvoiceAmount(figure.total)}元`);
    const item = elements.taxInclusiveAmount ? elements.taxInclusiveAmount.closest('.summary-item') : null;
    if (!item) return;
    const title = figure.totalMissing ? `另有${figure.totalMissing}张未读到价税合计，未计入` : '';
    if (item.title !== title) item.title = title;
    const redundant = figure.count === 0 || figure.totalMissing === 0;
    if (item.hidden !== redundant) item.hidden = redundant;
  }

  // A figure of the bar: its leading amount, and the QR amounts' sum beside
  // it where that differs (the amounts before tax of classic invoices).
  function renderFigure(amountElement, qrElement, figure) {
    const lead = leadingAmount(figure);
    const withTotal = figure.count > 0 && figure.totalMissing === 0;
    setText(amountElement, `${formatInvoiceAmount(lead)}元`);
    const title = withTotal ? '价税合计' : (figure.totalMissing ? `二维码金额（${figure.totalMissing} 张未读到价税合计）` : '');
    if (amountElement && amountElement.title !== title) amountElement.title = title;
    if (!qrElement) return;
    const differs = withTotal && formatInvoiceAmount(lead) !== formatInvoiceAmount(figure.amount);
    setText(qrElement, differs ? `二维码 ${formatInvoiceAmount(figure.amount)}元` : '');
    if (qrElement.title !== '二维码金额之和（专票、普票为不含税金额）') qrElement.title = '二维码金额之和（专票、普票为不含税金额）';
    if (qrElement.hidden !== !differs) qrElement.hidden = !differs;
  }

  // "另有重复 N 张未计入": the later copies of invoices counted.
  function renderLeftOut(count) {
    const item = elements.duplicatesLeftOut;
    setText(item, count ? `另有重复 ${count} 张未计入` : '');
    if (item && item.hidden !== (count === 0)) item.hidden = count === 0;
    const button = elements.removeDuplicatesButton;
    const copies = eachInvoiceOnce(state.files).leftOut.length;
    setText(button, copies ? `移除重复 (${copies})` : '');
    if (button && button.hidden !== (copies === 0)) button.hidden = copies === 0;
  }

  // Tickets' own figure, shown only when the queue holds any; the bar's
  // tooltip gives every kind's count and sum.
  function renderTicketSummary(totals) {
    setText(elements.ticketCount, totals.tickets.count);
    setText(elements.ticketAmount, `${formatInvoiceAmount(leadingAmount(totals.tickets))}元`);
    const item = elements.ticketCount ? elements.ticketCount.closest('.summary-item') : null;
    if (item && item.hidden !== (totals.tickets.count === 0)) item.hidden = totals.tickets.count === 0;
    const title = kindTotalsText(totals.kinds);
    if (elements.queueSummary && elements.queueSummary.title !== title) elements.queueSummary.title = title;
  }

  // The counts on the filter tabs.
  function renderTabCounts() {
    const duplicates = duplicateKeys(state.files);
    setText(elements.fileCount, state.files.length);
    setText(elements.duplicateCount, state.files.filter((entry) => isDuplicateEntry(entry, duplicates)).length);
    setText(elements.unrecognizedCount, state.files.filter((entry) => entry.recognitionStatus === 'unrecognized').length);
    // The tab is there while it has rows to show (or is the one chosen): the
    // toolbar keeps its room otherwise.
    const badSignatures = state.files.filter(isSignatureFailure).length;
    setText(elements.signatureCount, badSignatures);
    const signatureTab = elements.signatureCount ? elements.signatureCount.closest('.invoice-tab') : null;
    const tabHidden = badSignatures === 0 && state.queueFilter !== 'signature';
    if (signatureTab && signatureTab.hidden !== tabHidden) signatureTab.hidden = tabHidden;
    // The ledger's and the buyer check's tabs show while they have rows (or are chosen).
    const filter = currentFilter();
    for (const [tabFilter, element, count] of [
      ['seen', elements.seenCount, state.files.filter(isLedgerSeen).length],
      ['buyer', elements.buyerMismatchCount, state.files.filter(hasBuyerMismatch).length],
    ]) {
      setText(element, count);
      const tab = element ? element.closest('.invoice-tab') : null;
      const hidden = count === 0 && filter !== tabFilter;
      if (tab && tab.hidden !== hidden) tab.hidden = hidden;
    }
    // The kind filter's choices carry their counts.
    const counts = kindCounts(state.files);
    for (const option of elements.kindFilter ? Array.from(elements.kindFilter.options) : []) {
      const kind = KIND_FILTERS.find((item) => item.value === option.value);
      if (kind) setText(option, `${kind.label} ${counts[kind.value] ?? 0}`);
    }
  }

  // The totals under the list.
  function renderSummaryBar() {
    const totals = summarize(state.files);
    setText(elements.recognizedCount, totals.recognized.count);
    renderFigure(elements.recognizedAmount, elements.recognizedQrAmount, totals.recognized);
    setText(elements.normalCount, totals.normal.count);
    renderFigure(elements.normalAmount, elements.normalQrAmount, totals.normal);
    setText(elements.specialCount, totals.special.count);
    renderFigure(elements.specialAmount, elements.specialQrAmount, totals.special);
    renderTicketSummary(totals);
    renderTaxInclusiveSummary(totals.recognized);
    renderLeftOut(totals.leftOut);
    renderSeenSummary(totals.seen);
    renderSignatureSummary();
  }

  // Rows handed out before, apart from the totals; shown while there are any.
  function renderSeenSummary(seen) {
    setText(elements.seenSummaryCount, seen.count);
    renderFigure(elements.seenSummaryAmount, null, seen);
    const item = elements.seenSummaryCount ? elements.seenSummaryCount.closest('.summary-item') : null;
    if (item && item.hidden !== (seen.count === 0)) item.hidden = seen.count === 0;
  }

  // Files whose signature is bad, in red, while there are any.
  function renderSignatureSummary() {
    const bad = state.files.filter(isSignatureFailure).length;
    setText(elements.signatureInvalidCount, bad);
    const item = elements.signatureInvalidCount ? elements.signatureInvalidCount.closest('.summary-item') : null;
    if (item && item.hidden !== (bad === 0)) item.hidden = bad === 0;
  }

  function renderSummary() {
    renderTabCounts();
    renderSummaryBar();
  }

  // Taken out with an undo (removal.js): the list redraws at once, the
  // sheets follow.
  function removeEntries(entries, options) {
    if (!entries.length) return;
    services().removal.remove(entries, options);
    renderQueue();
    renderToolbarState();
    services().preview.scheduleRebuild();
  }

  function removeEntry(fileId) {
    const entry = state.files.find((item) => item.localFileId === fileId);
    if (entry) removeEntries([entry]);
  }

  // The selected rows (Delete, Backspace).
  function removeSelected() {
    removeEntries(state.files.filter((entry) => state.selectedIds.has(entry.localFileId)));
  }

  // 移除重复: every copy after an invoice's first entry in the list.
  function removeDuplicates() {
    removeEntries(eachInvoiceOnce(state.files).leftOut, { duplicates: true });
  }

  function attachRowHandlers(row) {
    const fileId = row.dataset.fileId;
    row.addEventListener('dragstart', (event) => {
      state.dragFileId = fileId;
      state.dragDirty = false;
      row.classList.add('dragging');
      document.body.classList.add('queue-dragging', 'drag-hint-dismissed');
      highlightRowAt(event.clientX, event.clientY);
      if (event.dataTransfer) {
        event.dataTransfer.setDragImage(transparentImage, 0, 0);
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', fileId);
      }
    });
    row.addEventListener('dragover', (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
      if (!state.dragFileId || state.dragFileId === fileId) return;
      highlightRowAt(event.clientX, event.clientY);
      // Looked up now: a row kept across redraws may have moved.
      const index = state.files.findIndex((entry) => entry.localFileId === fileId);
      const from = state.files.findIndex((entry) => entry.localFileId === state.dragFileId);
      if (from < 0 || index < 0 || from === index) return;
      state.files = moveEntry(state.files, from, index);
      state.dragDirty = true;
      renderQueue();
    });
    row.addEventListener('drop', (event) => {
      event.preventDefault();
      document.body.classList.remove('queue-dragging');
    });
    // The source row may have been replaced by a redraw during the drag;
    // Chromium and WebKit still deliver dragend to the detached source node.
    row.addEventListener('dragend', () => {
      state.dragFileId = null;
      row.classList.remove('dragging');
      for (const other of rows()) other.classList.remove('dragging');
      document.body.classList.remove('queue-dragging');
      if (state.dragDirty) {
        state.dragDirty = false;
        services().preview.scheduleRebuild();
      } else {
        renderQueue();
      }
    });
    // Delegated: a row's content is replaced when what it shows changes.
    row.addEventListener('click', (event) => {
      if (event.target instanceof Element && event.target.closest('.remove-btn')) removeEntry(fileId);
      else if (event.target instanceof Element && event.target.closest('.photo-btn')) services().files.togglePhotoOriginal(fileId);
      else if (event.target instanceof Element && event.target.closest('.anyway-btn')) services().files.importAnyway(fileId);
      else selectRow(fileId, event);
    });
    // A Shift-click picks rows, not the text between them.
    row.addEventListener('mousedown', (event) => {
      if (event.shiftKey) event.preventDefault();
    });
  }

  // A redraw a little later: the rest of a long new order, or a sort's.
  let redrawScheduled = false;
  function scheduleRedraw() {
    if (redrawScheduled) return;
    redrawScheduled = true;
    setTimeout(() => {
      redrawScheduled = false;
      renderQueue();
    }, REST_DELAY_MS);
  }

  function renderQueue() {
    renderSummary();
    renderRows();
  }

  // A batch's progress: the progress line at once; the rows, the tab counts
  // and the totals under the list each in a rendering update of its own
  // after it (frame-writes.js). Written together, they had the engine paint
  // the whole window again for every invoice of a batch.
  // While a batch is read the rows, tab counts and totals are redrawn at
  // most once per BATCH_ROWS_MS: each redraw looks every row over, and a redraw per
  // finished file made a batch of a thousand slow down as it grew and left
  // the page's heap a mountain of row markup to collect.
  let batchRowsTimer = null;
  function renderBatchProgress() {
    renderUploadState();
    const writeRows = () => {
      progressWrites.later('rows', renderRows);
      progressWrites.later('tabs', renderTabCounts);
      progressWrites.later('totals', renderSummaryBar);
    };
    if (!state.isUploading) {
      writeRows();
    } else if (batchRowsTimer === null) {
      batchRowsTimer = setTimeout(() => {
        batchRowsTimer = null;
        writeRows();
      }, BATCH_ROWS_MS);
    }
  }

  function renderRows() {
    const container = elements.queue;
    if (!container) return;
    const activeRow = container.querySelector('.queue-item.row-active');
    const activeId = activeRow ? activeRow.dataset.fileId : null;

    const duplicates = duplicateKeys(state.files);

    const kept = new Map(rows().map((row) => [row.dataset.fileId, row]));
    const filter = currentFilter();
    const kindFilter = currentKindFilter();
    const visible = filterQueue(state.files, filter, duplicates, kindFilter);
    (elements.invoiceTabs || []).forEach((tab, position) => {
      tab.classList.toggle('active', FILTERS[position] === filter);
    });
    if (elements.kindFilter && elements.kindFilter.value !== kindFilter) elements.kindFilter.value = kindFilter;
    pruneSelection();

    const empty = state.files.length === 0;
    setEmptyLook(empty);
    if (empty) {
      container.innerHTML = '';
      insertEmptyCard(container);
      return;
    }
    if (visible.length === 0) {
      container.innerHTML = '<div class="queue-empty"><div class="queue-empty-tip">当前筛选暂无发票</div></div>';
      return;
    }

    // A row whose markup is unchanged is kept as it is: during a batch only
    // the rows that changed are built again, not hundreds of them per invoice.
    const template = document.createElement('template');
    const wanted = visible.map((entry) => {
      const signature = rowSignature(entry, duplicates);
      let row = kept.get(entry.localFileId);
      const built = row && rowBuilds.get(row);
      const markup = built && built.signature === signature ? built.markup : rowMarkup(entry, duplicates);
      if (built && built.markup === markup) {
        built.signature = signature;
        // Only a row that has either look is touched: writing the class of
        // every kept row would have the engine restyle and lay out hundreds
        // of them on every redraw.
        if (row.classList.contains('row-active') || row.classList.contains('dragging')) row.classList.remove('row-active', 'dragging');
      } else {
        template.innerHTML = markup;
        const fresh = template.content.firstElementChild;
        if (row) {
          // A kept row takes the new content: a row put in anew has the
          // engine lay out and paint the whole list again (tens of ms at 500
          // rows, on every completion of a batch); new content does not.
          row.className = fresh.className;
          row.replaceChildren(...fresh.childNodes);
        } else {
          row = fresh;
          attachRowHandlers(row);
        }
        rowBuilds.set(row, { signature, markup });
      }
      // A redraw during a row drag keeps the dragged row's look.
      if (state.dragFileId && entry.localFileId === state.dragFileId) row.classList.add('dragging');
      return row;
    });
    // What is not wanted goes first (rows of removed entries, filtered ones,
    // an empty card); then the rows take their order. A new order for hundreds of rows
    // (a sort) goes in over a few turns of the page's thread, so the engine
    // lays them out in parts.
    const keep = new Set(wanted);
    for (const child of Array.from(container.childNodes)) if (!keep.has(child)) child.remove();
    if (!putRowsInOrder(container, wanted)) scheduleRedraw();
    syncSelectionLook(wanted);

    if (activeId) {
      const again = rows().find((row) => row.dataset.fileId === activeId);
      if (again) {
        again.classList.add('row-active');
        placeDragTooltip(again);
      }
    }
  }

  function renderUploadState() {
    const line = elements.uploadSub;
    if (!line) return;
    let text;
    let busy = false;
    let empty = false;
    if (state.isUploading) {
      text = `正在处理 ${state.uploadDone}/${state.uploadTotal} 个文件...`;
      busy = true;
    } else if (state.files.length === 0) {
      text = '或点击选择本地文件（支持多选）';
      empty = true;
    } else if (state.skippedCount > 0) {
      text = `已上传 ${state.files.length} 个，跳过 ${state.skippedCount} 个`;
    } else {
      text = `已上传${state.files.length}/${state.files.length}个文件`;
    }
    line.textContent = text;
    line.classList.toggle('busy', busy);
    line.classList.toggle('empty', empty);
  }

  function setButton(button, disabled, caption) {
    if (!button) return;
    button.disabled = disabled;
    const span = button.querySelector('span');
    if (span) span.textContent = caption;
  }

  // ---- the rows the outputs take -------------------------------------------

  function currentFilter() {
    return FILTERS.includes(state.queueFilter) ? state.queueFilter : 'all';
  }

  function currentKindFilter() {
    return KIND_FILTERS.some((item) => item.value === state.queueKindFilter) ? state.queueKindFilter : 'all';
  }

  function visibleFiles() {
    return filterQueue(state.files, currentFilter(), duplicateKeys(state.files), currentKindFilter());
  }

  // The rows the outputs are made from: the picked rows while there are
  // any, else the rows the list's filter shows (all of them unfiltered), in
  // the list's order; and whether they were asked for with their copies (a
  // selection, the 重复 tab).
  function listedForOutput() {
    if (state.selectedIds.size) {
      const chosen = state.files.filter((entry) => state.selectedIds.has(entry.localFileId));
      if (chosen.length) return { entries: chosen, copiesWanted: true };
    }
    return { entries: visibleFiles(), copiesWanted: currentFilter() === 'duplicate' };
  }

  // What the sheets, the print and the PDF take: each invoice once, unless
  // its copies were asked for (see listedForOutput).
  function outputFiles() {
    const { entries, copiesWanted } = listedForOutput();
    return eachInvoiceOnce(entries, { copiesWanted }).out;
  }

  // The rows the spreadsheet lists: one per entry of the rows listed, copies
  // included (its totals count each invoice once, by eachInvoiceOnce).
  const exportFiles = () => listedForOutput().entries;

  // Picks that name no entry any more (removed, cleared) are dropped.
  function pruneSelection() {
    if (!state.selectedIds.size) return;
    const present = new Set(state.files.map((entry) => entry.localFileId));
    if ([...state.selectedIds].every((id) => present.has(id))) return;
    state.selectedIds = new Set([...state.selectedIds].filter((id) => present.has(id)));
  }

  // The look of picked rows; only rows whose look changes are touched.
  function syncSelectionLook(rowsShown = rows()) {
    for (const row of rowsShown) {
      const picked = state.selectedIds.has(row.dataset.fileId);
      if (row.classList.contains('selected') !== picked) row.classList.toggle('selected', picked);
    }
  }

  // The outputs follow a new set of rows (the preview makes its sheets again
  // only when what they show changed).
  function outputChanged() {
    renderToolbarState();
    services().preview.scheduleRebuild();
  }

  function selectionChanged() {
    syncSelectionLook();
    outputChanged();
  }

  // Click: this row alone (again: none); Ctrl/Cmd-click: this row in or
  // out; Shift-click: the rows shown from the last clicked one to this one.
  function selectRow(fileId, event) {
    // Ctrl+A and Escape go to the list from now on (a Shift-press does not
    // move the focus by itself: its default is cancelled).
    if (elements.queue && document.activeElement !== elements.queue) elements.queue.focus({ preventScroll: true });
    const adding = event.ctrlKey || event.metaKey;
    if (event.shiftKey && state.selectionAnchor) {
      const shown = visibleFiles().map((entry) => entry.localFileId);
      const from = shown.indexOf(state.selectionAnchor);
      const to = shown.indexOf(fileId);
      if (from >= 0 && to >= 0) {
        const range = shown.slice(Math.min(from, to), Math.max(from, to) + 1);
        state.selectedIds = new Set(adding ? [...state.selectedIds, ...range] : range);
        selectionChanged();
        return;
      }
    }
    const picked = new Set(state.selectedIds);
    if (adding) {
      if (picked.has(fileId)) picked.delete(fileId);
      else picked.add(fileId);
      state.selectedIds = picked;
    } else {
      state.selectedIds = picked.size === 1 && picked.has(fileId) ? new Set() : new Set([fileId]);
    }
    state.selectionAnchor = fileId;
    selectionChanged();
  }

  function selectAllShown() {
    state.selectedIds = new Set(visibleFiles().map((entry) => entry.localFileId));
    selectionChanged();
  }

  function clearSelection() {
    if (!state.selectedIds.size) return;
    state.selectedIds = new Set();
    state.selectionAnchor = null;
    selectionChanged();
  }

  // "已选 N 张" while a selection or the filter narrows what the outputs take.
  function renderOutputScope() {
    const scope = elements.outputScope;
    if (!scope) return;
    pruneSelection();
    const taken = outputFiles().length;
    // Copies left out narrow nothing the user chose: the whole list goes out
    // each invoice once.
    const whole = eachInvoiceOnce(state.files).counted.length;
    const narrowed = state.files.length > 0 && (state.selectedIds.size > 0 || taken !== whole);
    scope.classList.toggle('hidden', !narrowed);
    setText(elements.outputScopeText, narrowed ? `已选 ${taken} 张` : '');
    if (elements.outputScopeClear) elements.outputScopeClear.classList.toggle('hidden', state.selectedIds.size === 0);
  }

  function renderToolbarState() {
    const busy = state.isDownloading || state.isPrinting || state.isExporting;
    const noSheets = !Array.isArray(state.previewPages) || state.previewPages.length === 0;
    const noFiles = state.files.length === 0 || outputFiles().length === 0;
    renderOutputScope();
    setButton(elements.downloadButton, noSheets || state.isUploading || busy, state.isDownloading ? '生成中...' : '下载PDF');
    setButton(elements.printButton, noSheets || state.isUploading || busy, state.isPrinting ? '打印中...' : '一键打印');
    setButton(elements.printMenuButton, noSheets || state.isUploading || busy);
    if (elements.printMenuButton && elements.printMenuButton.disabled) services().preview.togglePrintMenu(false);
    setButton(elements.exportDataButton, noFiles || state.isUploading || busy, state.isExporting ? '导出中...' : '导出表格');
    if (elements.sortField) elements.sortField.disabled = noFiles || state.isRecognizing;
    if (elements.unrecognizedPlacement) elements.unrecognizedPlacement.disabled = noFiles || state.isRecognizing;
  }

  function applySort() {
    if (state.files.length === 0) return;
    const field = elements.sortField ? elements.sortField.value : 'date-only';
    const placement = elements.unrecognizedPlacement ? elements.unrecognizedPlacement.value : 'bottom';
    state.files = sortFiles(state.files, field, placement);
    // The rows take their new order on the next turn, not in the sort's:
    // sorting hundreds and moving their rows in one go held the page's
    // thread over 200 ms at a batch's end. The sheets follow when rebuilt.
    scheduleRedraw();
    services().preview.scheduleRebuild();
  }

  // Hover hint and highlight; the tooltip's visibility itself is pure style
  // (a highlighted row, and no row drag started yet in this page's life).
  if (elements.queue) {
    // Focusable by a click, so Ctrl+A and Escape reach it.
    elements.queue.tabIndex = -1;
    elements.queue.addEventListener('keydown', (event) => {
      if ((event.ctrlKey || event.metaKey) && typeof event.key === 'string' && event.key.toLowerCase() === 'a') {
        event.preventDefault();
        selectAllShown();
      } else if (event.key === 'Escape' && state.selectedIds.size) {
        event.preventDefault();
        clearSelection();
      } else if ((event.key === 'Delete' || event.key === 'Backspace') && state.selectedIds.size) {
        event.preventDefault();
        removeSelected();
      }
    });
    elements.queue.addEventListener('mouseover', (event) => {
      const row = event.target instanceof Element ? event.target.closest('.queue-item') : null;
      if (row) placeDragTooltip(row);
    });
    elements.queue.addEventListener('mousemove', (event) => {
      placeDragTooltip(highlightRowAt(event.clientX, event.clientY));
    });
    elements.queue.addEventListener('mouseleave', clearRowHighlight);
  }
  if (elements.removeDuplicatesButton) elements.removeDuplicatesButton.addEventListener('click', removeDuplicates);
  document.addEventListener('dragover', (event) => {
    highlightRowAt(event.clientX, event.clientY);
    if (!state.dragFileId) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
  });
  const endRowDragLook = () => document.body.classList.remove('queue-dragging');
  document.addEventListener('drop', endRowDragLook);
  document.addEventListener('dragend', endRowDragLook);

  return {
    renderQueue,
    renderBatchProgress,
    renderUploadState,
    renderToolbarState,
    applySort,
    outputFiles,
    exportFiles,
    outputChanged,
    clearSelection,
    selectAllShown,
    removeSelected,
    removeDuplicates,
    formatInvoiceAmount,
    isNumericInvoiceAmount,
  };
}
