// Figures and codes as producers write them in an invoice's or a ticket's
// XML: full-width digits, signs and separators (made ASCII), a currency sign
// before an amount or 元 after it, thousands separators.

export const asciiText = (text) => String(text ?? '').normalize('NFKC').trim();

// An amount as written, or null when there is none or it is no plain figure
// ("*" stands where an item has none).
export function writtenAmount(text) {
  const clean = asciiText(text).replace(/^[¥￥]\s*/, '').replace(/\s*元$/, '').replace(/,/g, '');
  if (!/^-?\d+(?:\.\d+)?$/.test(clean)) return null;
  const value = Number(clean);
  return Number.isFinite(value) ? value : null;
}
