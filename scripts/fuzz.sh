#!/usr/bin/env bash
# A longer fuzz run than the test suite's, for developers. Each section fuzzes
# one reader of outside bytes for FUZZ_SECONDS (default 120) with a fresh
# seed (FUZZ_SEED to repeat one), prints the run's figures (inputs, longest
# input, largest heap and resident memory) and its finds. Finds are kept as
# files beside the reader's earlier finds (the suite replays them all):
# commit them with the fix. Exits 1 when any section found something.
#
#   scripts/fuzz.sh                 every section
#   scripts/fuzz.sh ofd text-fields only these
#
# A new target adds a section: a function named fuzz_<name> and its name in
# SECTIONS.
set -uo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${FUZZ_SECONDS:-120}"
SEED="${FUZZ_SEED:-$RANDOM}"
SECTIONS=(ofd text-fields ticket-xml invoice-xbrl jbig2 font pdf-bounds host)

page_fuzz() { # target
  [ -d frontend/node_modules ] || (cd frontend && npm ci)
  node frontend/tests/fuzz/run.mjs "$1" --seconds "$SECONDS_PER_TARGET" --seed "$SEED"
}

# The page's OFD reader: packages mutated byte by byte, part by part and in
# their zip records, read, their invoice data taken and their pages drawn
# (on a context that draws nothing). Finds: frontend/tests/fuzz/kept/ofd/.
fuzz_ofd() {
  page_fuzz ofd
}

# The page's text-field reader: text layers of generated and real invoices
# mutated run by run. Finds: frontend/tests/fuzz/kept/text-fields/.
fuzz_text-fields() {
  page_fuzz text-fields
}

# The page's ticket reader: XBRL instances of railway tickets and air
# itineraries mutated as bytes and as XML. Finds:
# frontend/tests/fuzz/kept/ticket-xml/.
fuzz_ticket-xml() {
  page_fuzz ticket-xml
}

# The bounds a PDF is looked over against before pdf.js reads it: honest
# and hostile PDFs mutated as bytes and in their dictionaries' numbers.
# Finds: frontend/tests/fuzz/kept/pdf-bounds/.
fuzz_pdf-bounds() {
  page_fuzz pdf-bounds
}

# The page's reader of XBRL instances of the inv taxonomy (invoices that
# keep their fields there). Finds: frontend/tests/fuzz/kept/invoice-xbrl/.
fuzz_invoice-xbrl() {
  page_fuzz invoice-xbrl
}

# The page's JBIG2 reader (the segments checked and cut, pdf.js decoding):
# images in every form an OFD stores, mutated as bytes. Finds:
# frontend/tests/fuzz/kept/jbig2/.
fuzz_jbig2() {
  page_fuzz jbig2
}

# The page's reader of embedded TrueType outlines (subsets the engine
# refuses): fonts mutated as bytes. Finds: frontend/tests/fuzz/kept/font/.
fuzz_font() {
  page_fuzz font
}

# The host's readers of outside bytes: the sheet plan decoder, the PNG and
# JPEG readers, the merged document over PDF invoices and the signature
# check of PDF and OFD invoices
# (tests/sheets/fuzz_test.cpp, each of its targets for FUZZ_SECONDS), built
# in the test build. Finds: written to the temporary folder it names, to be
# kept in tests/sheets/fuzz-finds/<target>/.
fuzz_host() {
  [ -f build-tests/CMakeCache.txt ] || cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DOV_TEST_BUILD=ON \
      -DOV_API_BASE_URL=http://127.0.0.1:18731 > /dev/null || return 1
  cmake --build build-tests --target fuzz_test -j"$(nproc)" > /dev/null || return 1
  # libjpeg and qpdf warn of every damaged input they recover from.
  FUZZ_SECONDS="$SECONDS_PER_TARGET" FUZZ_SEED="$SEED" build-tests/tests/fuzz_test --gtest_brief=1 \
    2> >(grep -avE '^(Corrupt JPEG data|Premature end of JPEG file|Warning: unknown JFIF|WARNING: )' >&2)
}

[ "$#" -gt 0 ] && SECTIONS=("$@")
status=0
for section in "${SECTIONS[@]}"; do
  echo "== fuzz: $section (seed $SEED, ${SECONDS_PER_TARGET}s)"
  if ! declare -F "fuzz_$section" > /dev/null; then
    echo "no such section: $section (known: ${SECTIONS[*]})" >&2
    status=2
    continue
  fi
  "fuzz_$section" || status=1
done
exit "$status"
