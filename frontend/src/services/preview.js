// Sheet composition, the preview panel and printing. First cut: the panel only.
export function createPreviewService(ctx) {
  const { state, elements } = ctx;

  function renderPreview() {
    const pages = Array.isArray(state.previewPages) ? state.previewPages : [];
    if (elements.pageCount) elements.pageCount.textContent = `共 ${pages.length} 页`;
    if (elements.pageList) {
      elements.pageList.innerHTML = '';
      elements.pageList.classList.add('hidden');
    }
    if (elements.emptyBox) elements.emptyBox.classList.remove('hidden');
  }

  return {
    scheduleRebuild() {},
    async rebuildPreview() {},
    renderPreview,
    revokePageSources() {},
    normalizePreviewPage(page) {
      if (!page || typeof page !== 'object' || !('src' in page)) throw new Error('预览页面数据无效');
      return { src: String(page.src), orientation: page.orientation === 'landscape' ? 'landscape' : 'portrait' };
    },
    async printPreview() {},
    clearPrintRoot() {},
  };
}
