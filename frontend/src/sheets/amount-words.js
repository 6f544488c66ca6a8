// An amount of yuan in Chinese capital amount words (大写金额), as written on
// reimbursement forms and cheques: 壹仟零壹拾贰元叁角肆分.
//
// The rules followed:
// - digits 零壹贰叁肆伍陆柒捌玖, units 拾佰仟 within a group of four, the
//   groups 万 and 亿, then 元角分; up to 千亿 (less than 10^12 yuan);
// - 整 after 元 when there are no 角 and 分; none after 角 or 分;
// - zeros inside the integer part: one 零 for a run of them, none at the end
//   of a group, and one where a group below 万 or 亿 starts with zeros
//   (壹拾万零伍元); a whole group of zeros adds no unit (壹亿零伍万 keeps 亿);
// - every 拾 has its digit, 壹拾 included (壹拾元整, 玖仟零壹拾贰), as forms
//   require;
// - 角 zero but 分 not: 零 before the 分 when there are yuan (壹仟元零壹分);
//   less than one yuan starts at the first non-zero unit (伍分);
// - negative amounts (red-letter invoices) start with 负.

const DIGITS = '零壹贰叁肆伍陆柒捌玖';
const PLACES = ['', '拾', '佰', '仟'];
const GROUPS = ['', '万', '亿'];
// 10^12 yuan: 千亿 is the largest unit written.
const LIMIT_CENTS = 100000000000000n;

// One group of four digits ("0105" -> 壹佰零伍); zeros between its digits
// give one 零, zeros at its end none.
function groupWords(digits) {
  let words = '';
  let pendingZero = false;
  for (let i = 0; i < 4; i += 1) {
    const digit = Number(digits[i]);
    const place = 3 - i;
    if (digit === 0) {
      if (words) pendingZero = true;
      continue;
    }
    if (pendingZero) words += '零';
    pendingZero = false;
    words += DIGITS[digit] + PLACES[place];
  }
  return words;
}

function integerWords(yuan) {
  if (yuan === 0n) return '';
  const text = yuan.toString().padStart(12, '0');
  const groups = [text.slice(0, 4), text.slice(4, 8), text.slice(8, 12)];
  let words = '';
  let zeroBefore = false;
  groups.forEach((group, index) => {
    const unit = GROUPS[2 - index];
    if (Number(group) === 0) {
      if (words) zeroBefore = true;
      return;
    }
    // A group written after a higher one, but starting with zeros (or after
    // a whole group of zeros), is joined by one 零.
    if (words && (zeroBefore || group[0] === '0')) words += '零';
    zeroBefore = false;
    words += groupWords(group) + unit;
  });
  return words;
}

// The amount (a number of yuan) in capital words; the empty text for a
// value that is not a finite number or that 千亿 cannot hold.
export function amountInWords(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  // Rounded to the fen by its decimal text, not by multiplying (0.29 * 100
  // is 28.999…).
  const fixed = Math.abs(value).toFixed(2);
  if (!/^\d+\.\d\d$/.test(fixed)) return '';
  const cents = BigInt(fixed.replace('.', ''));
  if (cents >= LIMIT_CENTS) return '';
  const yuan = cents / 100n;
  const jiao = Number((cents / 10n) % 10n);
  const fen = Number(cents % 10n);
  const sign = value < 0 && cents > 0n ? '负' : '';
  let words = integerWords(yuan);
  if (words) words += '元';
  if (jiao === 0 && fen === 0) return `${sign}${words || '零元'}整`;
  if (jiao > 0) words += `${DIGITS[jiao]}角`;
  else if (words) words += '零';
  if (fen > 0) words += `${DIGITS[fen]}分`;
  return sign + words;
}
