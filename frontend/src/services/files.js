// Import of invoice files: host dialog and drops, page rendering, QR recognition.
export function createFilesService(ctx) {
  return {
    async openNativeFileDialog() {},
    async handleDroppedPaths() {},
    clearFiles() {
      ctx.state.files = [];
      ctx.state.previewPages = [];
      ctx.services.renderAll();
    },
  };
}
