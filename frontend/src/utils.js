// Small helpers shared by every page service. Failures carry the Chinese text
// the callers show (or log) unchanged.

import { encodeOpaqueCanvasPng } from './import/png-encode.js';

export function errorText(error) {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

const HTML_ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const HTML_SPECIAL = /[&<>"']/;
const HTML_SPECIALS = /[&<>"']/g;

// One pass, and none for the common text without a special character: a
// queue redraw escapes a dozen texts for each of hundreds of rows.
export function escapeHtml(value) {
  const text = String(value);
  if (!HTML_SPECIAL.test(text)) return text;
  return text.replace(HTML_SPECIALS, (special) => HTML_ENTITIES[special]);
}

export function groupThousands(numberText) {
  const text = String(numberText);
  const dot = text.indexOf('.');
  const integerPart = dot === -1 ? text : text.slice(0, dot);
  const rest = dot === -1 ? '' : text.slice(dot);
  // Only digit runs get separators, so a leading sign stays where it is.
  const grouped = integerPart.replace(/\d+/g, (digits) => digits.replace(/\B(?=(\d{3})+$)/g, ','));
  return grouped + rest;
}

export function roundToTenth(value) {
  // Math.round sends halves up, and dividing the whole number by 10 yields the
  // closest double to the tenth (0.7 + 0.1 gives 0.8, not 0.7999…).
  return Math.round(value * 10) / 10;
}

export function mimeTypeFromName(name) {
  const lower = String(name ?? '').toLowerCase();
  if (lower.endsWith('.pdf')) return 'application/pdf';
  if (lower.endsWith('.ofd')) return 'application/ofd';
  if (lower.endsWith('.png')) return 'image/png';
  if (lower.endsWith('.jpg') || lower.endsWith('.jpeg')) return 'image/jpeg';
  return 'application/octet-stream';
}

export function base64ToBytes(base64) {
  if (base64 === undefined || base64 === null) return new Uint8Array(0);
  // The native decoder is five times faster than atob and a loop: a drop of
  // a hundred invoices carries about 40 MB of base64.
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(String(base64));
  const binary = atob(String(base64));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function blobToBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const dataUrl = String(reader.result ?? '');
      const comma = dataUrl.indexOf(',');
      resolve(comma === -1 ? dataUrl : dataUrl.slice(comma + 1));
    };
    reader.onerror = () => reject(new Error('文件内容编码失败'));
    reader.readAsDataURL(blob);
  });
}

export function bytesToBase64(bytes, mimeType) {
  // The native encoder takes a tenth of the time of a data-URL read of a
  // 100 MB merged PDF.
  if (bytes instanceof Uint8Array && typeof bytes.toBase64 === 'function') return Promise.resolve(bytes.toBase64());
  return blobToBase64(new Blob([bytes], { type: mimeType }));
}

export function loadImage(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('加载预览图片失败'));
    image.src = url;
  });
}

// Lets go of a loaded image's decoded pixels now rather than when the element
// is collected: an invoice page decodes to some 18 MB.
export function releaseImage(image) {
  if (image && typeof image.removeAttribute === 'function') {
    image.onload = null;
    image.onerror = null;
    image.removeAttribute('src');
  }
}

export function decodeImageFile(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('图片解码失败'));
    };
    image.src = url;
  });
}

export async function imageToPngDataUrl(url) {
  const image = await loadImage(url);
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  try {
    const context = canvas.getContext('2d');
    if (!context) throw new Error('无法创建导出画布');
    context.drawImage(image, 0, 0);
    return canvas.toDataURL('image/png', 0.95);
  } finally {
    releaseImage(image);
    canvas.width = 0;
    canvas.height = 0;
  }
}

export function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// The canvas as a PNG blob: an opaque canvas as RGB by the page's own writer,
// anything else by the browser's encoder.
export async function canvasToPngBlob(canvas) {
  const opaque = await encodeOpaqueCanvasPng(canvas);
  if (opaque) return opaque;
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        reject(new Error('画布导出失败'));
        return;
      }
      resolve(blob);
    }, 'image/png', 0.95);
  });
}

export async function canvasToPngUrl(canvas) {
  return URL.createObjectURL(await canvasToPngBlob(canvas));
}
