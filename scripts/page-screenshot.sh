#!/usr/bin/env bash
# Makes the picture of the HTML page that the docs show
# (docs/images/linked-run.png): a run in which a command hands parts to
# paint to a pool of 8 threads in random trees, and some painted parts to a
# second pool to save, each frame writing trace lines; its page from
# `zelmat-report --html`, with the tooltip of the command's frame open.
#
#   bash scripts/page-screenshot.sh [BUILD_DIR] [OUT.png]
#
# BUILD_DIR defaults to build/release (configured already), OUT.png to
# docs/images/linked-run.png. The run is the one the page's browser test
# records (tests/ReportHtmlTest.cpp, LinkedRunPage), so the picture shows
# what that test checks; its timings differ from run to run. Needs node and
# Chromium, as the browser tests do (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
out=$(realpath -m "${2:-docs/images/linked-run.png}")
cmake --build "$build" -j 4 --target ReportHtmlTest zelmat-report
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ZELMAT_KEEP_LINKED_RUN="$scratch" "$build/tests/ReportHtmlTest" --gtest_filter='LinkedRunPage.DataFollowsTheLinksAndPlacesTheLines' > "$scratch/test.log" ||
  { cat "$scratch/test.log"; exit 1; }
# Named as given, so the page's title is the file's short name.
(cd "$scratch" && "$build/tools/zelmat-report/zelmat-report" --html linked-run.html linked-run.jsonl)
mkdir -p "$(dirname "$out")"
node tests/node-browser/screenshot-page.mjs --page "$scratch/linked-run.html" --out "$out"
echo "written: $out ($(stat -c %s "$out") bytes)"
