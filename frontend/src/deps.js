// Library getters: services ask for a library when they use it, which keeps
// them testable with stand-ins and free of import-order concerns.
import * as pdfjs from 'pdfjs-dist';
import { jsPDF } from 'jspdf';
import jsQR from 'jsqr';
import * as XLSX from 'xlsx';

export function createDeps() {
  return {
    getPdfJs: () => pdfjs,
    getJsPdf: () => jsPDF,
    getQrScanner: () => jsQR,
    getXlsx: () => XLSX,
  };
}
