// The seal picture of an electronic signature: SignedValue.dat holds an
// SES_Signature (GM/T 0031), whose seal information carries the picture as
// SES_ESPictrueInfo { type IA5String, data OCTET STRING, width, height }.
// Both versions of the structure nest it at the same depth but not at the
// same index path, so the first sequence of that shape is taken.
import * as asn1js from 'asn1js';
import { OfdError } from './package.js';

const PICTURE_TYPES = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'ofd']);

function pictureInfoOf(node) {
  const items = node.valueBlock && Array.isArray(node.valueBlock.value) ? node.valueBlock.value : null;
  if (!(node instanceof asn1js.Sequence) || !items || items.length < 4) return null;
  const [type, data, width, height] = items;
  if (!(type instanceof asn1js.IA5String) || !(data instanceof asn1js.OctetString)) return null;
  if (!(width instanceof asn1js.Integer) || !(height instanceof asn1js.Integer)) return null;
  const kind = String(type.valueBlock.value || '').trim().toLowerCase();
  if (!PICTURE_TYPES.has(kind)) return null;
  return {
    type: kind,
    data: new Uint8Array(data.valueBlock.valueHexView),
    width: width.valueBlock.valueDec,
    height: height.valueBlock.valueDec,
  };
}

function findPicture(node, depth) {
  const found = pictureInfoOf(node);
  if (found || depth > 8) return found;
  // Only constructed values are walked; primitive OCTET STRINGs (certificates,
  // the picture bytes) are never parsed as nested structures.
  const items = node.valueBlock && Array.isArray(node.valueBlock.value) ? node.valueBlock.value : [];
  for (const item of items) {
    const inner = findPicture(item, depth + 1);
    if (inner) return inner;
  }
  return null;
}

// { type: 'png' | 'jpg' | … | 'ofd', data, width, height } (width and
// height in mm as the seal declares them).
export function sealPictureOf(bytes, path = 'SignedValue.dat') {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const parsed = asn1js.fromBER(view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength));
  if (parsed.offset === -1) throw new OfdError(`印章数据无法解析: ${path}: ${parsed.result.error || 'ASN.1'}`);
  const picture = findPicture(parsed.result, 0);
  if (!picture) throw new OfdError(`印章数据中没有印章图像: ${path}`);
  return picture;
}
