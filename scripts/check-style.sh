#!/usr/bin/env bash
# Checks that the C++ sources keep the project's habits: every tracked .h and
# .cpp file formatted as .clang-format says, and, given a build folder with a
# compile database, clean under the checks that .clang-tidy lists.
# Usage: bash scripts/check-style.sh [BUILD_DIR]
#   BUILD_DIR  a build configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON
#              (scripts/test.sh passes build/release); without it only the
#              formatting is checked.
# To format after a change: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.h' '*.cpp')
echo "clang-format: ${#sources[@]} files"
[ -f .clang-format ] && clang-format --dry-run -Werror "${sources[@]}"

build=${1:-}
[ -n "$build" ] || exit 0
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-style: $build/compile_commands.json is missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 1
fi
# The translation units of the project itself, not the build's generated ones.
mapfile -t units < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = sys.argv[2]
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    inside = path[len(root):]
    # The compile checks' sources are meant to fail (a temporary frame).
    if path.startswith(root + "/") and "/build/" not in inside and "/frame_compile_check/" not in inside:
        print(path)
PY
)
echo "clang-tidy: ${#units[@]} translation units"
# Its count of the warnings it suppressed (in headers of the system) is noise.
printf '%s\n' "${units[@]}" | sort -u | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
