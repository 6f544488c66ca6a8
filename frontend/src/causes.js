// Causes as the user reads them: the Chinese text first, the library's own
// words kept as the detail (the host's messages carry theirs on a last line
// "详情: …"; pdf.js's are mapped here), shown as a tooltip or behind 详情.

const DETAIL_LINE = '\n详情: ';
const HAS_CHINESE = /[\u3400-\u9fff]/;

// pdf.js's exceptions by name, then its messages by their words.
const PDF_CAUSES_BY_NAME = {
  InvalidPDFException: 'PDF 文件已损坏（结构无效）',
  MissingPDFException: '文件不存在或已被移走',
  PasswordException: 'PDF 已加密，需要密码才能打开',
  FormatError: 'PDF 文件已损坏（格式错误）',
  UnexpectedResponseException: '读取文件失败',
  AbortException: '已取消',
};
const CAUSES_BY_WORDS = [
  [/Invalid PDF structure|Invalid XRef|XRef|trailer|startxref|Invalid header|Bad FCHECK|Bad FDICT|Unknown compression|Illegal character|End of file|Unexpected end/i, 'PDF 文件已损坏（结构无效）'],
  [/password/i, 'PDF 已加密，需要密码才能打开'],
  [/Missing PDF|not found|404/i, '文件不存在或已被移走'],
  [/out of memory|allocation failed|Array buffer allocation/i, '内存不足'],
  [/NetworkError|Failed to fetch|Load failed/i, '读取文件失败'],
];

// { message, detail } of a text that may end in a detail line.
export function splitDetail(text) {
  const value = String(text ?? '');
  const at = value.indexOf(DETAIL_LINE);
  if (at < 0) return { message: value, detail: '' };
  return { message: value.slice(0, at), detail: value.slice(at + DETAIL_LINE.length) };
}

// `text` with `original` as its detail line.
export function withDetail(text, original) {
  const detail = String(original ?? '').trim();
  return detail && detail !== text ? `${text}${DETAIL_LINE}${detail}` : text;
}

// The text of an error met on the page (reading a file's pages, drawing
// them): a Chinese message stays as it is; pdf.js's and the engine's English
// ones become a Chinese cause with the original as the detail.
export function pageErrorText(error) {
  const name = error && typeof error === 'object' && typeof error.name === 'string' ? error.name : '';
  let message;
  if (error instanceof Error || (error && typeof error === 'object' && typeof error.message === 'string')) message = error.message;
  else message = String(error ?? '');
  if (HAS_CHINESE.test(message)) return message;
  const byName = PDF_CAUSES_BY_NAME[name];
  if (byName) return withDetail(byName, message || name);
  const byWords = CAUSES_BY_WORDS.find(([pattern]) => pattern.test(message));
  if (byWords) return withDetail(byWords[1], message);
  return withDetail('无法读取此文件（原因见详情）', message || name || '未知错误');
}
