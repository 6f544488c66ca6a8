// The longer fuzz run for developers (scripts/fuzz.sh):
//   node frontend/tests/fuzz/run.mjs <target> [--seconds 120] [--seed N] [--timeout-ms 5000] [--heap-mb 256]
// Targets: ofd, text-fields, ticket-xml, invoice-xbrl, jbig2, font, pdf-bounds. Prints the run's figures and its finds (kept in
// frontend/tests/fuzz/kept/<target>/, replayed by every later run and by the
// test suite); exits 1 when there are finds.
import { describeRun, fuzz } from './fuzz.mjs';
import { fontSeeds, invoiceXbrlSeeds, jbig2Seeds, ofdSeeds, pdfSeeds, textSeeds, ticketSeeds } from './seeds.mjs';
import { TARGETS } from './targets.mjs';

const [targetName, ...rest] = process.argv.slice(2);
if (!TARGETS[targetName]) {
  console.error(`usage: run.mjs <${Object.keys(TARGETS).join('|')}> [--seconds N] [--seed N] [--timeout-ms N] [--heap-mb N]`);
  process.exit(2);
}
const option = (name, fallback) => {
  const at = rest.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(rest[at + 1]);
};
const SEEDS = {
  ofd: () => ofdSeeds(),
  'ticket-xml': () => ticketSeeds(),
  'invoice-xbrl': () => invoiceXbrlSeeds(),
  jbig2: () => jbig2Seeds(),
  font: () => fontSeeds(),
  'text-fields': () => textSeeds({ realLimit: 17 }),
  'pdf-bounds': () => pdfSeeds(),
};
const seeds = await SEEDS[targetName]();
const tally = await fuzz(targetName, {
  seeds,
  seed: option('seed', Date.now() % 100000),
  seconds: option('seconds', 120),
  timeoutMs: option('timeout-ms', 5000),
  heapMb: option('heap-mb', 256),
});
console.log(describeRun(targetName, tally));
for (const find of tally.finds) console.log(`find: ${find.label}: ${find.find}${find.kept ? ` (kept as ${find.kept})` : ''}`);
process.exit(tally.finds.length ? 1 : 0);
