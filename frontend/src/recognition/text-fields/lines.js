// The text layer of a page as the reader sees it: runs of text placed in
// viewport points (origin top-left, y down), grouped into lines, and a compact
// form of each line in which labels can be found whatever the spacing.
//
// Input: pdf.js getTextContent items ({ str, transform, width, height }), in
// PDF user space, and the viewport (scale 1) they belong to.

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
  for (const item of Array.isArray(items) ? items : []) {
    if (!item || typeof item.str !== 'string' || !item.str.trim() || !Array.isArray(item.transform)) continue;
    const m = multiply(view, item.transform);
    const size = Math.abs(m[3]);
    if (!(size > 0) || Math.abs(m[1]) > size * 0.1 || Math.abs(m[2]) > size * 0.1 || m[0] <= 0 || m[3] >= 0) continue;
    const scaleX = Math.hypot(view[0], view[1]) || 1;
    runs.push({ str: item.str, x: m[4], y: m[5], width: (Number(item.width) || 0) * scaleX, size });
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

// The line's text without white space, with each character's run and its
// place in that run, so a match can be turned back into positions.
function compactLine(line) {
  let text = '';
  const at = [];
  line.runs.forEach((run, runIndex) => {
    const chars = Array.from(run.str);
    chars.forEach((ch, charIndex) => {
      if (/\s/u.test(ch)) return;
      text += fold(ch);
      at.push({ runIndex, charIndex, count: chars.length });
    });
  });
  line.text = text;
  line.at = at;
}

export function readLines(pageText) {
  if (!pageText) return [];
  return groupLines(textRuns(pageText.items, pageText));
}

// Every place where `pattern` (a global regex over compact text) matches, as
// { line, lineIndex, index, end, x, endX, y, match }.
export function findLabels(lines, pattern) {
  const found = [];
  lines.forEach((line, lineIndex) => {
    pattern.lastIndex = 0;
    let match;
    while ((match = pattern.exec(line.text)) !== null) {
      if (match[0].length === 0) {
        pattern.lastIndex += 1;
        continue;
      }
      const index = match.index;
      const end = index + match[0].length;
      found.push({ line, lineIndex, index, end, match, x: charX(line, index), endX: charEndX(line, end - 1), y: line.y });
    }
  });
  return found;
}

function charX(line, compactIndex) {
  const place = line.at[compactIndex];
  const run = line.runs[place.runIndex];
  return run.x + (run.width * place.charIndex) / place.count;
}

function charEndX(line, compactIndex) {
  const place = line.at[compactIndex];
  const run = line.runs[place.runIndex];
  return run.x + (run.width * (place.charIndex + 1)) / place.count;
}

// The printed text that follows a label on its line: the rest of the label's
// run and the runs after it, up to a gap wider than `maxGap` glyph heights,
// a run that starts at or beyond `rightBound`, or a run that starts another
// label (`stop`, tested on the run's compact text). White space inside the
// value is kept as printed; the ends are trimmed.
export function valueAfter(label, { maxGap = 2.5, rightBound = Infinity, stop = null } = {}) {
  const { line } = label;
  if (label.end >= line.at.length) {
    return '';
  }
  const first = line.at[label.end];
  const labelRun = line.at[label.end - 1].runIndex;
  let runIndex = first.runIndex;
  const run = line.runs[runIndex];
  if (runIndex !== labelRun) {
    // The value starts a run of its own: the gap from the label to it counts.
    if (run.x - label.endX > maxGap * run.size || run.x >= rightBound) return '';
    if (stop && stop.test(compactOf(run.str))) return '';
  }
  let text = Array.from(run.str).slice(first.charIndex).join('');
  let lastEnd = run.x + run.width;
  for (runIndex += 1; runIndex < line.runs.length; runIndex += 1) {
    const next = line.runs[runIndex];
    if (next.x - lastEnd > maxGap * next.size || next.x >= rightBound) break;
    if (stop && stop.test(compactOf(next.str))) break;
    text += next.str;
    lastEnd = next.x + next.width;
  }
  return text.trim();
}

export function compactOf(text) {
  return Array.from(String(text)).filter((ch) => !/\s/u.test(ch)).map(fold).join('');
}
