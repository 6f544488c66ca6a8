// Fields of a picture's text read by what they look like and where they
// stand, for the labels OCR garbles: the labels of e-invoices are printed in
// a pale brown that photos and scans wash out, while the figures beside them
// are black and read well. Used only on OCR text and only for what the
// labels did not give; every rule asks for one answer and no rival.
//
// The header on the right of every invoice layout prints, top to bottom:
// the code (10 or 12 figures, classic invoices only), the number (8 figures,
// 20 on fully digital ones) and the date; the check code and the machine
// number come after the date. The totals row prints the sum before tax and
// the tax, each with ¥, and the row under it the total with tax.

import { findLabels } from './lines.js';
import { calendarDate } from './printed-date.js';

// The date as printed, the first one in the header's part of the page.
// (A figure OCR makes of a mark before it does not hide it: "12018年…".)
const PRINTED_DATE = /(20[0-9]{2})年([0-9]{1,2})月([0-9]{1,2})日/g;
const GARBLED_YEAR = /(?<![0-9])20[0-9]{2}/g;
const HEADER_SHARE = 0.35;
// Without a date the number is looked for this far down.
const NUMBER_SHARE = 0.2;
const EIGHT_FIGURES = /(?<![0-9])[0-9]{8}(?![0-9])/g;
const TWENTY_FIGURES = /(?<![0-9])[0-9]{20}(?![0-9])/g;
// The check code has 20 figures too; OCR keeps at least one character of
// its label.
const CHECK_CODE_LINE = /[校验]/;
const CODE_RUN = /(?<![0-9])(?:[0-9]{12}|[0-9]{10})(?![0-9])/g;
// The amounts of a line, word by word: OCR reads ¥ as Y, 羊 or 半, or
// apart from its figures, a decimal point as a comma now and then, and
// leaves a bracket or bar of the frame on a word. Figures with two places
// only: quantities and unit prices print more, rates a %.
const CURRENCY_MARKS = /[¥Y羊半$]/g;
const MONEY = /^(-?)([0-9]{1,3}(?:,?[0-9]{3})*)[.,]([0-9]{2})$/;
const AMOUNTS_PER_LINE = 8;
// No word that prints an amount, with what OCR leaves on it, is longer.
const AMOUNT_WORD_CHARS = 32;
// The row of the total lies at most this many lines under the totals row
// (the total in words may be read as a line of its own).
const TOTAL_ROW_REACH = 4;

// The dates a figure run read with its 年, 月 and 日 garbled can stand for
// ("20184F03A238", "201842034238", "20184203238": each mark read as one or
// two other characters, or lost): e-invoices print month and day with two
// figures.
function garbledDates(year, rest) {
  const dates = new Set();
  for (let afterYear = 0; afterYear <= 2; afterYear += 1) {
    const month = rest.slice(afterYear, afterYear + 2);
    if (!/^[0-9]{2}$/.test(month)) continue;
    for (let afterMonth = 0; afterMonth <= 2; afterMonth += 1) {
      const from = afterYear + 2 + afterMonth;
      const day = rest.slice(from, from + 2);
      if (!/^[0-9]{2}$/.test(day) || rest.length - (from + 2) > 2) continue;
      const date = calendarDate(year, month, day);
      if (date) dates.add(date);
    }
  }
  return dates;
}

// The line of the date and the date: the first one printed plainly in the
// header's part of the page, else the first garbled one right of the middle
// that stands for one date only. `below`: the number's line, when its label
// gave it; the date is printed under it.
function printedDateLine(lines, { width, height, below }) {
  const limit = height * HEADER_SHARE;
  for (const label of findLabels(lines, PRINTED_DATE)) {
    if (label.y > limit) break;
    const [printed, year, month, day] = label.match;
    const date = calendarDate(year, month, day);
    if (date) return { line: label.line, printed, date };
  }
  for (const place of findLabels(lines, GARBLED_YEAR)) {
    if (place.y > limit) break;
    if (place.y <= below || place.x < width / 2) continue;
    const rest = place.line.text.slice(place.end);
    if (rest.length > 10) continue;
    const dates = garbledDates(place.match[0], rest);
    if (dates.size !== 1) continue;
    const [date] = dates;
    return { line: place.line, printed: date, date };
  }
  return null;
}

// The runs of `pattern` right of the page's middle above `bottom`, top to
// bottom.
function runsAbove(lines, pattern, { bottom, middle }) {
  return findLabels(lines, pattern).filter((place) => place.y < bottom && place.x >= middle);
}

// The one distinct run among `places` not on the check code's line, with
// where it stands; null for none or for rivals.
function onlyRun(places) {
  const candidates = places.filter((place) => !CHECK_CODE_LINE.test(place.line.text));
  if (!candidates.length || candidates.some((place) => place.match[0] !== candidates[0].match[0])) return null;
  return { text: candidates[0].match[0], y: candidates[0].y };
}

// Eight figures that read as a date (20180323) may be the date with its
// marks lost, so they are no classic invoice's number.
function looksLikeDate(figures) {
  const match = /^(20[0-9]{2})([0-9]{2})([0-9]{2})$/.exec(figures);
  return Boolean(match && calendarDate(match[1], match[2], match[3]));
}

// A classic invoice's number (8 figures) where there is one; a digital one's
// (20) only where no run of 8 stands there: the check code under a classic
// number has 20 figures, and its label may be lost too.
function numberAbove(lines, bounds) {
  const eights = runsAbove(lines, EIGHT_FIGURES, bounds).filter((place) => !looksLikeDate(place.match[0]));
  if (eights.length) return onlyRun(eights);
  return onlyRun(runsAbove(lines, TWENTY_FIGURES, bounds));
}

function lineAmounts(line) {
  const amounts = [];
  for (const run of line.runs) {
    for (const word of run.str.split(/\s+/)) {
      if (word.length > AMOUNT_WORD_CHARS) continue;
      const bare = word.replace(CURRENCY_MARKS, '').replace(/^[^0-9-]+/, '').replace(/[^0-9]+$/, '');
      const match = MONEY.exec(bare.replace(/^-+/, '-'));
      if (!match) continue;
      const text = `${match[1]}${match[2].replace(/,/g, '')}.${match[3]}`;
      const value = Number(text);
      amounts.push({ text, value, cents: Math.round(value * 100) });
      if (amounts.length === AMOUNTS_PER_LINE) return amounts;
    }
  }
  return amounts;
}

// { net, tax, total }: the first line whose first and last amounts add up
// to the first amount of a line just under it.
function sumsByArithmetic(lines) {
  const amounts = lines.map(lineAmounts);
  for (let i = 0; i < lines.length; i += 1) {
    if (amounts[i].length < 2) continue;
    const net = amounts[i][0];
    const tax = amounts[i][amounts[i].length - 1];
    for (let j = i + 1; j < lines.length && j <= i + TOTAL_ROW_REACH; j += 1) {
      const total = amounts[j][0];
      if (total && total.cents === net.cents + tax.cents) return { net, tax, total };
    }
  }
  return null;
}

// { invoiceNumber, invoiceCode, date: { printed, date } | null, sums } with
// '' and null where the page shows no one answer.
export function readFieldsByPlace(lines, { width, height, numberY = -Infinity }) {
  const found = { invoiceNumber: '', invoiceCode: '', date: null, sums: null };
  if (!(width > 0 && height > 0) || !lines.length) return found;
  const dated = printedDateLine(lines, { width, height, below: numberY });
  found.date = dated && { printed: dated.printed, date: dated.date };
  const middle = width / 2;
  const number = numberAbove(lines, { bottom: dated ? dated.line.y - dated.line.size * 0.5 : height * NUMBER_SHARE, middle });
  if (number) {
    found.invoiceNumber = number.text;
    if (number.text.length === 8) {
      const code = onlyRun(runsAbove(lines, CODE_RUN, { bottom: number.y - 1, middle }));
      if (code) found.invoiceCode = code.text;
    }
  }
  found.sums = sumsByArithmetic(lines);
  return found;
}
