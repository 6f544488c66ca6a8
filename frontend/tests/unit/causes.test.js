import { describe, expect, it } from 'vitest';
import { pageErrorText, splitDetail, withDetail } from '../../src/causes.js';

// pdf.js reports its exceptions with a name and an English message.
function pdfError(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}

describe('pageErrorText', () => {
  it.each([
    ['a damaged PDF', pdfError('InvalidPDFException', 'Invalid PDF structure.'), 'PDF 文件已损坏（结构无效）', 'Invalid PDF structure.'],
    ['a missing PDF', pdfError('MissingPDFException', 'Missing PDF "x.pdf".'), '文件不存在或已被移走', 'Missing PDF "x.pdf".'],
    ['an encrypted PDF', pdfError('PasswordException', 'No password given'), 'PDF 已加密，需要密码才能打开', 'No password given'],
    ['a format error', pdfError('FormatError', 'Bad encoding in flate stream'), 'PDF 文件已损坏（格式错误）', 'Bad encoding in flate stream'],
    ['a bad cross-reference table by its words', new Error('Invalid XRef stream header'), 'PDF 文件已损坏（结构无效）', 'Invalid XRef stream header'],
    ['a password asked for by its words', { message: 'Incorrect Password' }, 'PDF 已加密，需要密码才能打开', 'Incorrect Password'],
    ['memory', new RangeError('Array buffer allocation failed'), '内存不足', 'Array buffer allocation failed'],
    ['any other English text', new TypeError('undefined is not a function'), '无法读取此文件（原因见详情）', 'undefined is not a function'],
  ])('%s', (_label, error, message, detail) => {
    expect(splitDetail(pageErrorText(error))).toEqual({ message, detail });
  });

  it('leaves a Chinese message (the host\'s, the page\'s own) as it is, its detail line with it', () => {
    expect(pageErrorText(new Error('不是数电发票XML: 根元素为 <Invoice>'))).toBe('不是数电发票XML: 根元素为 <Invoice>');
    const host = '读取压缩包失败: 压缩包内有重名的条目\n详情: File already exists';
    expect(pageErrorText(new Error(host))).toBe(host);
    expect(splitDetail(host)).toEqual({ message: '读取压缩包失败: 压缩包内有重名的条目', detail: 'File already exists' });
  });

  it('a text without a detail line is all message', () => {
    expect(splitDetail('保存文件失败: 磁盘已满')).toEqual({ message: '保存文件失败: 磁盘已满', detail: '' });
    expect(withDetail('连接超时', '')).toBe('连接超时');
  });
});
