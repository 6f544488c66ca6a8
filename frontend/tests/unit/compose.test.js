import { describe, expect, test } from 'vitest';
import {
  collectPageImages,
  drawSheet,
  dualGeometry,
  fitQuarterTurn,
  fitUpright,
  groupIntoSheets,
  normalizeLayout,
  placeOnA4,
  previewGeometry,
  quadGeometry,
  roundHalfUp,
  scaleGeometry,
  sheetGeometry,
} from '../../src/sheets/compose.js';

const constants = {
  COMPOSE_PAGE_WIDTH: 3508,
  COMPOSE_PAGE_HEIGHT: 4961,
  COMPOSE_LANDSCAPE_PAGE_WIDTH: 4961,
  COMPOSE_LANDSCAPE_PAGE_HEIGHT: 3508,
  COMPOSE_SCALE: 3508 / 2480,
};

// Records the drawing calls and the transform in force at each drawImage.
function recordingContext() {
  const calls = [];
  const stack = [];
  let transform = { tx: 0, ty: 0, angle: 0 };
  const g = {
    calls,
    save: () => stack.push({ ...transform }),
    restore: () => {
      transform = stack.pop();
    },
    translate: (x, y) => {
      transform = { ...transform, tx: transform.tx + x, ty: transform.ty + y };
    },
    rotate: (angle) => {
      transform = { ...transform, angle: transform.angle + angle };
    },
    fillRect: (...args) => calls.push({ op: 'fillRect', args, fillStyle: g.fillStyle }),
    drawImage: (image, ...args) =>
      calls.push({ op: 'drawImage', image: image.name, args, transform: { ...transform }, smoothing: [g.imageSmoothingEnabled, g.imageSmoothingQuality] }),
    beginPath: () => calls.push({ op: 'beginPath' }),
    moveTo: (...args) => calls.push({ op: 'moveTo', args }),
    lineTo: (...args) => calls.push({ op: 'lineTo', args }),
    stroke: () => calls.push({ op: 'stroke', style: [g.strokeStyle, g.lineWidth, g.lineCap] }),
  };
  return g;
}

const image = (name, width, height) => ({ name, width, height });

describe('geometry', () => {
  test.each([
    [2378.5, 2379],
    [2480.5, 2481],
    [2.4, 2],
    [1653.9, 1654],
  ])('roundHalfUp(%f) = %i', (value, expected) => {
    expect(roundHalfUp(value)).toBe(expected);
  });

  test('dual boxes and divider in pixels', () => {
    const g = dualGeometry(constants);
    expect([g.width, g.height, g.orientation]).toEqual([3508, 4961, 'portrait']);
    expect(g.slots).toEqual([
      { x: 68, y: 68, width: 3372, height: 2320 },
      { x: 68, y: 2574, width: 3372, height: 2320 },
    ]);
    expect(g.lines).toEqual([[68, 2481, 3440, 2481]]);
    expect(g.lineWidth).toBe(6);
  });

  test('quad cells and dividers in pixels', () => {
    const g = quadGeometry(constants);
    expect([g.width, g.height, g.orientation]).toEqual([4961, 3508, 'landscape']);
    expect(g.slots).toEqual([
      { x: 68, y: 68, width: 2379, height: 1652 },
      { x: 2515, y: 68, width: 2379, height: 1652 },
      { x: 68, y: 1788, width: 2379, height: 1652 },
      { x: 2515, y: 1788, width: 2379, height: 1652 },
    ]);
    expect(g.lines).toEqual([
      [2481, 68, 2481, 3440],
      [68, 1754, 4893, 1754],
    ]);
    expect(g.lineWidth).toBe(6);
  });

  test.each([
    ['single', 'single', 'dual'],
    ['quad', 'quad', 'quad'],
    ['dual', 'dual', 'dual'],
    ['anything', 'dual', 'dual'],
    [undefined, 'dual', 'dual'],
  ])('layout %s is composed as %s with %s geometry', (mode, layout, geometry) => {
    expect(normalizeLayout(mode)).toBe(layout);
    expect(sheetGeometry(mode, constants).layout).toBe(geometry);
  });

  test('a small image is enlarged into its box and centred, unrounded', () => {
    expect(fitUpright({ x: 68, y: 68, width: 3372, height: 2320 }, 100, 50)).toEqual({ x: 68, y: 385, width: 3372, height: 1686 });
    const tall = fitUpright({ x: 0, y: 0, width: 3372, height: 2320 }, 70, 99);
    expect(tall.height).toBe(2320);
    expect(tall.x).toBeCloseTo((3372 - (70 * 2320) / 99) / 2, 9);
  });

  test.each([
    ['portrait', 1000, 1414, true],
    ['landscape', 1414, 1000, false],
    ['square', 800, 800, false],
  ])('quarter-turn fit of a %s image', (_, width, height, rotate) => {
    const cell = { x: 68, y: 68, width: 2379, height: 1652 };
    const r = fitQuarterTurn(cell, width, height);
    expect(r.rotate).toBe(rotate);
    const long = Math.max(width, height);
    const short = Math.min(width, height);
    const scale = Math.min(2379 / long, 1652 / short);
    expect(r.width).toBeCloseTo(long * scale, 9);
    expect(r.height).toBeCloseTo(short * scale, 9);
    expect(r.x + r.width / 2).toBeCloseTo(68 + 2379 / 2, 9);
    expect(r.y + r.height / 2).toBeCloseTo(68 + 1652 / 2, 9);
  });

  test('placing sheets on A4 pages', () => {
    expect(placeOnA4('portrait', 3508, 4961, constants)).toEqual({ pageWidth: 210, pageHeight: 297, x: 0, y: 0, width: 210, height: 297 });
    expect(placeOnA4('landscape', 4961, 3508, constants)).toEqual({ pageWidth: 297, pageHeight: 210, x: 0, y: 0, width: 297, height: 210 });
    // A "single" page image: whole, undistorted, centred on the portrait page.
    const single = placeOnA4('portrait', 2000, 1000, constants);
    expect(single).toMatchObject({ pageWidth: 210, pageHeight: 297, x: 0, width: 210, height: 105 });
    expect(single.y).toBeCloseTo((297 - 105) / 2, 9);
  });
});

describe('page collection', () => {
  test('only rendered entries contribute, in queue and page order', () => {
    const files = [
      { previewStatus: 'ready', recognitionStatus: 'unrecognized', pages: [{ src: 'a1' }, { src: 'a2' }] },
      { previewStatus: 'failed', pages: [] },
      { previewStatus: 'pending', pages: [{ src: 'p' }] },
      { previewStatus: 'ready', pages: [{ src: 'b1' }] },
    ];
    expect(collectPageImages(files).map((p) => p.src)).toEqual(['a1', 'a2', 'b1']);
    expect(collectPageImages(undefined)).toEqual([]);
  });

  test('grouping', () => {
    expect(groupIntoSheets([1, 2, 3], 2)).toEqual([[1, 2], [3]]);
    expect(groupIntoSheets([1, 2, 3, 4, 5], 4)).toEqual([[1, 2, 3, 4], [5]]);
    expect(groupIntoSheets([], 2)).toEqual([]);
  });
});

describe('drawing', () => {
  test('dual: white ground, images into boxes, divider stroked last', () => {
    const g = recordingContext();
    drawSheet(g, dualGeometry(constants), [image('one', 100, 50)], true);
    const ops = g.calls.map((c) => c.op);
    expect(ops).toEqual(['fillRect', 'drawImage', 'beginPath', 'moveTo', 'lineTo', 'stroke']);
    expect(g.calls[0]).toMatchObject({ args: [0, 0, 3508, 4961], fillStyle: '#ffffff' });
    expect(g.calls[1]).toMatchObject({ image: 'one', args: [68, 385, 3372, 1686], smoothing: [true, 'high'] });
    expect(g.calls[3].args).toEqual([68, 2481]);
    expect(g.calls[4].args).toEqual([3440, 2481]);
    expect(g.calls[5].style).toEqual(['#d0d5dd', 6, 'butt']);
  });

  test('no divider when switched off', () => {
    const g = recordingContext();
    drawSheet(g, dualGeometry(constants), [image('one', 10, 10), image('two', 10, 10)], false);
    expect(g.calls.map((c) => c.op)).toEqual(['fillRect', 'drawImage', 'drawImage']);
  });

  test('quad: a portrait image is turned clockwise about its area centre, others drawn upright', () => {
    const g = recordingContext();
    drawSheet(g, quadGeometry(constants), [image('tall', 1000, 2000), image('wide', 2000, 1000)], true);
    const [tall, wide] = g.calls.filter((c) => c.op === 'drawImage');
    const cell = { x: 68, y: 68, width: 2379, height: 1652 };
    const area = fitQuarterTurn(cell, 1000, 2000);
    expect(tall.transform.angle).toBeCloseTo(Math.PI / 2, 12);
    expect(tall.transform.tx).toBeCloseTo(area.x + area.width / 2, 9);
    expect(tall.transform.ty).toBeCloseTo(area.y + area.height / 2, 9);
    const [dx, dy, dw, dh] = tall.args;
    expect(dw).toBeCloseTo(1000 * area.scale, 9);
    expect(dh).toBeCloseTo(2000 * area.scale, 9);
    expect([dx, dy].map((v) => v * 2)).toEqual([-dw, -dh]);
    expect(wide.transform.angle).toBe(0);
    const right = fitQuarterTurn({ ...cell, x: 2515 }, 2000, 1000);
    expect(wide.args).toEqual([right.x, right.y, right.width, right.height]);
    const moves = g.calls.filter((c) => c.op === 'moveTo' || c.op === 'lineTo').map((c) => c.args);
    expect(moves).toEqual([[2481, 68], [2481, 3440], [68, 1754], [4893, 1754]]);
    expect(g.calls.filter((c) => c.op === 'stroke')).toHaveLength(1);
  });
});

describe('reduced sheets', () => {
  // Every drawing call of a sheet, with its coordinates divided by `factor`:
  // a reduced sheet must give back the full-size calls.
  function drawnAtFullSize(geometry, images, factor) {
    const g = recordingContext();
    drawSheet(g, geometry, images, true);
    return g.calls.map((call) => {
      const out = { op: call.op };
      if (call.args) out.args = call.args.map((v) => v / factor);
      if (call.transform) out.transform = { tx: call.transform.tx / factor, ty: call.transform.ty / factor, angle: call.transform.angle };
      if (call.style) out.style = [call.style[0], call.style[1] / factor, call.style[2]];
      return out;
    });
  }

  function expectClose(actual, expected) {
    expect(actual.map((c) => c.op)).toEqual(expected.map((c) => c.op));
    actual.forEach((call, i) => {
      const want = expected[i];
      // The white ground covers the whole canvas, whose height is rounded.
      if (call.op === 'fillRect') return;
      (call.args || []).forEach((v, k) => expect(v).toBeCloseTo(want.args[k], 6));
      if (call.transform) {
        expect(call.transform.tx).toBeCloseTo(want.transform.tx, 6);
        expect(call.transform.ty).toBeCloseTo(want.transform.ty, 6);
        expect(call.transform.angle).toBe(want.transform.angle);
      }
      if (call.style) expect(call.style[1]).toBeCloseTo(want.style[1], 9);
    });
  }

  test.each([
    ['dual', 418, [image('wide', 1830, 1182), image('small', 100, 50)]],
    ['quad', 836, [image('tall', 1000, 2000), image('wide', 2000, 1000), image('square', 800, 800), image('tall2', 900, 1300)]],
    ['dual', 1045, [image('tall', 1000, 1414)]],
  ])('%s at %i px wide: slot rectangles, dividers and quarter turns are the full-size ones scaled', (layout, width, images) => {
    const full = sheetGeometry(layout, constants);
    const reduced = scaleGeometry(full, width);
    const factor = width / full.width;
    expect(reduced.width).toBe(width);
    expect(reduced.height).toBe(Math.round(full.height * factor));
    expect([reduced.layout, reduced.orientation, reduced.quarterTurn]).toEqual([full.layout, full.orientation, full.quarterTurn]);
    reduced.slots.forEach((slot, i) => {
      for (const key of ['x', 'y', 'width', 'height']) expect(slot[key] / factor).toBeCloseTo(full.slots[i][key], 9);
    });
    reduced.lines.forEach((line, i) => line.forEach((v, k) => expect(v / factor).toBeCloseTo(full.lines[i][k], 9)));
    expect(reduced.lineWidth / factor).toBeCloseTo(full.lineWidth, 9);
    expectClose(drawnAtFullSize(reduced, images, factor), drawnAtFullSize(full, images, 1));
  });

  test('never larger than full size', () => {
    const full = sheetGeometry('quad', constants);
    expect(scaleGeometry(full, 9000)).toBe(full);
    expect(scaleGeometry(full, full.width)).toBe(full);
  });

  test('a single sheet shows its page image whole and centred in a white portrait A4 frame', () => {
    const g = recordingContext();
    const geometry = scaleGeometry(previewGeometry('single', constants), 418);
    expect([geometry.width, geometry.height, geometry.orientation]).toEqual([418, 591, 'portrait']);
    drawSheet(g, geometry, [image('page', 1830, 1182)], true);
    expect(g.calls.map((c) => c.op)).toEqual(['fillRect', 'drawImage']);
    const [x, y, w, h] = g.calls[1].args;
    expect([x, w]).toEqual([0, 418]);
    expect(h).toBeCloseTo((418 * 1182) / 1830, 9);
    expect(y + h / 2).toBeCloseTo((4961 * (418 / 3508)) / 2, 9);
    expect(previewGeometry('quad', constants)).toEqual(quadGeometry(constants));
  });
});
