// Hostile OFD packages, one for each way a file was found to hang, exhaust or
// mislead the reader, made from the test writer's invoices. Each comes with
// what reading it must give: a failure with its message, or the invoice.
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { ofdInvoice } from './ofd-fixtures.mjs';
import { craftZip } from './zip-craft.mjs';

// The package with one part's text changed.
export function withPart(bytes, path, change) {
  const files = unzipSync(bytes);
  files[path] = strToU8(change(strFromU8(files[path])));
  return zipSync(files);
}

// The package without one part.
export function dropPart(bytes, path) {
  const files = unzipSync(bytes);
  delete files[path];
  return zipSync(files);
}

const MB = 1024 * 1024;

// 48 entries named like an invoice's parts, all pointing at one deflate
// block of 16 MB: 768 MB from about 16 KB.
export function overlappingZip(blockBytes = 16 * MB) {
  const block = new Uint8Array(blockBytes);
  const entries = [{ name: 'OFD.xml', data: block }];
  for (let i = 1; i < 48; i += 1) entries.push({ name: `Doc_0/Res/part_${i}.xml`, data: block, sameAs: 0 });
  return craftZip(entries);
}

// Ten levels of ten entity references: ten billion copies of "lol".
export function entityExpansion() {
  let declarations = '<!ENTITY a0 "lol">';
  for (let i = 1; i < 10; i += 1) declarations += `<!ENTITY a${i} "${`&a${i - 1};`.repeat(10)}">`;
  return withPart(ofdInvoice().bytes, 'OFD.xml', (xml) => xml.replace('<ofd:OFD', `<!DOCTYPE lolz [${declarations}]><ofd:OFD`)
    .replace('<ofd:DocID>test</ofd:DocID>', '<ofd:DocID>&a9;</ofd:DocID>'));
}

const PAGE = 'Doc_0/Pages/Page_0/Content.xml';

// name, bytes, and either `error` (the row's message) or `number` (the
// invoice number recognised) with `source` (the row's source line).
export function hostileOfds() {
  const invoice = (number, options = {}) => ofdInvoice({ fields: { number }, ...options }).bytes;
  return [
    { name: 'zip-bomb.ofd', bytes: overlappingZip(), error: /^OFD文件解压失败: 压缩包条目重叠: / },
    { name: 'entities.ofd', bytes: entityExpansion(), error: 'OFD文件解析失败: OFD.xml: 含有DOCTYPE或ENTITY声明（OFD文件不使用）' },
    {
      name: 'glyph-repeat.ofd',
      bytes: withPart(invoice('22220003'), PAGE, (xml) => xml.replace(/DeltaX="[^"]*"/g, 'DeltaX="g 1e300 1"')),
      number: '22220003',
      source: '识别自OFD发票数据',
    },
    {
      name: 'hundred-pages.ofd',
      bytes: withPart(invoice('22220004'), 'Doc_0/Document.xml', (xml) => xml.replace(/<ofd:Pages>.*<\/ofd:Pages>/,
        `<ofd:Pages>${'<ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/>'.repeat(100)}</ofd:Pages>`)),
      error: 'OFD文件页数过多: 100页（上限50页）',
    },
    {
      name: 'template-2000.ofd',
      bytes: withPart(invoice('22220005'), PAGE, (xml) => xml.replace(/(<ofd:Template [^>]*\/>)/, (tag) => tag.repeat(2000))),
      number: '22220005',
      source: '识别自OFD发票数据',
    },
    {
      name: 'page-box.ofd',
      bytes: withPart(invoice('22220006'), PAGE, (xml) => xml.replace(/<ofd:PhysicalBox>[^<]*</, '<ofd:PhysicalBox>0 0 1e300 1e300<')),
      error: `OFD页面尺寸无效: ${PAGE}: 1e+300×1e+300毫米（每边须大于0且不超过5000毫米）`,
    },
    {
      // The data's date cannot be read; the QR code on the page gives the invoice.
      name: 'date-spaces.ofd',
      bytes: withPart(invoice('22220007', { data: 'fields' }), 'Doc_0/Attachs/original_invoice.xml',
        (xml) => xml.replace(/<fp:IssueDate>[^<]*</, `<fp:IssueDate>2020-10-10${' '.repeat(80000)}\nx\ny<`)),
      number: '22220007',
      source: '识别自二维码',
    },
  ];
}
