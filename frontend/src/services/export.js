// The merged PDF and the invoice spreadsheet. First cut: no-ops.
export function createExportService() {
  return {
    async downloadPreview() {},
    async exportInvoiceData() {},
  };
}
