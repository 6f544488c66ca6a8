// Queue view: rows, counts, summary, upload line, toolbar state, sort and drag.
export function createQueueService(ctx) {
  const { elements } = ctx;

  function renderQueue() {
    const container = elements.queue;
    if (!container) return;
    container.innerHTML = '';
    const template = document.getElementById('queue-empty-template');
    if (template) container.appendChild(template.content.cloneNode(true));
  }

  return {
    renderQueue,
    renderSummary() {},
    renderUploadState() {},
    renderToolbarState() {},
    applySort() {},
    formatInvoiceAmount: (value) => (Number.isFinite(value) ? value.toFixed(2) : ''),
    isNumericInvoiceAmount: (value) => typeof value === 'number' && Number.isFinite(value),
  };
}
