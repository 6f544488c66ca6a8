// Dates as invoices print them, into the form the QR code gives
// (YYYY-MM-DD); a month or day no calendar has is no date.

// 'YYYY-MM-DD', or '' where month or day is out of range.
export function calendarDate(year, month, day) {
  const m = Number(month);
  const d = Number(day);
  if (!(m >= 1 && m <= 12 && d >= 1 && d <= 31)) return '';
  return `${year}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

export function normalizePrintedDate(printed) {
  const match = /^([0-9]{4})(?:年|-|\/|\.)([0-9]{1,2})(?:月|-|\/|\.)([0-9]{1,2})日?$/.exec(printed);
  return match ? calendarDate(match[1], match[2], match[3]) : '';
}
