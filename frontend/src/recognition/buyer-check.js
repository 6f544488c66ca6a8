// The buyer an invoice was issued to, checked against the user's own units
// (本单位: names and 统一社会信用代码). The buyer is read from the invoice's
// own fields (printed text, XML, OFD data, a ticket's XBRL data); the QR
// code carries none, so an invoice read from it alone is not checked.

// GB 32100: the 18-character code uses these 31 characters (no I, O, Z, S,
// V); the last is the check character over the first 17 with these weights.
const CODE_CHARACTERS = '0123456789ABCDEFGHJKLMNPQRTUWXY';
const CODE_WEIGHTS = [1, 3, 9, 27, 19, 26, 16, 17, 20, 29, 25, 13, 8, 24, 10, 30, 28];

export function normalizeTaxId(value) {
  return String(value ?? '').replace(/\s+/g, '').toUpperCase();
}

export function creditCodeCheckCharacter(first17) {
  let sum = 0;
  for (let i = 0; i < 17; i += 1) {
    const value = CODE_CHARACTERS.indexOf(first17[i]);
    if (value < 0) return '';
    sum += value * CODE_WEIGHTS[i];
  }
  return CODE_CHARACTERS[(31 - (sum % 31)) % 31];
}

// Whether `value` is an 18-character 统一社会信用代码 whose check character
// is right.
export function isValidCreditCode(value) {
  const code = normalizeTaxId(value);
  if (!/^[0-9A-HJ-NPQRTUWXY]{18}$/.test(code)) return false;
  return creditCodeCheckCharacter(code.slice(0, 17)) === code[17];
}

// Why a tax id the user types for a unit cannot be taken; '' when it can.
// Older taxpayer numbers (15 or 20 characters) have no check character.
export function unitTaxIdProblem(value) {
  const code = normalizeTaxId(value);
  if (!code) return '';
  if (code.length === 18) return isValidCreditCode(code) ? '' : `统一社会信用代码校验位不正确：${code}`;
  if (/^[0-9A-Z]{15}$|^[0-9A-Z]{20}$/.test(code)) return '';
  return `统一社会信用代码应为18位：${code}`;
}

// Names compare without spaces and with either kind of parentheses.
function normalizeName(value) {
  return String(value ?? '')
    .replace(/\s+/g, '')
    .replace(/（/g, '(')
    .replace(/）/g, ')');
}

function isPersonalBuyer(name, taxId) {
  return name === '个人' || /^个人[(（]/.test(name) || !taxId;
}

// The check of one entry: null when it passes or cannot be checked (no own
// units set, nothing read yet, no buyer read), else { name, taxId, reason }.
// `settings`: { units: [{ name, taxId }], allowPersonal }.
export function buyerMismatchOf(entry, settings) {
  const units = Array.isArray(settings?.units) ? settings.units.filter((u) => u && (u.name || u.taxId)) : [];
  if (!units.length || entry?.recognitionStatus !== 'ready') return null;
  const name = normalizeName(entry.buyerName);
  const taxId = normalizeTaxId(entry.buyerTaxId);
  if (!name && !taxId) return null;
  const found = { name: String(entry.buyerName ?? '').trim(), taxId };
  if (isPersonalBuyer(name, taxId)) {
    if (settings.allowPersonal !== false) return null;
    return { ...found, reason: '个人抬头的发票（本单位设置不接受个人抬头）' };
  }
  if (taxId.length === 18 && !isValidCreditCode(taxId)) {
    return { ...found, reason: `购买方税号校验位不正确：${taxId}` };
  }
  const matches = units.some((unit) => {
    const unitName = normalizeName(unit.name);
    const unitTaxId = normalizeTaxId(unit.taxId);
    const nameAgrees = !name || !unitName || unitName === name;
    const taxIdAgrees = !taxId || !unitTaxId || unitTaxId === taxId;
    const compared = (name && unitName) || (taxId && unitTaxId);
    return compared && nameAgrees && taxIdAgrees;
  });
  if (matches) return null;
  return { ...found, reason: `购买方不是本单位：${[found.name, found.taxId].filter(Boolean).join(' ')}` };
}

// The tag's tooltip and the spreadsheet's cell.
export function buyerMismatchText(mismatch) {
  return mismatch ? `抬头不符：${mismatch.reason}` : '';
}
