// The invoice queue: rows, filters, counts, summary, upload line, toolbar
// state, sorting, row removal and drag to reorder.
import { escapeHtml } from '../utils.js';
import {
  duplicateNumbers,
  filterQueue,
  formatInvoiceAmount,
  invoiceKindText,
  invoiceNumberTail,
  isDuplicateEntry,
  isNumericInvoiceAmount,
  moveEntry,
  rowClassOf,
  sortFiles,
  statusTextOf,
  summarize,
} from '../queue-model.js';

const FILTERS = ['all', 'duplicate', 'unrecognized'];
const DRAG_HINT = '可按住拖动，调整发票顺序';
// 1 × 1 transparent GIF: with it as drag image no ghost row follows the pointer.
const TRANSPARENT_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

const DELETE_ICON = '<svg class="btn-icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true">'
  + '<path d="M5 7h14M10 7V5h4v2M7 7l1 12h8l1-12M10.5 10.5v5M13.5 10.5v5" fill="none" stroke="currentColor"'
  + ' stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>';
const GRIP_ICON = '<svg class="drag-grip" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">'
  + '<g fill="currentColor"><circle cx="6" cy="3.5" r="1.3"/><circle cx="10" cy="3.5" r="1.3"/>'
  + '<circle cx="6" cy="8" r="1.3"/><circle cx="10" cy="8" r="1.3"/><circle cx="6" cy="12.5" r="1.3"/>'
  + '<circle cx="10" cy="12.5" r="1.3"/></g></svg>';

const RECOGNITION_SOURCES = { data: '识别自OFD发票数据', qr: '识别自二维码' };

function cellText(value) {
  const text = String(value ?? '').trim();
  return text ? text : '--';
}

// Printed-text additions to a row: the tax-inclusive total under the amount,
// the tag of an invoice read from its text, and the line of a QR/text
// disagreement.
const TEXT_SOURCE_TAG = '文本';
const TEXT_SOURCE_TIP = '二维码无法读取，由票面文字识别';

function taxInclusiveMarkup(entry) {
  if (!isNumericInvoiceAmount(entry.invoiceTotal)) return '';
  const total = formatInvoiceAmount(entry.invoiceTotal);
  return `<span class="amount-total" title="${escapeHtml(`价税合计 ${total}元`)}">${escapeHtml(`含税 ${total}`)}</span>`;
}

function sourceTagMarkup(entry) {
  if (entry.recognitionSource !== 'text' || entry.recognitionStatus !== 'ready') return '';
  const tip = entry.recognitionError ? `${TEXT_SOURCE_TIP}（${entry.recognitionError}）` : TEXT_SOURCE_TIP;
  return `<span class="source-tag" title="${escapeHtml(tip)}">${TEXT_SOURCE_TAG}</span>`;
}

function warningLineMarkup(entry) {
  if (!entry.recognitionWarning) return '';
  return `<div class="meta-line warn-line" title="${escapeHtml(entry.recognitionWarning)}">${escapeHtml(entry.recognitionWarning)}</div>`;
}

// Beyond this many rows out of place, the queue's rows are put back in one
// operation rather than moved one at a time.
const ROWS_MOVED_ONE_BY_ONE = 8;

// How many of `wanted` have to be inserted (new, or moved from further on)
// to turn the nodes `current` into `wanted` walking from the front.
export function insertionsNeeded(current, wanted) {
  const moved = new Set();
  let at = 0;
  let insertions = 0;
  for (const node of wanted) {
    while (at < current.length && moved.has(current[at])) at += 1;
    if (current[at] === node) {
      at += 1;
    } else {
      moved.add(node);
      insertions += 1;
    }
  }
  return insertions;
}

export function rowMarkup(entry, duplicates) {
  const amount = isNumericInvoiceAmount(entry.invoiceAmount) ? `${formatInvoiceAmount(entry.invoiceAmount)}元` : '--';
  const errorLine = entry.previewStatus === 'failed' && entry.previewError
    ? `<div class="meta-line error-line" title="${escapeHtml(entry.previewError)}">${escapeHtml(`预览失败：${entry.previewError}`)}</div>`
    : '';
  // OFD invoices are read from their own data or from the QR code; the row
  // says which.
  const sourceLine = entry.ext === 'ofd' && RECOGNITION_SOURCES[entry.recognitionSource]
    ? `<div class="meta-line source-line">${escapeHtml(RECOGNITION_SOURCES[entry.recognitionSource])}</div>`
    : '';
  return `<div class="${escapeHtml(rowClassOf(entry, duplicates))}" draggable="true" data-file-id="${escapeHtml(entry.localFileId)}">`
    + `<div class="queue-cell name" title="${escapeHtml(entry.name)}">${escapeHtml(entry.name)}</div>`
    + `<div class="queue-cell type">${escapeHtml(invoiceKindText(entry))}</div>`
    + `<div class="queue-cell number">${escapeHtml(cellText(invoiceNumberTail(entry)))}</div>`
    + `<div class="queue-cell date">${escapeHtml(cellText(entry.invoiceDate))}</div>`
    + `<div class="queue-cell amount"><span class="amount-main">${escapeHtml(amount)}</span>${taxInclusiveMarkup(entry)}</div>`
    + `<div class="queue-cell status"><span class="status-text">${escapeHtml(statusTextOf(entry, duplicates))}</span>${sourceTagMarkup(entry)}</div>`
    + '<div class="queue-cell actions">'
    + `<button type="button" class="remove-btn delete-btn" aria-label="删除" title="删除">${DELETE_ICON}</button>`
    + GRIP_ICON
    + '</div>'
    + errorLine
    + sourceLine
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

  // The markup each row was built from, to tell which rows a redraw can keep.
  const rowMarkups = new WeakMap();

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

  // The tax-inclusive figure beside the others; its tooltip says how many
  // recognised invoices print no 价税合计 and so are not in it.
  function renderTaxInclusiveSummary(total) {
    setText(elements.taxInclusiveAmount, `${formatInvoiceAmount(total.amount)}元`);
    const item = elements.taxInclusiveAmount ? elements.taxInclusiveAmount.closest('.summary-item') : null;
    if (item) item.title = total.missing ? `另有${total.missing}张未读到价税合计，未计入` : '';
  }

  function renderSummary() {
    const duplicates = duplicateNumbers(state.files);
    const totals = summarize(state.files);
    setText(elements.recognizedCount, totals.recognized.count);
    setText(elements.recognizedAmount, `${formatInvoiceAmount(totals.recognized.amount)}元`);
    setText(elements.normalCount, totals.normal.count);
    setText(elements.normalAmount, `${formatInvoiceAmount(totals.normal.amount)}元`);
    setText(elements.specialCount, totals.special.count);
    setText(elements.specialAmount, `${formatInvoiceAmount(totals.special.amount)}元`);
    renderTaxInclusiveSummary(totals.taxInclusive);
    setText(elements.duplicateCount, state.files.filter((entry) => isDuplicateEntry(entry, duplicates)).length);
    setText(elements.unrecognizedCount, state.files.filter((entry) => entry.recognitionStatus === 'unrecognized').length);
  }

  function removeEntry(fileId, row) {
    const entry = state.files.find((item) => item.localFileId === fileId);
    if (!entry) return;
    services().preview.revokePageSources(entry.pages);
    entry.pages = [];
    state.files = state.files.filter((item) => item !== entry);
    state.isRecognizing = state.files.some((item) => item.recognitionStatus === 'recognizing');
    row.remove();
    if (state.files.length === 0 && elements.queue) {
      elements.queue.innerHTML = '';
      insertEmptyCard(elements.queue);
      setEmptyLook(true);
    }
    setText(elements.fileCount, state.files.length);
    renderSummary();
    renderToolbarState();
    services().preview.scheduleRebuild();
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
    const removeButton = row.querySelector('.remove-btn');
    if (removeButton) removeButton.addEventListener('click', () => removeEntry(fileId, row));
  }

  function renderQueue() {
    const container = elements.queue;
    if (!container) return;
    const activeRow = container.querySelector('.queue-item.row-active');
    const activeId = activeRow ? activeRow.dataset.fileId : null;

    setText(elements.fileCount, state.files.length);
    renderSummary();
    const duplicates = duplicateNumbers(state.files);

    const kept = new Map(rows().map((row) => [row.dataset.fileId, row]));
    const filter = FILTERS.includes(state.queueFilter) ? state.queueFilter : 'all';
    const visible = filterQueue(state.files, filter, duplicates);
    (elements.invoiceTabs || []).forEach((tab, position) => {
      tab.classList.toggle('active', FILTERS[position] === filter);
    });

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
      const markup = rowMarkup(entry, duplicates);
      let row = kept.get(entry.localFileId);
      if (row && rowMarkups.get(row) === markup) {
        // Only a row that has either look is touched: writing the class of
        // every kept row would have the engine restyle and lay out hundreds
        // of them on every redraw.
        if (row.classList.contains('row-active') || row.classList.contains('dragging')) row.classList.remove('row-active', 'dragging');
      } else {
        template.innerHTML = markup;
        row = template.content.firstElementChild;
        rowMarkups.set(row, markup);
        attachRowHandlers(row);
      }
      // A redraw during a row drag keeps the dragged row's look.
      if (state.dragFileId && entry.localFileId === state.dragFileId) row.classList.add('dragging');
      return row;
    });
    // What is not wanted goes first (rebuilt rows, filtered ones, an empty
    // card); then rows already in their place stay where they are. A few
    // rows out of place are moved one by one; a new order for many of them
    // (a sort) is put in one operation.
    const keep = new Set(wanted);
    for (const child of Array.from(container.childNodes)) if (!keep.has(child)) child.remove();
    const outOfPlace = insertionsNeeded(Array.from(container.childNodes), wanted);
    if (outOfPlace > ROWS_MOVED_ONE_BY_ONE) {
      container.replaceChildren(...wanted);
    } else if (outOfPlace > 0) {
      let cursor = container.firstChild;
      for (const row of wanted) {
        if (row === cursor) cursor = cursor.nextSibling;
        else container.insertBefore(row, cursor);
      }
    }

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

  function renderToolbarState() {
    const busy = state.isDownloading || state.isPrinting || state.isExporting;
    const noSheets = !Array.isArray(state.previewPages) || state.previewPages.length === 0;
    const noFiles = state.files.length === 0;
    setButton(elements.downloadButton, noSheets || state.isUploading || busy, state.isDownloading ? '生成中...' : '下载PDF');
    setButton(elements.printButton, noSheets || state.isUploading || busy, state.isPrinting ? '打印中...' : '一键打印');
    setButton(elements.exportDataButton, noFiles || state.isUploading || busy, state.isExporting ? '导出中...' : '导出表格');
    if (elements.sortField) elements.sortField.disabled = noFiles || state.isRecognizing;
    if (elements.unrecognizedPlacement) elements.unrecognizedPlacement.disabled = noFiles || state.isRecognizing;
  }

  function applySort() {
    if (state.files.length === 0) return;
    const field = elements.sortField ? elements.sortField.value : 'date-only';
    const placement = elements.unrecognizedPlacement ? elements.unrecognizedPlacement.value : 'bottom';
    state.files = sortFiles(state.files, field, placement);
    // The rows take their new order now; the sheets follow when rebuilt.
    renderQueue();
    services().preview.scheduleRebuild();
  }

  // Hover hint and highlight; the tooltip's visibility itself is pure style
  // (a highlighted row, and no row drag started yet in this page's life).
  if (elements.queue) {
    elements.queue.addEventListener('mouseover', (event) => {
      const row = event.target instanceof Element ? event.target.closest('.queue-item') : null;
      if (row) placeDragTooltip(row);
    });
    elements.queue.addEventListener('mousemove', (event) => {
      placeDragTooltip(highlightRowAt(event.clientX, event.clientY));
    });
    elements.queue.addEventListener('mouseleave', clearRowHighlight);
  }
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
    renderSummary,
    renderUploadState,
    renderToolbarState,
    applySort,
    formatInvoiceAmount,
    isNumericInvoiceAmount,
  };
}
