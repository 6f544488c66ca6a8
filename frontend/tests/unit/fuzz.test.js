// A short seeded fuzz run over the OFD reader, the text-field reader, the
// ticket reader and the bounds a PDF is checked against:
// every kept input (tests/fuzz/kept/, inputs earlier runs found), then the
// seeds and a fixed number of mutations of them, each in a worker thread with
// a bounded heap and a time-out. Each must end in a result or the reader's
// own clear error. A find is kept beside the others (commit it with the fix);
// scripts/fuzz.sh runs the same for minutes.
import { describe, expect, it } from 'vitest';
import { describeRun, fuzz } from '../fuzz/fuzz.mjs';
import { fontSeeds, invoiceXbrlSeeds, jbig2Seeds, ofdSeeds, pdfSeeds, textSeeds, ticketSeeds } from '../fuzz/seeds.mjs';

// Generous: a typical input takes milliseconds, the largest real invoice a
// few hundred on a quiet machine.
const BOUNDS = { timeoutMs: 10000, heapMb: 256 };

describe('fuzz', () => {
  it('OFD reader: every input ends in a result or a clear error, in bounded time and heap', async () => {
    const tally = await fuzz('ofd', { seeds: ofdSeeds(), seed: 2026, count: 80, ...BOUNDS });
    console.log(describeRun('ofd', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);

  it('text-field reader: every input ends in fields or a clear error, in bounded time and heap', async () => {
    const tally = await fuzz('text-fields', { seeds: await textSeeds({ realLimit: 4 }), seed: 2026, count: 400, ...BOUNDS });
    console.log(describeRun('text-fields', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);

  it('a time-out is a find of its own input only, not of the inputs after it', async () => {
    // Each input runs past a bound of 1 ms; the ended worker's late events
    // once ended every following input as "worker died".
    const tally = await fuzz('ticket-xml', { seeds: ticketSeeds().slice(0, 1), seed: 1, count: 4, timeoutMs: 1, heapMb: 64, keepFinds: false });
    expect(tally.finds.length).toBeGreaterThan(1);
    expect(tally.finds.map((find) => find.find)).toEqual(tally.finds.map(() => 'time-out'));
  }, 60000);

  it('PDF bounds: every input is accepted or refused with its cause, in bounded time and heap', async () => {
    const tally = await fuzz('pdf-bounds', { seeds: await pdfSeeds(), seed: 2026, count: 150, ...BOUNDS });
    console.log(describeRun('pdf-bounds', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);

  it('inv XBRL reader: every input ends in fields, none or a clear error, in bounded time and heap', async () => {
    const tally = await fuzz('invoice-xbrl', { seeds: invoiceXbrlSeeds(), seed: 2026, count: 200, ...BOUNDS });
    console.log(describeRun('invoice-xbrl', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);

  it('JBIG2 reader: every input ends in pixels or a clear error, in bounded time and heap', async () => {
    const tally = await fuzz('jbig2', { seeds: jbig2Seeds(), seed: 2026, count: 150, ...BOUNDS });
    console.log(describeRun('jbig2', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);

  it('glyph outline reader: every font ends in outlines or a clear error, in bounded time and heap', async () => {
    const tally = await fuzz('font', { seeds: fontSeeds(), seed: 2026, count: 200, ...BOUNDS });
    console.log(describeRun('font', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);

  it('ticket reader: every XBRL input ends in a ticket, none or a clear error, in bounded time and heap', async () => {
    const tally = await fuzz('ticket-xml', { seeds: ticketSeeds(), seed: 2026, count: 300, ...BOUNDS });
    console.log(describeRun('ticket-xml', tally));
    expect(tally.finds).toEqual([]);
  }, 180000);
});
