// Railway tickets and air itineraries for tests, written from the published
// structures (no real ticket is public with a licence): the XBRL instance of
// the e-voucher taxonomies ("rai", "atr"), a PDF whose text font is neither
// embedded nor mapped to Unicode (as 12306 writes them) carrying the
// instance as an embedded file, and the same ticket as an OFD package with
// the instance in its Attachs folder.
import { deflateSync } from 'node:zlib';
import { strToU8, zipSync } from 'fflate';
import QRCode from 'qrcode';
import { qrPng, xmlEscape } from './ofd-fixtures.mjs';

const XBRL_NS = 'http://www.xbrl.org/2003/instance';

export const RAILWAY_TICKET = Object.freeze({
  number: '25117000000012345678',
  issueDate: '2025-11-03',
  passenger: '张三',
  idNumber: '1101011990****1234',
  train: 'G1234',
  from: '北京南',
  to: '上海虹桥',
  travelDate: '2025-11-03',
  time: '08:00',
  seatClass: '二等座',
  carriage: '05车',
  seat: '12A号',
  eTicket: '4764362086110312345602025',
  fare: '553.00',
  net: '507.34',
  tax: '45.66',
  buyer: '北京买方科技有限公司',
  buyerId: '91110108MA01GUF37R',
});

export const AIR_ITINERARY = Object.freeze({
  number: '25119110000000005678',
  issueDate: '2025-11-06',
  passenger: '李四',
  idNumber: '110101199001011234',
  eTicket: '7812345678901',
  segments: Object.freeze([
    Object.freeze({ from: '北京首都', to: '上海虹桥', carrier: '国航', flight: 'CA1501', seatClass: 'Y', date: '2025-11-04', time: '08:30' }),
    Object.freeze({ from: '上海虹桥', to: '北京首都', carrier: '东航', flight: 'MU5102', seatClass: 'Y', date: '2025-11-06', time: '19:10' }),
  ]),
  fare: '1500.00',
  fuel: '80.00',
  fund: '100.00',
  other: '0.00',
  total: '1680.00',
  tax: '130.46',
  buyer: '北京买方科技有限公司',
  buyerId: '91110108MA01GUF37R',
});

const compactDate = (date) => date.replace(/-/g, '');

// The QR payload the ticket's page carries: type 51 or 61, no invoice code,
// the tax-inclusive total, no check code.
export function ticketPayload(kind, ticket) {
  const type = kind === 'air' ? '61' : '51';
  const amount = kind === 'air' ? ticket.total : ticket.fare;
  return `01,${type},,${ticket.number},${amount},${compactDate(ticket.issueDate)},,8F3A`;
}

function fact(prefix, name, value, extra = '') {
  if (value === null || value === undefined) return `<${prefix}:${name} contextRef="ctx" xsi:nil="true"/>`;
  return `<${prefix}:${name} contextRef="ctx"${extra}>${xmlEscape(value)}</${prefix}:${name}>`;
}

const money = (prefix, name, value) => fact(prefix, name, value, ' unitRef="CNY" decimals="2"');

function instance(prefix, version, body, { rootPrefix = '' } = {}) {
  const root = rootPrefix ? `${rootPrefix}:xbrl` : 'xbrl';
  const ns = rootPrefix ? `xmlns:${rootPrefix}="${XBRL_NS}"` : `xmlns="${XBRL_NS}"`;
  const el = (name) => (rootPrefix ? `${rootPrefix}:${name}` : name);
  return '<?xml version="1.0" encoding="UTF-8"?>\n'
    + `<${root} ${ns} xmlns:${prefix}="http://xbrl.mof.gov.cn/taxonomy/${version}/${prefix}" `
    + 'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:iso4217="http://www.xbrl.org/2003/iso4217">\n'
    + `<${el('context')} id="ctx"><${el('entity')}><${el('identifier')} scheme="http://xbrl.mof.gov.cn">issuer</${el('identifier')}></${el('entity')}>`
    + `<${el('period')}><${el('instant')}>2025-11-03</${el('instant')}></${el('period')}></${el('context')}>\n`
    + `<${el('unit')} id="CNY"><${el('measure')}>iso4217:CNY</${el('measure')}></${el('unit')}>\n`
    + `${body}\n</${root}>\n`;
}

// The railway ticket's XBRL instance ("rai"). `version` is the taxonomy's
// date (its namespace); `rootPrefix` writes the instance elements prefixed.
export function railwayXbrl(fields = {}, { version = '2021-11-30', rootPrefix = '' } = {}) {
  const t = { ...RAILWAY_TICKET, ...fields };
  const f = (name, value) => fact('rai', name, value);
  return instance('rai', version, [
    f('TypeOfVoucher', '电子发票（铁路电子客票）'),
    f('ElectronicInvoiceRailwayETicketNumber', t.number),
    f('DateOfIssue', t.issueDate),
    f('IssueParty', null),
    f('TypeOfBusiness', '售'),
    f('DepartureStation', t.from),
    f('PhonicsOfDepartureStation', 'Beijingnan'),
    f('DestinationStation', t.to),
    f('PhonicsOfDestinationStation', 'Shanghaihongqiao'),
    f('TrainNumber', t.train),
    f('TravelDate', t.travelDate),
    f('DepartureTime', t.time),
    f('SeatLevel', t.seatClass),
    f('Carriage', t.carriage),
    f('Seat', t.seat),
    money('rai', 'Fare', t.fare),
    f('ETicketNumber', t.eTicket),
    f('IdNumber', t.idNumber),
    f('Name', t.passenger),
    money('rai', 'TotalAmountExcludingTax', t.net),
    f('TaxRate', '0.09'),
    money('rai', 'TaxAmount', t.tax),
    f('NameOfPurchaser', t.buyer),
    f('UnifiedSocialCreditCodeOfPurchaser', t.buyerId),
    f('NumberOfOriginalInvoice', null),
    f('Remarks', null),
  ].join('\n'), { rootPrefix });
}

// The air itinerary's XBRL instance ("atr"), one tuple per segment.
export function airXbrl(fields = {}, { version = '2023-12-31', rootPrefix = '' } = {}) {
  const t = { ...AIR_ITINERARY, ...fields };
  const f = (name, value) => fact('atr', name, value);
  const segments = t.segments.map((segment, index) => '<atr:DetailInformationOfAirTicketTuple>'
    + [
      f('DepartureStation', segment.from), f('DestinationStation', segment.to), f('FlightSegment', String(index + 1)),
      f('Carrier', segment.carrier), f('Flight', segment.flight), f('Class', segment.seatClass),
      f('CarrierDate', segment.date), f('DepartureTime', segment.time), f('FareBasis', 'Y'), f('FreeBaggageAllowance', '20K'),
    ].join('')
    + '</atr:DetailInformationOfAirTicketTuple>');
  return instance('atr', version, [
    f('PassengerName', t.passenger),
    f('ValidIdNumber', t.idNumber),
    f('Endorsement', '不得签转'),
    f('ElectronicInvoiceAirTransportReceiptNumber', t.number),
    ...segments,
    money('atr', 'Fare', t.fare),
    money('atr', 'FuelSurcharge', t.fuel),
    f('VatRate', '0.09'),
    money('atr', 'VatTaxAmount', t.tax),
    money('atr', 'CivilAviationDevelopmentFund', t.fund),
    money('atr', 'OtherTaxes', t.other),
    money('atr', 'TotalAmount', t.total),
    f('ETicketNumber', t.eTicket),
    f('VerificationCode', '1234'),
    f('IssueParty', '测试航空票务有限公司'),
    f('IssueDate', t.issueDate),
    f('MarkingOfDomesticOrInternational', '国内'),
    f('NameOfPurchaser', t.buyer),
    f('UnifiedSocialCreditCodeOfPurchaser', t.buyerId),
  ].join('\n'), { rootPrefix });
}

// A PDF from its objects (object n is objects[n - 1], strings or Buffers),
// with a correct cross-reference table.
function pdfFromObjects(objects, catalog = 1) {
  const parts = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = parts[0].length;
  const offsets = [];
  objects.forEach((object, index) => {
    offsets.push(length);
    const body = Buffer.concat([Buffer.from(`${index + 1} 0 obj\n`, 'latin1'), Buffer.isBuffer(object) ? object : Buffer.from(object, 'latin1'), Buffer.from('\nendobj\n', 'latin1')]);
    parts.push(body);
    length += body.length;
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) tail += `${String(offset).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${length}\n%%EOF\n`;
  parts.push(Buffer.from(tail, 'latin1'));
  return Buffer.concat(parts);
}

function stream(dict, data) {
  return Buffer.concat([Buffer.from(`<< ${dict} /Length ${data.length} >>\nstream\n`, 'latin1'), data, Buffer.from('\nendstream', 'latin1')]);
}

// Glyph ids that stand for nothing: without a Unicode map a reader gets no
// text from them, as from a 12306 ticket.
function glyphHex(text) {
  return Array.from(text).map((ch) => ((ch.codePointAt(0) * 7919) % 0x1f00 + 0x100).toString(16).padStart(4, '0')).join('');
}

// A QR code drawn as filled squares, `side` points wide, top-left corner at
// (x, y) from the page's top-left.
function qrModules(payload, { x, y, side }, height) {
  const code = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = code.modules.size;
  const module = side / size;
  let content = '0 0 0 rg\n';
  for (let row = 0; row < size; row += 1) {
    for (let col = 0; col < size; col += 1) {
      if (code.modules.get(row, col)) content += `${(x + col * module).toFixed(3)} ${(height - y - (row + 1) * module).toFixed(3)} ${module.toFixed(3)} ${module.toFixed(3)} re\n`;
    }
  }
  return `${content}f\n`;
}

// What the ticket prints: [text, x, y, size] from the top-left.
function railwayRuns(t) {
  return [
    ['电子发票（铁路电子客票）', 200, 40, 16],
    [`发票号码：${t.number}`, 30, 30, 9], [`开票日期：${t.issueDate}`, 30, 45, 9],
    [t.from, 60, 110, 18], [t.train, 220, 105, 14], [t.to, 330, 110, 18],
    [`${t.travelDate} ${t.time}开`, 60, 140, 10], [`${t.carriage}${t.seat}`, 220, 140, 10], [t.seatClass, 330, 140, 10],
    [`票价：￥${t.fare}`, 60, 170, 12], [`${t.idNumber} ${t.passenger}`, 60, 200, 10],
    [`电子客票号：${t.eTicket}`, 60, 230, 9], [`购买方名称：${t.buyer}`, 30, 300, 9],
    [`统一社会信用代码：${t.buyerId}`, 30, 315, 9],
  ];
}

function airRuns(t) {
  return [
    ['电子发票（航空运输电子客票行程单）', 160, 40, 14],
    [`发票号码：${t.number}`, 420, 30, 8], [`开票日期：${t.issueDate}`, 420, 45, 8],
    [`旅客姓名：${t.passenger}`, 30, 110, 9], [`有效身份证件号码：${t.idNumber}`, 200, 110, 9],
    ...t.segments.map((s, i) => [`${s.from} ${s.to} ${s.carrier} ${s.flight} ${s.seatClass} ${s.date} ${s.time}`, 30, 140 + i * 18, 9]),
    [`票价：${t.fare} 燃油附加费：${t.fuel} 民航发展基金：${t.fund} 合计：${t.total}`, 30, 230, 9],
    [`电子客票号码：${t.eTicket}`, 30, 260, 9], [`购买方名称：${t.buyer}`, 30, 300, 9],
  ];
}

// A ticket's PDF: its text in a font neither embedded nor mapped to Unicode,
// its QR code where the kind has it (a railway ticket's on the right,
// halfway down; an itinerary's top left), and the XBRL instance as an
// embedded file (an EmbeddedFiles name tree) unless `xml` is null.
// kind: 'train' | 'air'; fields override the ticket's; xml: the instance's
// text or bytes (default: the kind's instance of the same fields); attachmentName
// (its key in the name tree); fileSpecName (the name its file entry
// gives, default the same; null for none, as some producers leave it out);
// payload: the QR payload (default: the ticket's), null for no QR code.
// Returns { bytes (Buffer), payload, qrBox, page: { width, height } }.
export function ticketPdf({
  kind = 'train', fields = {}, xml, attachmentName, fileSpecName, payload: givenPayload,
} = {}) {
  const air = kind === 'air';
  const t = { ...(air ? AIR_ITINERARY : RAILWAY_TICKET), ...fields };
  const width = 595;
  const height = 396;
  const payload = givenPayload ?? ticketPayload(kind, t);
  const qrBox = air ? { x: 14, y: 12, side: 66 } : { x: 470, y: 150, side: 80 };
  const instanceText = xml === undefined ? (air ? airXbrl(fields) : railwayXbrl(fields)) : xml;
  const name = attachmentName ?? `${air ? 'atr' : 'rai'}_issuer_${t.number}.xml`;

  let content = payload === null ? '' : qrModules(payload, qrBox, height);
  content += '0.1 0.3 0.6 rg\n';
  for (const [text, x, y, size] of air ? airRuns(t) : railwayRuns(t)) {
    content += `BT /F1 ${size} Tf 1 0 0 1 ${x} ${height - y} Tm <${glyphHex(text)}> Tj ET\n`;
  }
  const objects = [
    `<< /Type /Catalog /Pages 2 0 R${instanceText === null ? '' : ' /Names << /EmbeddedFiles 8 0 R >>'} >>`,
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 4 0 R >> >> /Contents 7 0 R >>`,
    // No FontFile2 and no ToUnicode: the glyph ids are all a reader gets.
    '<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H /DescendantFonts [5 0 R] >>',
    '<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 1000 /CIDToGIDMap /Identity >>',
    '<< /Type /FontDescriptor /FontName /SimSun /Flags 6 /FontBBox [-8 -145 1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 859 /StemV 80 >>',
    stream('', Buffer.from(content, 'latin1')),
  ];
  if (instanceText !== null) {
    const data = Buffer.from(instanceText, 'utf8');
    objects.push(
      `<< /Names [(${name}) 9 0 R] >>`,
      `<< /Type /Filespec${fileSpecName === null ? '' : ` /F (${fileSpecName ?? name}) /UF (${fileSpecName ?? name})`} /EF << /F 10 0 R >> /AFRelationship /Data >>`,
      stream(`/Type /EmbeddedFile /Subtype /text#2Fxml /Filter /FlateDecode /Params << /Size ${data.length} >>`, deflateSync(data)),
    );
  }
  return { bytes: pdfFromObjects(objects), payload, qrBox, page: { width, height } };
}

const OFD_NS = 'http://www.ofdspec.org/2016';
const xmlDoc = (body) => `<?xml version="1.0" encoding="UTF-8"?>${body}`;

// The railway ticket as an OFD package (210 × 140 mm): the QR code as an
// image on the right halfway down, a few text objects, and the instance in
// Doc_0/Attachs/ — named in the attachment list (attach 'listed'), only
// lying in the folder ('unlisted'), or absent ('none'); fileLoc(name): how
// the list writes its place (default: the bare name, from the list's own
// folder); customData: { name: value } written into the document's custom
// data, as the fully digital OFDs carry their fields. Returns { bytes,
// payload }.
export function railwayTicketOfd({
  fields = {}, attach = 'listed', xml, fileLoc = (name) => name, customData = null,
} = {}) {
  const t = { ...RAILWAY_TICKET, ...fields };
  const payload = ticketPayload('train', t);
  const name = `rai_issuer_${t.number}.xml`;
  const qrBox = { x: 160, y: 50, w: 30, h: 30 };
  const customDatas = customData
    ? `<ofd:CustomDatas>${Object.entries(customData).map(([key, value]) => `<ofd:CustomData Name="${key}">${xmlEscape(value)}</ofd:CustomData>`).join('')}</ofd:CustomDatas>`
    : '';
  const text = (id, x, y, value) => `<ofd:TextObject ID="${id}" Boundary="${x} ${y} 120 6" Font="20" Size="4">`
    + `<ofd:TextCode X="0" Y="4">${xmlEscape(value)}</ofd:TextCode></ofd:TextObject>`;
  const files = {
    'OFD.xml': xmlDoc(`<ofd:OFD xmlns:ofd="${OFD_NS}" Version="1.1" DocType="OFD"><ofd:DocBody><ofd:DocInfo><ofd:DocID>ticket</ofd:DocID>${customDatas}</ofd:DocInfo>`
      + '<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>'),
    'Doc_0/Document.xml': xmlDoc(`<ofd:Document xmlns:ofd="${OFD_NS}"><ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID>`
      + '<ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:PageArea>'
      + '<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData>'
      + '<ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages>'
      + `${attach === 'listed' ? '<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>' : ''}</ofd:Document>`),
    'Doc_0/PublicRes.xml': xmlDoc(`<ofd:Res xmlns:ofd="${OFD_NS}" BaseLoc="Res"><ofd:Fonts><ofd:Font ID="20" FontName="宋体" FamilyName="宋体"/></ofd:Fonts></ofd:Res>`),
    'Doc_0/DocumentRes.xml': xmlDoc(`<ofd:Res xmlns:ofd="${OFD_NS}" BaseLoc="Res"><ofd:MultiMedias>`
      + '<ofd:MultiMedia ID="40" Type="Image" Format="PNG"><ofd:MediaFile>qr.png</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>'),
    'Doc_0/Res/qr.png': qrPng(payload, 4),
    'Doc_0/Pages/Page_0/Content.xml': xmlDoc(`<ofd:Page xmlns:ofd="${OFD_NS}"><ofd:Content><ofd:Layer ID="2">`
      + `<ofd:ImageObject ID="30" CTM="${qrBox.w} 0 0 ${qrBox.h} 0 0" ResourceID="40" Boundary="${qrBox.x} ${qrBox.y} ${qrBox.w} ${qrBox.h}"/>`
      + text(31, 70, 8, '电子发票（铁路电子客票）') + text(32, 10, 20, `发票号码：${t.number}`)
      + text(33, 10, 45, `${t.from} ${t.train} ${t.to}`) + text(34, 10, 60, `${t.travelDate} ${t.time}开 ${t.carriage}${t.seat}`)
      + text(35, 10, 75, `票价：￥${t.fare}`) + text(36, 10, 90, `${t.idNumber} ${t.passenger}`)
      + '</ofd:Layer></ofd:Content></ofd:Page>'),
  };
  if (attach !== 'none') {
    files[`Doc_0/Attachs/${name}`] = xml ?? railwayXbrl(fields);
    if (attach === 'listed') {
      files['Doc_0/Attachs/Attachments.xml'] = xmlDoc(`<ofd:Attachments xmlns:ofd="${OFD_NS}"><ofd:Attachment ID="50" Name="${name.replace(/\.xml$/, '')}" Format="xml" Visible="false">`
        + `<ofd:FileLoc>${fileLoc(name)}</ofd:FileLoc></ofd:Attachment></ofd:Attachments>`);
    }
  }
  const entries = Object.fromEntries(Object.entries(files).map(([path, data]) => [path, typeof data === 'string' ? strToU8(data) : data]));
  return { bytes: zipSync(entries), payload };
}
