// Photos and scans with the host's help, where the host offers it (both
// methods are optional: without them a photo is shown as it was taken, and
// an invoice whose QR code cannot be read stays unrecognised):
// - StraightenInvoiceImage finds the sheet of paper on a photo of a desk and
//   gives it back flat, cropped and straightened (OpenCV in the host);
// - ReadInvoicePageText reads the printed words of a page (Tesseract in the
//   host), which the text-field reader then reads the invoice from.
// The host reads a file it opened itself by its id; only pictures it never
// saw (a drawn PDF page) cross as base64.

import { base64ToBytes, bytesToBase64 } from '../utils.js';

async function pictureOf(blob, sourceId) {
  if (sourceId) return { ref: sourceId };
  return { data: await bytesToBase64(new Uint8Array(await blob.arrayBuffer()), blob.type) };
}

// { paper, blob } for a photo whose sheet the host straightened (`paper` its
// corners on the photo, `blob` the flat page as JPEG, at most `pageEdge`
// pixels along its longer edge where that is given), or null: no such
// method, or a picture that is flat already. Rejects with the host's text.
export async function straightenOnHost(apis, file, sourceId, { pageEdge = 0 } = {}) {
  const straighten = apis.StraightenInvoiceImage;
  if (typeof straighten !== 'function') return null;
  const picture = await pictureOf(file, sourceId);
  if (pageEdge > 0) picture.pageEdge = pageEdge;
  const answer = await straighten(picture);
  if (!answer || !Array.isArray(answer.paper) || answer.paper.length !== 4 || typeof answer.page !== 'string') return null;
  return { paper: answer.paper, blob: new Blob([base64ToBytes(answer.page)], { type: 'image/jpeg' }) };
}

// The words the host read, as the text layer the text-field reader takes
// (pdf.js's text items in points, y upwards, and the page's size): each word
// a run standing on its line's baseline, as large as its line. The page is
// given the size of a printed invoice (600 points along its longer edge), so
// the reader's spacing rules see what they would see on a PDF.
//
// OCR parts a printed figure where its print leaves a little room ("5653."
// and "66", ")53" and ".40"): a word of figures that follows one of figures
// on the same line closer than half its height goes on with it, so the
// reader sees the amount whole, as a PDF's text gives it.
export function textLayerOfWords(answer) {
  const width = Number(answer && answer.width) || 0;
  const height = Number(answer && answer.height) || 0;
  if (!(width > 0 && height > 0) || !Array.isArray(answer.words)) return null;
  const scale = 600 / Math.max(width, height);
  const pageHeight = height * scale;
  const items = [];
  let last = null;
  for (const word of answer.words) {
    if (!word || typeof word.text !== 'string' || !word.text.trim()) continue;
    const size = (Number(word.size) || Number(word.height) || 0) * scale;
    if (!(size > 0)) continue;
    const baseline = (Number(word.baseline) || Number(word.y) + Number(word.height)) * scale;
    const x = Number(word.x) * scale;
    const wordWidth = Number(word.width) * scale;
    const glyph = (Number(word.height) || Number(word.size) || 0) * scale;
    if (last && last.baseline === baseline && last.size === size && FIGURES_END.test(last.item.str)
      && FIGURES_START.test(word.text) && x >= last.end - glyph * 0.2 && x - last.end <= glyph * 0.5) {
      last.item.str += word.text.trim();
      last.end = x + wordWidth;
      last.item.width = last.end - last.item.transform[4];
      continue;
    }
    const item = { str: word.text, transform: [size, 0, 0, size, x, pageHeight - baseline], width: wordWidth, height: size };
    items.push(item);
    last = { item, baseline, size, end: x + wordWidth };
  }
  return { items, width: width * scale, height: pageHeight, ocr: true };
}

const FIGURES_END = /[0-9][.,]?$/;
const FIGURES_START = /^[.,]?[0-9]/;

// The printed text of a picture: { pageText, turned } with the text layer
// (see textLayerOfWords) and the clockwise quarter turns the host gave the
// page beyond `turn` where its text showed it still lay turned (asked with
// `findTurn`); null where the host cannot read text. `paper` and `turn` say
// how the host straightens and turns the file first. Rejects with the
// host's text.
export async function readTextOnHost(apis, blob, { sourceId = '', paper = null, turn = 0, findTurn = false } = {}) {
  const read = apis.ReadInvoicePageText;
  if (typeof read !== 'function') return null;
  const picture = { ...(await pictureOf(blob, sourceId)), turn, findTurn };
  if (paper) picture.paper = paper;
  const answer = await read(picture);
  const turned = Number(answer && answer.turned);
  return { pageText: textLayerOfWords(answer), turned: Number.isInteger(turned) && turned > 0 && turned < 4 ? turned : 0 };
}
