// The XML files an OFD package attaches: those its attachment list names,
// then any other XML file in an "Attachs" folder (the folder where producers
// put them, listed or not). A railway ticket or an air itinerary carries its
// XBRL instance so; the ticket reader (src/recognition/tickets.js) reads it.
import { EMBEDDED_XML_MAX_BYTES, EMBEDDED_XML_MAX_FILES } from '../import/pdf-pages.js';

const ATTACHS_XML = /(^|\/)attachs\/[^/]+\.xml$/i;
const ATTACHMENT_LIST = /(^|\/)attachments\.xml$/i;

function isXmlAttachment(attachment) {
  return attachment.format === 'xml' || attachment.path.toLowerCase().endsWith('.xml');
}

// The package paths of those files, listed ones first.
export function attachedXmlPaths(doc) {
  const paths = [];
  const seen = new Set();
  const add = (path) => {
    const key = path.toLowerCase();
    if (seen.has(key) || ATTACHMENT_LIST.test(path) || !doc.pkg.has(path)) return;
    seen.add(key);
    paths.push(path);
  };
  for (const attachment of doc.attachments) if (isXmlAttachment(attachment)) add(attachment.path);
  if (typeof doc.pkg.names === 'function') for (const name of doc.pkg.names()) if (ATTACHS_XML.test(name)) add(name);
  return paths;
}

// [{ name, bytes }], at most EMBEDDED_XML_MAX_FILES of at most
// EMBEDDED_XML_MAX_BYTES each; a part that cannot be read is left out (logged).
export function attachedXmlFiles(doc) {
  const files = [];
  for (const path of attachedXmlPaths(doc)) {
    if (files.length >= EMBEDDED_XML_MAX_FILES) break;
    try {
      const bytes = doc.pkg.bytes(path);
      if (bytes.length > EMBEDDED_XML_MAX_BYTES) {
        console.warn('[附件过大]', `${path}: ${bytes.length}字节`);
        continue;
      }
      files.push({ name: path, bytes });
    } catch (error) {
      console.warn('[附件读取失败]', error && error.message ? error.message : String(error));
    }
  }
  return files;
}
