import { describe, expect, test } from 'vitest';
import { tooltipPlace } from '../../src/tooltips.js';

describe('tooltip place', () => {
  const viewport = { width: 1000, height: 700 };
  const box = { width: 200, height: 30 };
  const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
  test.each([
    // Above the row the cell sits in, centred on the cell.
    ['above its row', rect(100, 300, 80, 20), rect(0, 295, 1000, 40), { left: 40, top: 259 }],
    // No room above: below the row, never over it.
    ['below a row at the top', rect(100, 10, 80, 20), rect(0, 5, 1000, 40), { left: 40, top: 51 }],
    // Kept inside the window at its right edge.
    ['inside the right edge', rect(950, 300, 40, 20), rect(950, 300, 40, 20), { left: 800, top: 264 }],
  ])('%s', (_, anchor, clear, expected) => {
    expect(tooltipPlace(anchor, clear, box, viewport)).toEqual(expected);
  });
});
