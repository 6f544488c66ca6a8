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
// corners on the photo, `blob` the flat page as JPEG), or null: no such
// method, or a picture that is flat already. Rejects with the host's text.
export async function straightenOnHost(apis, file, sourceId) {
  const straighten = apis.StraightenInvoiceImage;
  if (typeof straighten !== 'function') return null;
  const answer = await straighten(await pictureOf(file, sourceId));
  if (!answer || !Array.isArray(answer.paper) || answer.paper.length !== 4 || typeof answer.page !== 'string') return null;
  return { paper: answer.paper, blob: new Blob([base64ToBytes(answer.page)], { type: 'image/jpeg' }) };
}

// The words the host read, as the text layer the text-field reader takes
// (pdf.js's text items in points, y upwards, and the page's size): each word
// a run standing on its line's baseline, as large as its line. The page is
// given the size of a printed invoice (600 points along its longer edge), so
// the reader's spacing rules see what they would see on a PDF.
export function textLayerOfWords(answer) {
  const width = Number(answer && answer.width) || 0;
  const height = Number(answer && answer.height) || 0;
  if (!(width > 0 && height > 0) || !Array.isArray(answer.words)) return null;
  const scale = 600 / Math.max(width, height);
  const pageHeight = height * scale;
  const items = [];
  for (const word of answer.words) {
    if (!word || typeof word.text !== 'string' || !word.text.trim()) continue;
    const size = (Number(word.size) || Number(word.height) || 0) * scale;
    if (!(size > 0)) continue;
    const baseline = (Number(word.baseline) || Number(word.y) + Number(word.height)) * scale;
    items.push({
      str: word.text,
      transform: [size, 0, 0, size, Number(word.x) * scale, pageHeight - baseline],
      width: Number(word.width) * scale,
      height: size,
    });
  }
  return { items, width: width * scale, height: pageHeight };
}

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
