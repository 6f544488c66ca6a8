import { describe, expect, test } from 'vitest';
import { collectPageImages } from '../../src/sheets/compose.js';
import { A4_POINTS, planLayout, placedPages, withSheetPlan } from '../../src/sheets/sheet-plan.js';

// Node has no FileReader; the engines the page runs in have one (or this).
if (typeof Uint8Array.prototype.toBase64 !== 'function') {
  Object.defineProperty(Uint8Array.prototype, 'toBase64', {
    configurable: true,
    value() {
      return Buffer.from(this).toString('base64');
    },
  });
}

const constants = {
  COMPOSE_PAGE_WIDTH: 3508,
  COMPOSE_PAGE_HEIGHT: 4961,
  COMPOSE_LANDSCAPE_PAGE_WIDTH: 4961,
  COMPOSE_LANDSCAPE_PAGE_HEIGHT: 3508,
  COMPOSE_SCALE: 3508 / 2480,
};

function page(tag) {
  return { src: `blob:${tag}`, blob: new Blob([tag], { type: 'image/png' }) };
}

function entry(name, pageCount, { ext, type, status = 'ready', sourceId = '' } = {}) {
  const kind = ext || (name.toLowerCase().endsWith('.pdf') ? 'pdf' : 'image');
  const pages = Array.from({ length: pageCount }, (_, i) => page(`${name}#${i + 1}`));
  const file = new File([`bytes of ${name}`], name, { type: type || '' });
  return { name, ext: kind, previewStatus: status, pages, file, sourceId };
}

describe('planLayout', () => {
  test('takes the same pages in the same order as the composed sheets', () => {
    const files = [entry('a.pdf', 2), entry('b.png', 1), entry('c.pdf', 1, { status: 'failed' }), entry('d.jpg', 1)];
    expect(placedPages(files).map((p) => p.image)).toEqual(collectPageImages(files));
  });

  test.each([
    // layout, sheets, orientation, slots per sheet, first slot (points), lines on the first sheet
    ['dual', 2, 'portrait', [2, 1], { x: 68 * (595.28 / 3508), y: 68 * (841.89 / 4961), width: 3372 * (595.28 / 3508) }, 1],
    ['quad', 1, 'landscape', [3], { x: 68 * (841.89 / 4961), y: 68 * (595.28 / 3508), width: 2379 * (841.89 / 4961) }, 2],
    ['single', 3, 'portrait', [1, 1, 1], { x: 0, y: 0, width: A4_POINTS.width }, 0],
  ])('%s: sheets, orientation, slots and lines from the sheet geometry', (layout, count, orientation, perSheet, first, lines) => {
    const files = [entry('a.pdf', 2), entry('b.jpg', 1, { type: 'image/jpeg' })];
    const plan = planLayout(files, layout, true, constants);
    expect(plan.sheets).toHaveLength(count);
    expect(plan.sheets.map((s) => s.slots.length)).toEqual(perSheet);
    for (const sheet of plan.sheets) {
      expect(sheet.orientation).toBe(orientation);
      expect([sheet.width, sheet.height]).toEqual(
        orientation === 'landscape' ? [A4_POINTS.height, A4_POINTS.width] : [A4_POINTS.width, A4_POINTS.height],
      );
      expect(sheet.quarterTurn).toBe(layout === 'quad');
    }
    const slot = plan.sheets[0].slots[0];
    expect(slot.x).toBeCloseTo(first.x, 6);
    expect(slot.y).toBeCloseTo(first.y, 6);
    expect(slot.width).toBeCloseTo(first.width, 6);
    expect(plan.sheets[0].lines).toHaveLength(lines);
  });

  test('one source per file however many of its pages are used; images are the files themselves', () => {
    const files = [entry('a.pdf', 3), entry('b.jpeg', 1), entry('c.PNG', 1), entry('scan.ofd', 2, { ext: 'ofd' })];
    const plan = planLayout(files, 'quad', true, constants);
    const slots = plan.sheets.flatMap((s) => s.slots).map(({ source, page: number }) => [source, number]);
    expect(slots).toEqual([[0, 1], [0, 2], [0, 3], [1, 1], [2, 1], [3, 1], [4, 1]]);
    expect(plan.sources.map((s) => [s.type, s.name])).toEqual([
      ['pdf', 'a.pdf'], ['jpeg', 'b.jpeg'], ['png', 'c.PNG'], ['png', 'scan.ofd'], ['png', 'scan.ofd'],
    ]);
    expect(plan.sources[0].blob).toBe(files[0].file);
    expect(plan.sources[1].blob).toBe(files[1].file);
    // Pages of other formats go in as their rendered images.
    expect(plan.sources[3].blob).toBe(files[3].pages[0].blob);
  });

  test('a page that stands turned in its file is turned back where placed; a page image is upright already', () => {
    const files = [entry('scan.pdf', 2), entry('photo.jpg', 1), entry('pages.ofd', 1, { ext: 'ofd' })];
    files[0].pages[0].turn = 2;
    files[1].pages[0].turn = 3;
    files[2].pages[0].turn = 1;
    const slots = planLayout(files, 'quad', true, constants).sheets.flatMap((s) => s.slots);
    expect(slots.map((s) => s.turn)).toEqual([2, undefined, 3, undefined]);
  });

  test('no divider lines when dividers are off', () => {
    const plan = planLayout([entry('a.pdf', 1)], 'dual', false, constants);
    expect(plan.sheets[0].lines).toEqual([]);
  });
});

describe('withSheetPlan', () => {
  test('sends the rendered page image for each page the host cannot read, then calls again', async () => {
    const files = [entry('broken.pdf', 2), entry('good.pdf', 1)];
    const calls = [];
    const answer = await withSheetPlan(files, 'dual', true, constants, async (plan) => {
      calls.push(structuredClone(plan));
      return calls.length === 1 ? { needPageImages: [{ source: 0, page: 2 }] } : 'pdf/x.pdf';
    });
    expect(answer).toBe('pdf/x.pdf');
    expect(calls).toHaveLength(2);
    expect(Object.keys(calls[0]).sort()).toEqual(['sheets', 'sources']);
    expect(calls[0].sources).toHaveLength(2);
    const second = calls[1];
    expect(second.sources).toHaveLength(3);
    expect(second.sources[2]).toEqual({ type: 'png', name: 'broken.pdf', data: btoa('broken.pdf#2') });
    const slots = second.sheets.flatMap((s) => s.slots);
    expect(slots.map((s) => s.fallback)).toEqual([undefined, 2, undefined]);
    expect(second.sources[0].data).toBe(btoa('bytes of broken.pdf'));
  });

  test('a page image drawn only for the preview is drawn again at full size for the host', async () => {
    const files = [entry('broken.pdf', 2)];
    files[0].pages[1].fullSize = async () => new Blob(['broken.pdf#2 at full size']);
    const calls = [];
    await withSheetPlan(files, 'dual', true, constants, async (plan) => {
      calls.push(structuredClone(plan));
      return calls.length === 1 ? { needPageImages: [{ source: 0, page: 2 }] } : null;
    });
    expect(calls[1].sources[1]).toEqual({ type: 'png', name: 'broken.pdf', data: btoa('broken.pdf#2 at full size') });
  });

  test('a page drawn upright stands in for its turned PDF page as it is', async () => {
    const files = [entry('scan.pdf', 1)];
    files[0].pages[0].turn = 1;
    files[0].pages[0].fullSize = async () => new Blob(['drawn again, unturned']);
    const calls = [];
    await withSheetPlan(files, 'dual', true, constants, async (plan) => {
      calls.push(structuredClone(plan));
      return calls.length === 1 ? { needPageImages: [{ source: 0, page: 1 }] } : null;
    });
    expect(calls[1].sources[1]).toEqual({ type: 'png', name: 'scan.pdf', data: btoa('scan.pdf#1') });
    expect(calls[1].sheets[0].slots[0]).toMatchObject({ turn: 1, fallback: 1 });
  });

  test('files the host read go by their ids; those it cannot read back go again with their bytes', async () => {
    const files = [
      entry('a.pdf', 1, { sourceId: 'f1' }),
      entry('b.png', 1, { sourceId: 'f2', type: 'image/png' }),
      entry('c.pdf', 1),
      entry('scan.ofd', 1, { ext: 'ofd', sourceId: 'f3' }),
    ];
    const calls = [];
    const answer = await withSheetPlan(files, 'quad', true, constants, async (plan) => {
      calls.push(structuredClone(plan));
      if (calls.length === 1) return { needSources: [1] };
      if (calls.length === 2) return { needPageImages: [{ source: 0, page: 1 }] };
      return null;
    });
    expect(answer).toBeNull();
    expect(calls[0].sources).toEqual([
      { type: 'pdf', name: 'a.pdf', ref: 'f1' },
      { type: 'png', name: 'b.png', ref: 'f2' },
      { type: 'pdf', name: 'c.pdf', data: btoa('bytes of c.pdf') },
      // A converted page is its rendered image, whatever file it came from.
      { type: 'png', name: 'scan.ofd', data: btoa('scan.ofd#1') },
    ]);
    expect(calls[1].sources[1]).toEqual({ type: 'png', name: 'b.png', data: btoa('bytes of b.png') });
    expect(calls[1].sources[0]).toEqual({ type: 'pdf', name: 'a.pdf', ref: 'f1' });
    expect(calls[2].sources[4]).toEqual({ type: 'png', name: 'a.pdf', data: btoa('a.pdf#1') });
    expect(calls[2].sheets[0].slots[0].fallback).toBe(4);
  });

  test('a host that still cannot read the pages fails the operation', async () => {
    const files = [entry('broken.pdf', 1)];
    const call = async () => ({ needPageImages: [{ source: 0, page: 1 }] });
    await expect(withSheetPlan(files, 'dual', true, constants, call)).rejects.toThrow('预览页面数据无效');
  });
});
