// Fonts of an OFD document as canvas font families. Invoices name Windows
// fonts they do not embed (宋体, 楷体, Courier New …); those map to the CJK
// fonts installed with the tool (fonts-noto-cjk).

const SERIF_CJK = ['Noto Serif CJK SC', 'Noto Serif CJK', 'Source Han Serif SC'];
const SANS_CJK = ['Noto Sans CJK SC', 'Noto Sans CJK', 'Source Han Sans SC'];
const MONO = ['Liberation Mono', 'DejaVu Sans Mono', 'Noto Sans Mono CJK SC'];

const SERIF_NAMES = /宋|song|simsun|楷|kai|仿宋|fangsong|明|ming|serif|times/i;
const SANS_NAMES = /黑|hei|雅黑|yahei|等线|dengxian|arial|helvetica|sans|苹方|pingfang/i;
const MONO_NAMES = /courier|mono|consolas|ocr/i;

function quoted(family) {
  return `"${String(family).replace(/["\\]/g, '')}"`;
}

// The CSS family list for a font resource: the embedded face first when
// there is one, then the font's own names (present on some systems), then
// the installed CJK family of the same style, then the generic family.
export function fontFamilyList(font, embeddedFamily = null) {
  const names = [];
  if (embeddedFamily) names.push(embeddedFamily);
  const name = font ? `${font.name} ${font.family}` : '';
  for (const own of [font?.name, font?.family]) if (own && !names.includes(own)) names.push(own);
  let mapped;
  let generic;
  if (MONO_NAMES.test(name) || font?.fixedWidth) {
    mapped = [...MONO, ...SERIF_CJK];
    generic = 'monospace';
  } else if (SANS_NAMES.test(name) && !SERIF_NAMES.test(name)) {
    mapped = SANS_CJK;
    generic = 'sans-serif';
  } else {
    mapped = SERIF_CJK;
    generic = 'serif';
  }
  return `${[...names, ...mapped].map(quoted).join(', ')}, ${generic}`;
}
