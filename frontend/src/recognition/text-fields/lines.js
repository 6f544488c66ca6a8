// The text layer of a page as the reader sees it: runs of text placed in
// viewport points (origin top-left, y down), grouped into lines, and a compact
// form of each line in which labels can be found whatever the spacing.
//
// Input: pdf.js getTextContent items ({ str, transform, width, height }), in
// PDF user space, and the viewport (scale 1) they belong to.
//
// Every step is linear in the text: a page can print anything, a label
// thousands of times in one run included.

// A first page with more text than this is no invoice; its text is not read
// (an invoice prints about two thousand characters).
// Each label is looked at in at most `labelsPerLine` places on a line and
// `labels` places on the page; a value or a token is at most `valueChars`
// long, and at most `tokens` tokens follow a label.
export const TEXT_LIMITS = Object.freeze({
  items: 20_000, chars: 200_000, labelsPerLine: 8, labels: 256, valueChars: 256, tokens: 32,
});

export class TextLimitError extends Error {}

// Printed labels mix ASCII and full-width punctuation; the compact text uses
// one form of each so that a label is written once.
const FOLD = new Map([
  ['：', ':'], ['（', '('], ['）', ')'], ['￥', '¥'], ['／', '/'], ['，', ','], ['－', '-'], ['．', '.'],
]);

function fold(ch) {
  return FOLD.get(ch) || ch;
}

function multiply(m, n) {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

// The viewport transform of an unrotated page whose box starts at the origin;
// callers that know the real one (pdf.js viewport.transform) pass it.
function defaultTransform(height) {
  return [1, 0, 0, -1, 0, height];
}

// Horizontal runs only: seal lettering and other turned text never carries a
// field.
export function textRuns(items, { height, transform } = {}) {
  const view = Array.isArray(transform) && transform.length === 6 ? transform : defaultTransform(Number(height) || 0);
  const runs = [];
  const list = Array.isArray(items) ? items : [];
  if (list.length > TEXT_LIMITS.items) throw new TextLimitError(`票面文字过多: ${list.length}段（上限${TEXT_LIMITS.items}段）`);
  let chars = 0;
  for (const item of list) {
    if (!item || typeof item.str !== 'string' || !item.str.trim() || !Array.isArray(item.transform)) continue;
    const m = multiply(view, item.transform);
    const size = Math.abs(m[3]);
    if (!(size > 0) || Math.abs(m[1]) > size * 0.1 || Math.abs(m[2]) > size * 0.1 || m[0] <= 0 || m[3] >= 0) continue;
    const scaleX = Math.hypot(view[0], view[1]) || 1;
    chars += item.str.length;
    if (chars > TEXT_LIMITS.chars) throw new TextLimitError(`票面文字过多: 超过${TEXT_LIMITS.chars}字`);
    // The characters and the compact text of a run are made once: labels
    // and values index into them.
    const glyphs = Array.from(item.str);
    runs.push({ str: item.str, chars: glyphs, ...compactRun(glyphs), x: m[4], y: m[5], width: (Number(item.width) || 0) * scaleX, size });
  }
  return runs;
}

// Runs whose baselines lie within a third of a glyph height of each other
// form one line, left to right; lines top to bottom.
export function groupLines(runs) {
  const sorted = runs.slice().sort((a, b) => a.y - b.y || a.x - b.x);
  const lines = [];
  for (const run of sorted) {
    const line = lines[lines.length - 1];
    if (line && Math.abs(run.y - line.y) <= Math.min(run.size, line.size) * 0.4) {
      line.runs.push(run);
      line.size = Math.min(line.size, run.size);
    } else {
      lines.push({ y: run.y, size: run.size, runs: [run] });
    }
  }
  for (const line of lines) {
    line.runs.sort((a, b) => a.x - b.x);
    compactLine(line);
  }
  return lines;
}

// A run's text without white space, and for each of its code units the
// index of the character it comes from.
function compactRun(chars) {
  let compact = '';
  const toChar = [];
  chars.forEach((ch, charIndex) => {
    if (SPACE.test(ch)) return;
    const folded = fold(ch);
    compact += folded;
    for (let unit = 0; unit < folded.length; unit += 1) toChar.push(charIndex);
  });
  return { compact, compactToChar: Int32Array.from(toChar) };
}

const SPACE = /^\s$/u;

// The line's text without white space: its runs' compact texts one after
// another, with where each run starts in it, so a match can be turned back
// into positions (placeOf).
function compactLine(line) {
  const starts = new Int32Array(line.runs.length + 1);
  let text = '';
  line.runs.forEach((run, runIndex) => {
    starts[runIndex] = text.length;
    text += run.compact;
  });
  starts[line.runs.length] = text.length;
  line.text = text;
  line.starts = starts;
}

// { runIndex, charIndex, count } of the code unit at `index` of the line's
// compact text: its run, its character in that run, and the run's length.
export function placeOf(line, index) {
  let low = 0;
  let high = line.runs.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (line.starts[middle] <= index) low = middle;
    else high = middle - 1;
  }
  const run = line.runs[low];
  return { runIndex: low, charIndex: run.compactToChar[index - line.starts[low]], count: run.chars.length };
}

export function readLines(pageText) {
  if (!pageText) return [];
  return groupLines(textRuns(pageText.items, pageText));
}

// The places where `pattern` (a global regex over compact text) matches, as
// { line, lineIndex, index, end, x, endX, y, match }: the first few on each
// line and the first TEXT_LIMITS.labels on the page. An invoice prints each
// label a few times at most.
export function findLabels(lines, pattern) {
  const found = [];
  lines.forEach((line, lineIndex) => {
    pattern.lastIndex = 0;
    let match;
    let onLine = 0;
    while (onLine < TEXT_LIMITS.labelsPerLine && found.length < TEXT_LIMITS.labels && (match = pattern.exec(line.text)) !== null) {
      if (match[0].length === 0) {
        pattern.lastIndex += 1;
        continue;
      }
      const index = match.index;
      const end = index + match[0].length;
      found.push({ line, lineIndex, index, end, match, x: charX(line, index), endX: charEndX(line, end - 1), y: line.y });
      onLine += 1;
    }
  });
  return found;
}

function charX(line, compactIndex) {
  const place = placeOf(line, compactIndex);
  const run = line.runs[place.runIndex];
  return run.x + (run.width * place.charIndex) / place.count;
}

function charEndX(line, compactIndex) {
  const place = placeOf(line, compactIndex);
  const run = line.runs[place.runIndex];
  return run.x + (run.width * (place.charIndex + 1)) / place.count;
}

// The printed text that follows a label on its line: the rest of the label's
// run and the runs after it, up to a gap wider than `maxGap` glyph heights,
// a run that starts at or beyond `rightBound`, or a run that starts another
// label (`stop`, tested on the run's compact text). White space inside the
// value is kept as printed; the ends are trimmed. No field is longer than
// TEXT_LIMITS.valueChars: the text stops there.
export function valueAfter(label, { maxGap = 2.5, rightBound = Infinity, stop = null } = {}) {
  const { line } = label;
  if (label.end >= line.text.length) {
    return '';
  }
  const first = placeOf(line, label.end);
  const labelRun = placeOf(line, label.end - 1).runIndex;
  let runIndex = first.runIndex;
  const run = line.runs[runIndex];
  if (runIndex !== labelRun) {
    // The value starts a run of its own: the gap from the label to it counts.
    if (run.x - label.endX > maxGap * run.size || run.x >= rightBound) return '';
    if (stop && stop.test(run.compact)) return '';
  }
  const pieces = [];
  let room = TEXT_LIMITS.valueChars;
  const take = (chars, from) => {
    const piece = chars.slice(from, from + room);
    room -= piece.length;
    pieces.push(piece.join(''));
  };
  take(run.chars, first.charIndex);
  let lastEnd = run.x + run.width;
  for (runIndex += 1; runIndex < line.runs.length && room > 0; runIndex += 1) {
    const next = line.runs[runIndex];
    if (next.x - lastEnd > maxGap * next.size || next.x >= rightBound) break;
    if (stop && stop.test(next.compact)) break;
    take(next.chars, 0);
    lastEnd = next.x + next.width;
  }
  return pieces.join('').trim();
}

// The tokens printed after a label on its line, as the runs print them: a
// token ends at white space and where a gap parts two runs, so two amounts
// side by side ("1,234.00 160.42") stay two however the line is spaced. A run
// that touches the one before it goes on with its token ("¥" and "1,234.00"
// in two fonts). Folded as the compact text is; at most `limit` tokens.
export function tokensAfter(label, limit = TEXT_LIMITS.tokens) {
  const { line } = label;
  const tokens = [];
  if (label.end >= line.text.length) return tokens;
  const first = placeOf(line, label.end);
  let token = '';
  let length = 0;
  const end = () => {
    if (token) tokens.push(token);
    token = '';
    length = 0;
  };
  let lastEnd = null;
  for (let runIndex = first.runIndex; runIndex < line.runs.length && tokens.length < limit; runIndex += 1) {
    const run = line.runs[runIndex];
    if (lastEnd !== null && run.x - lastEnd > TOUCHING_GAP * run.size) end();
    const from = runIndex === first.runIndex ? first.charIndex : 0;
    // A run's characters past what a token can hold are not looked at.
    const to = Math.min(run.chars.length, from + limit * TEXT_LIMITS.valueChars);
    for (let i = from; i < to && tokens.length < limit; i += 1) {
      const ch = run.chars[i];
      if (SPACE.test(ch)) {
        end();
      } else if (length < TEXT_LIMITS.valueChars) {
        token += fold(ch);
        length += 1;
      }
    }
    lastEnd = run.x + run.width;
  }
  end();
  return tokens.slice(0, limit);
}

// Runs closer than this many glyph heights print one word.
const TOUCHING_GAP = 0.3;

export function compactOf(text) {
  return compactRun(Array.from(String(text))).compact;
}
