// A small writer of OFD invoice packages for tests: classic (templated frame,
// invoice code) and fully digital layouts, fonts embedded or only named, the
// QR code as an image object, a seal in SignedValue.dat (an SES_Signature
// holding a PNG or an OFD picture), with or without invoice data. It returns
// the package bytes and where things were put (mm on the page).
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import * as asn1js from 'asn1js';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { PNG } from 'pngjs';
import QRCode from 'qrcode';
import { jbig2Image } from './jbig2-craft.mjs';
import { boxFont } from './ttf-craft.mjs';

const require = createRequire(import.meta.url);
const NS = 'http://www.ofdspec.org/2016';

export function xmlEscape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const doc = (body) => `<?xml version="1.0" encoding="UTF-8"?>${body}`;

// A QR code as a PNG with `moduleSize` pixels per module and a 2-module margin.
export function qrPng(payload, moduleSize = 4) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = qr.modules.size;
  const side = (size + 4) * moduleSize;
  const png = new PNG({ width: side, height: side, colorType: 2 });
  png.data.fill(255);
  for (let y = 0; y < side; y += 1) {
    for (let x = 0; x < side; x += 1) {
      const mx = Math.floor(x / moduleSize) - 2;
      const my = Math.floor(y / moduleSize) - 2;
      if (mx >= 0 && my >= 0 && mx < size && my < size && qr.modules.get(my, mx)) {
        const i = (y * side + x) * 4;
        png.data[i] = 0;
        png.data[i + 1] = 0;
        png.data[i + 2] = 0;
      }
    }
  }
  return new Uint8Array(PNG.sync.write(png, { colorType: 2 }));
}

// The QR code's modules as rows of 0/1 (1 black), `moduleSize` pixels each,
// with a 2-module margin.
export function qrRows(payload, moduleSize = 4) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = qr.modules.size;
  const side = (size + 4) * moduleSize;
  return Array.from({ length: side }, (_, y) => Array.from({ length: side }, (_, x) => {
    const mx = Math.floor(x / moduleSize) - 2;
    const my = Math.floor(y / moduleSize) - 2;
    return mx >= 0 && my >= 0 && mx < size && my < size && qr.modules.get(my, mx) ? 1 : 0;
  }));
}

// An XBRL instance of the inv taxonomy with an invoice's fields, and one
// goods line whose own figures must not be taken for the totals.
export function invXbrl(fields, { net, tax, total, seller = '测试销售方有限公司', sellerId = '91320000MA1N000003' }) {
  const inv = 'http://xbrl.mof.gov.cn/taxonomy/2019-12-31/inv';
  const fact = (name, value) => `<inv:${name} contextRef="c" unitRef="CNY">${xmlEscape(value)}</inv:${name}>`;
  return doc(`<xbrli:xbrl xmlns:xbrli="http://www.xbrl.org/2003/instance" xmlns:inv="${inv}">`
    + '<xbrli:context id="c"><xbrli:entity><xbrli:identifier scheme="x">1</xbrli:identifier></xbrli:entity></xbrli:context>'
    + '<inv:InformationOfTaxableGoodsOrServicesDetailItemsTuple>'
    + `${fact('NameOfTaxableGoodsOrServices', '*服务*测试')}${fact('AmountExcludingTax', '1.00')}${fact('TaxAmount', '0.06')}`
    + '</inv:InformationOfTaxableGoodsOrServicesDetailItemsTuple>'
    + fact('TypeOfInvoice', '增值税电子普通发票')
    + fact('CodeOfInvoice', fields.code) + fact('NumberOfInvoice', fields.number)
    + fact('DateOfIssue', `${fields.date.slice(0, 4)}-${fields.date.slice(4, 6)}-${fields.date.slice(6, 8)}`)
    + fact('IdentifyingCode', fields.check)
    + fact('TotalAmountExcludingTax', net) + fact('TotalTaxAmount', tax) + fact('TaxIncludedAmountInFigures', total)
    + fact('NameOfSeller', seller) + fact('TaxpayerIdentificationNumberUnifiedSocialCreditCodeOfSeller', sellerId)
    + fact('NameOfPurchaser', '测试购买方') + '</xbrli:xbrl>');
}

// A red disc on a transparent square: the seal picture.
export function redDiscPng(side = 160) {
  const png = new PNG({ width: side, height: side });
  const r = side / 2;
  for (let y = 0; y < side; y += 1) {
    for (let x = 0; x < side; x += 1) {
      const i = (y * side + x) * 4;
      const inside = (x - r + 0.5) ** 2 + (y - r + 0.5) ** 2 <= (r - 2) ** 2;
      png.data[i] = 230;
      png.data[i + 1] = 0;
      png.data[i + 2] = 0;
      png.data[i + 3] = inside ? 255 : 0;
    }
  }
  return new Uint8Array(PNG.sync.write(png));
}

// SES_Signature (GM/T 0031 v4) with the seal picture in its seal information.
export function sesSignature(pictureType, pictureBytes, { width = 40, height = 40 } = {}) {
  const bytes = (n) => new Uint8Array(n).fill(7);
  const sealInfo = new asn1js.Sequence({ value: [
    new asn1js.Sequence({ value: [new asn1js.IA5String({ value: 'ES' }), new asn1js.Integer({ value: 4 }), new asn1js.IA5String({ value: 'TEST' })] }),
    new asn1js.IA5String({ value: '00000000000001' }),
    new asn1js.Sequence({ value: [
      new asn1js.Integer({ value: 3 }),
      new asn1js.Utf8String({ value: '测试发票专用章' }),
      new asn1js.Integer({ value: 1 }),
      new asn1js.Sequence({ value: [new asn1js.OctetString({ valueHex: bytes(16) })] }),
      new asn1js.GeneralizedTime({ valueDate: new Date(Date.UTC(2024, 0, 1)) }),
      new asn1js.GeneralizedTime({ valueDate: new Date(Date.UTC(2024, 0, 1)) }),
      new asn1js.GeneralizedTime({ valueDate: new Date(Date.UTC(2030, 0, 1)) }),
    ] }),
    new asn1js.Sequence({ value: [
      new asn1js.IA5String({ value: pictureType }),
      new asn1js.OctetString({ valueHex: pictureBytes }),
      new asn1js.Integer({ value: width }),
      new asn1js.Integer({ value: height }),
    ] }),
  ] });
  const seal = new asn1js.Sequence({ value: [
    sealInfo,
    new asn1js.OctetString({ valueHex: bytes(32) }),
    new asn1js.ObjectIdentifier({ value: '1.2.156.10197.1.501' }),
    new asn1js.BitString({ valueHex: bytes(64) }),
  ] });
  const tbs = new asn1js.Sequence({ value: [
    new asn1js.Integer({ value: 4 }),
    seal,
    new asn1js.GeneralizedTime({ valueDate: new Date(Date.UTC(2024, 0, 31)) }),
    new asn1js.BitString({ valueHex: bytes(32) }),
    new asn1js.IA5String({ value: '/Doc_0/Signs/Sign_0/Signature.xml' }),
  ] });
  return new Uint8Array(new asn1js.Sequence({ value: [
    tbs,
    new asn1js.OctetString({ valueHex: bytes(32) }),
    new asn1js.ObjectIdentifier({ value: '1.2.156.10197.1.501' }),
    new asn1js.BitString({ valueHex: bytes(64) }),
  ] }).toBER());
}

// Text object markup with one glyph position per character.
function textObject({ id, box, font, size, text, color, deltaX }) {
  const fill = color ? `<ofd:FillColor Value="${color}"/>` : '';
  const chars = Array.from(text);
  const dx = deltaX ?? size * 0.6;
  const deltas = chars.length > 1 ? ` DeltaX="g ${chars.length - 1} ${dx}"` : '';
  return `<ofd:TextObject ID="${id}" Boundary="${box.x} ${box.y} ${box.w} ${box.h}" Font="${font}" Size="${size}">${fill}`
    + `<ofd:TextCode X="0" Y="${(size * 0.9).toFixed(3)}"${deltas}>${xmlEscape(text)}</ofd:TextCode></ofd:TextObject>`;
}

function pathObject({ id, box, data, color = '156 82 35', width = 0.25 }) {
  return `<ofd:PathObject ID="${id}" Boundary="${box.x} ${box.y} ${box.w} ${box.h}" LineWidth="${width}">`
    + `<ofd:StrokeColor Value="${color}"/><ofd:AbbreviatedData>${data}</ofd:AbbreviatedData></ofd:PathObject>`;
}

function page(area, layers) {
  const areaXml = area ? `<ofd:Area><ofd:PhysicalBox>0 0 ${area.w} ${area.h}</ofd:PhysicalBox></ofd:Area>` : '';
  return doc(`<ofd:Page xmlns:ofd="${NS}">${areaXml}${layers}</ofd:Page>`);
}

// A seal as an OFD package of its own: a red ring and red text on a 40 × 40 mm page.
export function sealOfd() {
  const content = `<ofd:Content><ofd:Layer ID="2">`
    + `<ofd:PathObject ID="3" Boundary="0 0 40 40" LineWidth="1.5" Fill="true"><ofd:FillColor Value="230 0 0"/><ofd:StrokeColor Value="230 0 0"/>`
    + '<ofd:AbbreviatedData>M 20 2 A 18 18 0 1 1 20 38 A 18 18 0 1 1 20 2 C</ofd:AbbreviatedData></ofd:PathObject>'
    + '</ofd:Layer></ofd:Content>';
  return zipSync({
    'OFD.xml': strToU8(doc(`<ofd:OFD xmlns:ofd="${NS}" Version="1.1" DocType="OFD"><ofd:DocBody><ofd:DocInfo><ofd:DocID>seal</ofd:DocID></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>`)),
    'Doc_0/Document.xml': strToU8(doc(`<ofd:Document xmlns:ofd="${NS}"><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 40 40</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>`)),
    'Doc_0/Pages/Page_0/Content.xml': strToU8(page(null, content)),
  });
}

export const EMBEDDED_FONT_NAME = 'OfdTestEmbedded';

function embeddedFontBytes() {
  const root = dirname(require.resolve('pdfjs-dist/package.json'));
  return new Uint8Array(readFileSync(join(root, 'standard_fonts', 'LiberationSans-Regular.ttf')));
}

// Options:
//   layout: 'classic' (template frame, invoice code, type 10) or 'digital'
//     (no code, 20-digit number, type 32, no template)
//   fields: { type, code, number, amount, date (YYYYMMDD), check }
//   data: 'attachment' (original_invoice.xml with GraphCode), 'fields'
//     (original_invoice.xml without GraphCode), 'tags' (custom tags pointing
//     at the page's text objects), 'customdata' (OFD.xml custom data), 'none'
//   embeddedFont: the text's font embedded (else only named: 宋体)
//   seal: 'png', 'ofd' or null; qr: true to draw the QR code
//   qrImage: 'png', 'jbig2' (a whole JBIG2 file, Format GBIG2, as classic
//     invoice producers store it) or 'jbig2-segments' (the embedded form)
//   fontsBeside: the fonts' files at the package root, beside Doc_0/, and
//     PublicRes.xml without a BaseLoc
//   goodsList: a second document (Doc_1) with the goods list's page
//   data 'xbrl': an XBRL instance of the inv taxonomy in Attachs/, listed
//     nowhere, with the fields and figures { net, tax, total }
//   broken: 'zip' (truncated package), 'page' (page part missing)
//   figures: { net, tax, total, words } printed as 合计金额, 合计税额 and
//     价税合计 (the capitals and the figure) and named in the data (custom
//     data 合计金额 / 合计税额, tags TaxExclusiveTotalAmount / TaxTotalAmount /
//     TaxInclusiveTotalAmount), as fully digital invoices from the tax
//     platform carry them; fields.amount stays what the QR code says
// Returns { bytes, page: { w, h }, qrBox, sealBox, textBoxes, payload }.
export function ofdInvoice({
  layout = 'classic',
  fields: given = {},
  data = 'attachment',
  embeddedFont = false,
  seal = 'png',
  qr = true,
  broken = null,
  figures = null,
  qrImage = 'png',
  fontsBeside = false,
  goodsList = false,
} = {}) {
  const digital = layout === 'digital';
  const fields = {
    type: digital ? '32' : '10',
    code: digital ? '' : '044031900111',
    number: digital ? '24440000000012345678' : '12345678',
    amount: '100.50',
    date: '20240131',
    check: digital ? '' : '12345678901234567890',
    ...given,
  };
  const payload = `01,${fields.type},${fields.code},${fields.number},${fields.amount},${fields.date},${fields.check},ABCD`;
  const area = { w: 210, h: 140 };
  const qrBox = { x: 8, y: 4, w: 22, h: 22 };
  const sealBox = { x: 90, y: 6, w: 30, h: 20 };
  const font = embeddedFont ? '21' : '20';
  const shownDate = `${fields.date.slice(0, 4)}年${fields.date.slice(4, 6)}月${fields.date.slice(6, 8)}日`;
  const texts = [
    { id: '31', box: { x: 150, y: 6, w: 55, h: 5 }, text: fields.code },
    { id: '32', box: { x: 150, y: 12, w: 55, h: 5 }, text: fields.number },
    { id: '33', box: { x: 150, y: 18, w: 55, h: 5 }, text: shownDate, deltaX: 3.2 },
    { id: '34', box: { x: 150, y: 24, w: 55, h: 5 }, text: fields.check },
    { id: '35', box: { x: 160, y: 110, w: 40, h: 6 }, text: `¥${fields.amount}` },
    { id: '36', box: { x: 30, y: 40, w: 80, h: 6 }, text: 'MWMWMWMW 测试购买方', deltaX: 3.4 },
    ...(figures ? [
      { id: '37', box: { x: 120, y: 100, w: 40, h: 5 }, text: `¥${figures.tax}` },
      { id: '38', box: { x: 40, y: 116, w: 80, h: 5 }, text: figures.words || '' },
      { id: '39', box: { x: 160, y: 116, w: 40, h: 5 }, text: `¥${figures.total}` },
    ] : []),
  ];
  if (figures) texts[4].text = `¥${figures.net}`;
  const textBoxes = texts.filter((t) => t.text).map((t) => t.box);
  const pageObjects = [
    ...(qr ? [`<ofd:ImageObject ID="30" CTM="${qrBox.w} 0 0 ${qrBox.h} 0 0" ResourceID="40" Boundary="${qrBox.x} ${qrBox.y} ${qrBox.w} ${qrBox.h}"/>`] : []),
    ...texts.map((t) => textObject({ ...t, font, size: 3.175 })),
  ];
  // The frame is the template for the classic layout and part of the page
  // for the fully digital one.
  const frame = [
    pathObject({ id: '50', box: { x: 5, y: 30, w: 200, h: 0.5 }, data: 'M 0 0.25 L 200 0.25' }),
    pathObject({ id: '51', box: { x: 5, y: 30, w: 200, h: 95 }, data: 'M 0 0 L 200 0 L 200 95 L 0 95 C' }),
    textObject({ id: '52', box: { x: 70, y: 8, w: 70, h: 8 }, font: '20', size: 6, text: digital ? '电子发票（普通发票）' : '电子普通发票', color: '156 82 35', deltaX: 6.2 }),
  ].join('');
  const layer = (objects) => `<ofd:Content><ofd:Layer ID="2">${objects}</ofd:Layer></ofd:Content>`;

  const files = {};
  const put = (name, text) => {
    files[name] = typeof text === 'string' ? strToU8(text) : text;
  };
  const customData = data === 'customdata'
    ? `<ofd:CustomDatas><ofd:CustomData Name="发票代码">${fields.code}</ofd:CustomData><ofd:CustomData Name="发票号码">${fields.number}</ofd:CustomData>`
      + `<ofd:CustomData Name="开票日期">${shownDate}</ofd:CustomData><ofd:CustomData Name="合计金额">${figures ? figures.net : fields.amount}</ofd:CustomData>`
      + `<ofd:CustomData Name="校验码">${fields.check}</ofd:CustomData>`
      + `${figures ? `<ofd:CustomData Name="合计税额">${figures.tax}</ofd:CustomData>` : ''}`
      + '</ofd:CustomDatas>' 
    : '';
  const goodsBody = goodsList ? '<ofd:DocBody><ofd:DocInfo><ofd:DocID>goods</ofd:DocID></ofd:DocInfo><ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot></ofd:DocBody>' : '';
  put('OFD.xml', doc(`<ofd:OFD xmlns:ofd="${NS}" Version="1.1" DocType="OFD"><ofd:DocBody><ofd:DocInfo><ofd:DocID>test</ofd:DocID>${customData}</ofd:DocInfo>`
    + '<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>'
    + `${seal ? '<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>' : ''}</ofd:DocBody>${goodsBody}</ofd:OFD>`));
  if (goodsList) {
    // Its own resources, numbered from 1 as every document numbers them.
    put('Doc_1/Document.xml', doc(`<ofd:Document xmlns:ofd="${NS}"><ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID>`
      + `<ofd:PageArea><ofd:PhysicalBox>0 0 ${area.w} ${area.h}</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData>`
      + '<ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>'));
    put('Doc_1/PublicRes.xml', doc(`<ofd:Res xmlns:ofd="${NS}" BaseLoc="Res"><ofd:Fonts><ofd:Font ID="20" FontName="黑体" FamilyName="黑体"/></ofd:Fonts></ofd:Res>`));
    put('Doc_1/Pages/Page_0/Content.xml', page(area, layer(textObject({ id: '2', box: { x: 20, y: 20, w: 120, h: 8 }, font: '20', size: 5, text: '销售货物或者提供应税劳务清单' }))));
  }
  put('Doc_0/Document.xml', doc(`<ofd:Document xmlns:ofd="${NS}"><ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID>`
    + `<ofd:PageArea><ofd:PhysicalBox>0 0 ${area.w} ${area.h}</ofd:PhysicalBox></ofd:PageArea>`
    + '<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>'
    + `${digital ? '' : '<ofd:TemplatePage ID="3" BaseLoc="Tpls/Tpl_0/Content.xml"/>'}</ofd:CommonData>`
    + '<ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages>'
    + `${data === 'tags' ? '<ofd:CustomTags>Tags/CustomTags.xml</ofd:CustomTags>' : ''}`
    + `${data === 'attachment' || data === 'fields' ? '<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>' : ''}`
    + '</ofd:Document>'));
  put('Doc_0/PublicRes.xml', doc(`<ofd:Res xmlns:ofd="${NS}"${fontsBeside ? '' : ' BaseLoc="Res"'}><ofd:Fonts>`
    + '<ofd:Font ID="20" FontName="宋体" FamilyName="宋体"/>'
    + `${embeddedFont ? `<ofd:Font ID="21" FontName="${EMBEDDED_FONT_NAME}" FamilyName="${EMBEDDED_FONT_NAME}"><ofd:FontFile>font_21.ttf</ofd:FontFile></ofd:Font>` : ''}`
    + '</ofd:Fonts></ofd:Res>'));
  if (embeddedFont) put(fontsBeside ? 'font_21.ttf' : 'Doc_0/Res/font_21.ttf', embeddedFontBytes());
  const jbig2 = qrImage.startsWith('jbig2');
  put('Doc_0/DocumentRes.xml', doc(`<ofd:Res xmlns:ofd="${NS}" BaseLoc="Res"><ofd:MultiMedias>`
    + `<ofd:MultiMedia ID="40" Type="Image" Format="${jbig2 ? 'GBIG2' : 'PNG'}"><ofd:MediaFile>${jbig2 ? 'qr.jb2' : 'qr.png'}</ofd:MediaFile></ofd:MultiMedia>`
    + '</ofd:MultiMedias></ofd:Res>'));
  if (jbig2) put('Doc_0/Res/qr.jb2', jbig2Image(qrRows(payload), qrImage === 'jbig2' ? 'file' : 'segments'));
  else put('Doc_0/Res/qr.png', qrPng(payload));
  if (!digital) put('Doc_0/Tpls/Tpl_0/Content.xml', page(null, layer(frame)));
  if (broken !== 'page') {
    put('Doc_0/Pages/Page_0/Content.xml', page(area, `${digital ? '' : '<ofd:Template TemplateID="3" ZOrder="Background"/>'}${layer((digital ? frame : '') + pageObjects.join(''))}`));
  }
  if (seal) {
    put('Doc_0/Signs/Signatures.xml', doc(`<ofd:Signatures xmlns:ofd="${NS}"><ofd:MaxSignId>1</ofd:MaxSignId><ofd:Signature ID="1" BaseLoc="/Doc_0/Signs/Sign_0/Signature.xml"/></ofd:Signatures>`));
    put('Doc_0/Signs/Sign_0/Signature.xml', doc(`<ofd:Signature xmlns:ofd="${NS}"><ofd:SignedInfo><ofd:Provider ProviderName="test"/>`
      + `<ofd:StampAnnot ID="1" PageRef="1" Boundary="${sealBox.x} ${sealBox.y} ${sealBox.w} ${sealBox.h}"/></ofd:SignedInfo>`
      + '<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue></ofd:Signature>'));
    put('Doc_0/Signs/Sign_0/SignedValue.dat', seal === 'ofd' ? sesSignature('ofd', sealOfd()) : sesSignature('png', redDiscPng()));
  }
  if (data === 'attachment' || data === 'fields') {
    put('Doc_0/Attachs/Attachments.xml', doc(`<ofd:Attachments xmlns:ofd="${NS}"><ofd:Attachment Name="original_invoice" Format="xml" Visible="false"><ofd:FileLoc>original_invoice.xml</ofd:FileLoc></ofd:Attachment></ofd:Attachments>`));
    const graphCode = data === 'attachment' ? `<fp:GraphCode>${payload}</fp:GraphCode>` : '';
    put('Doc_0/Attachs/original_invoice.xml', doc(`<eInvoice xmlns:fp="http://www.edrm.org.cn/schema/e-invoice/2019" Version="1.0">`
      + `<fp:InvoiceCode>${fields.code}</fp:InvoiceCode><fp:InvoiceNo>${fields.number}</fp:InvoiceNo><fp:IssueDate>${shownDate}</fp:IssueDate>`
      + `<fp:InvoiceCheckCode>${fields.check}</fp:InvoiceCheckCode><fp:TaxExclusiveTotalAmount>${fields.amount}</fp:TaxExclusiveTotalAmount>`
      + `${graphCode}</eInvoice>`));
  }
  if (data === 'tags') {
    put('Doc_0/Tags/CustomTags.xml', doc(`<ofd:CustomTags xmlns:ofd="${NS}"><ofd:CustomTag TypeID="invoice"><ofd:FileLoc>Tag_Invoice.xml</ofd:FileLoc></ofd:CustomTag></ofd:CustomTags>`));
    const ref = (id) => `<fp:ObjectRef PageRef="1">${id}</fp:ObjectRef>`;
    put('Doc_0/Tags/Tag_Invoice.xml', doc('<fp:eInvoice xmlns:fp="http://www.edrm.org.cn/schema/e-invoice/2019">'
      + `<fp:InvoiceCode>${ref(31)}</fp:InvoiceCode><fp:InvoiceNo>${ref(32)}</fp:InvoiceNo><fp:IssueDate>${ref(33)}</fp:IssueDate>`
      + `<fp:InvoiceCheckCode>${ref(34)}</fp:InvoiceCheckCode><fp:TaxExclusiveTotalAmount>${ref(35)}</fp:TaxExclusiveTotalAmount>`
      + `${figures ? `<fp:TaxTotalAmount>${ref(37)}</fp:TaxTotalAmount><fp:TaxInclusiveTotalAmount>${ref(38)}${ref(39)}</fp:TaxInclusiveTotalAmount>` : ''}`
      + '</fp:eInvoice>'));
  }
  if (data === 'xbrl') put('Doc_0/Attachs/invoice_xbrl.xml', invXbrl(fields, figures || { net: fields.amount, tax: '0.00', total: fields.amount }));
  let bytes = zipSync(files);
  // A package cut short: its central directory (at the end) is gone.
  if (broken === 'zip') bytes = bytes.slice(0, Math.floor(bytes.length / 2));
  return { bytes, page: area, qrBox, sealBox, textBoxes, payload, fields };
}

// The shared OFD drawing corpus (ofd-corpus/), as realOfdDir finds ofd/;
// null when absent.
export function ofdCorpusDir() {
  const here = dirname(new URL(import.meta.url).pathname);
  const base = process.env.OV_SHARED_FIXTURES || join(here, '..', '..', '..', '..', 'shared', 'fixtures');
  const dir = join(base, 'ofd-corpus');
  return existsSync(join(dir, 'keyword2.ofd')) ? dir : null;
}

// The shared real OFD invoices beside the repository (as CI lays them out),
// or where OV_SHARED_FIXTURES points (a worktree elsewhere); null when absent.
export function realOfdDir() {
  const here = dirname(new URL(import.meta.url).pathname);
  const base = process.env.OV_SHARED_FIXTURES || join(here, '..', '..', '..', '..', 'shared', 'fixtures');
  const dir = join(base, 'ofd');
  return existsSync(join(dir, 'invoice-sample.ofd')) ? dir : null;
}

// A solid picture of one colour, `width` × `height`, without alpha; or, as a
// mask, white over the columns before `keep` and black after it.
export function solidPng(width, height, [r, g, b], keep = null) {
  const png = new PNG({ width, height, colorType: 2 });
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const i = (y * width + x) * 4;
      const value = keep === null ? [r, g, b] : x < keep ? [255, 255, 255] : [0, 0, 0];
      png.data[i] = value[0];
      png.data[i + 1] = value[1];
      png.data[i + 2] = value[2];
      png.data[i + 3] = 255;
    }
  }
  return new Uint8Array(PNG.sync.write(png, { colorType: 2 }));
}

// An OFD converted from a PDF, as converters write one: a US-Letter page,
// no invoice data, no QR code, the printed text as text objects placed from
// the PDF's runs (`runs`: [text, x, y, size, box width per character in
// sizes (1.05)] top-down in points), and over
// the title (the first run) a red picture drawn through an ImageMask that
// keeps only its left tenth: what shows is a thin red bar, never a block.
// Returns { bytes, page, titleBox, barBox, boxes } (mm; boxes: each run's).
export function convertedOfd(runs) {
  const mm = (pt) => Number(((pt * 25.4) / 72).toFixed(3));
  const area = { w: 215.9, h: 279.4 };
  const objects = runs.filter(([text]) => text).map(([text, x, y, size, widthPerChar = 1.05], i) => {
    const s = mm(size);
    const box = { x: mm(x), y: Number((mm(y) - s * 0.9).toFixed(3)), w: Number((Array.from(text).length * s * widthPerChar).toFixed(3)), h: Number((s * 1.2).toFixed(3)) };
    return { box, xml: `<ofd:TextObject ID="${100 + i}" Boundary="${box.x} ${box.y} ${box.w} ${box.h}" Font="1" Size="${s}">`
      + `<ofd:FillColor Value="0 0 0"/><ofd:TextCode X="0" Y="${(s * 0.9).toFixed(3)}">${xmlEscape(text)}</ofd:TextCode></ofd:TextObject>` };
  });
  const titleBox = objects[0].box;
  const barBox = { x: titleBox.x, y: titleBox.y, w: titleBox.w / 10, h: titleBox.h };
  const image = `<ofd:ImageObject ID="90" ResourceID="2" ImageMask="3" Boundary="${titleBox.x} ${titleBox.y} ${titleBox.w} ${titleBox.h}" CTM="${titleBox.w} 0 0 ${titleBox.h} 0 0"/>`;
  const files = {
    'OFD.xml': strToU8(doc(`<ofd:OFD xmlns:ofd="${NS}" Version="1.1" DocType="OFD"><ofd:DocBody><ofd:DocInfo><ofd:DocID>converted</ofd:DocID><ofd:Creator>PDF2OFD</ofd:Creator></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>`)),
    'Doc_0/Document.xml': strToU8(doc(`<ofd:Document xmlns:ofd="${NS}"><ofd:CommonData><ofd:MaxUnitID>999</ofd:MaxUnitID>`
      + `<ofd:PageArea><ofd:PhysicalBox>0 0 ${area.w} ${area.h}</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData>`
      + '<ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>')),
    'Doc_0/PublicRes.xml': strToU8(doc(`<ofd:Res xmlns:ofd="${NS}" BaseLoc="Res"><ofd:Fonts><ofd:Font ID="1" FontName="SimSun" FamilyName="SimSun"/></ofd:Fonts>`
      + '<ofd:MultiMedias><ofd:MultiMedia ID="2" Type="Image" Format="PNG"><ofd:MediaFile>red.png</ofd:MediaFile></ofd:MultiMedia>'
      + '<ofd:MultiMedia ID="3" Type="Image" Format="PNG"><ofd:MediaFile>mask.png</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>')),
    'Doc_0/Res/red.png': solidPng(200, 40, [230, 20, 20]),
    'Doc_0/Res/mask.png': solidPng(200, 40, [0, 0, 0], 20),
    // The picture over the text: drawn after it, as the converter keeps the
    // PDF's painting order.
    'Doc_0/Pages/Page_0/Content.xml': strToU8(page(area, `<ofd:Content><ofd:Layer ID="4">${objects.map((o) => o.xml).join('')}${image}</ofd:Layer></ofd:Content>`)),
  };
  return { bytes: zipSync(files), page: area, titleBox, barBox, boxes: objects.map((o) => o.box) };
}

// An invoice (no data) with a text object in an embedded subset font the
// engine refuses (ttf-craft.mjs's boxes), its glyphs named by CGTransform:
// `glyphs` for the characters "一一" at 30 and 42 mm (x), 60 mm (top), 10
// mm in size.
export function ofdWithBoxFont(glyphs = '1 1', fields = { number: '33445566' }) {
  const files = unzipSync(ofdInvoice({ data: 'none', fields }).bytes);
  const res = strFromU8(files['Doc_0/PublicRes.xml']);
  files['Doc_0/PublicRes.xml'] = strToU8(res.replace('</ofd:Fonts>', '<ofd:Font ID="22" FontName="Subset"><ofd:FontFile>font_22.ttf</ofd:FontFile></ofd:Font></ofd:Fonts>'));
  files['Doc_0/Res/font_22.ttf'] = boxFont();
  const text = '<ofd:TextObject ID="60" Boundary="30 60 30 10" Font="22" Size="10">'
    + `<ofd:CGTransform CodePosition="0" CodeCount="2" GlyphCount="2"><ofd:Glyphs>${glyphs}</ofd:Glyphs></ofd:CGTransform>`
    + '<ofd:TextCode X="0" Y="9" DeltaX="12">一一</ofd:TextCode></ofd:TextObject>';
  const content = strFromU8(files['Doc_0/Pages/Page_0/Content.xml']);
  files['Doc_0/Pages/Page_0/Content.xml'] = strToU8(content.replace('<ofd:Layer ID="2">', `<ofd:Layer ID="2">${text}`));
  return zipSync(files);
}
