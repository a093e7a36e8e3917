#!/usr/bin/env bash
# Checks that the C++ sources keep the project's habits: every tracked .h and
# .cpp file formatted as .clang-format says; the report tool's includes
# within its layers; and, given a build folder with a compile database, clean
# under the checks that .clang-tidy lists (and, for the report tool, that
# each file includes what it uses: clang-tidy-19's misc-include-cleaner).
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

# zelmat-report's layers: reader/ turns bytes into frames, model/ is what
# every view shares, views/ the sinks and their output, cli/ the command
# line. A folder may include its own files and those of the folders listed
# for it, and every include of a file of the tool names its folder
# ("model/ZELMatPlaceTable.h"), so that the layer shows where it is used.
layers() {
  local tool=tools/zelmat-report bad=0 file folder target allowed line
  declare -A may=([reader]="reader model" [model]="model" [views]="views model" [cli]="cli views reader model")
  while IFS= read -r file; do
    folder=${file#"$tool"/}
    folder=${folder%%/*}
    [ -n "${may[$folder]:-}" ] || continue
    while IFS= read -r line; do
      target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
      if [[ $target != */* ]]; then
        if [ -n "$(find "$tool" -name "$target" -print -quit)" ]; then
          echo "$file:${line%%:*}: include \"$target\" without its folder" >&2
          bad=1
        fi
        continue
      fi
      allowed=0
      for layer in ${may[$folder]}; do [[ $target == "$layer"/* ]] && allowed=1; done
      if [ "$allowed" -eq 0 ]; then
        echo "$file:${line%%:*}: $folder/ may not include \"$target\" (it takes from: ${may[$folder]})" >&2
        bad=1
      fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(git ls-files "$tool/*.h" "$tool/*.cpp")
  return "$bad"
}
echo "layers: tools/zelmat-report"
layers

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
# zelmat-report's includes (misc-include-cleaner, tools/zelmat-report/.clang-tidy)
# need clang-tidy 15 or later: clang-tidy-19 runs that check alone. It looks
# only at the file it is given, so the tool's headers are given as well
# (their compile flags taken from a source beside them). clang 19 reading
# GCC 12's standard library warns of std::stable_sort's own use of the
# deprecated std::get_temporary_buffer, which is not this code's.
tool=tools/zelmat-report
if ! command -v clang-tidy-19 > /dev/null 2>&1; then
  echo "check-style: clang-tidy-19 is missing (bash scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t tool_files < <(
  printf '%s\n' "${units[@]}" | grep -F "$PWD/$tool/" || true
  git ls-files "$tool/*.h" | sed "s|^|$PWD/|"
)
echo "clang-tidy-19 misc-include-cleaner: ${#tool_files[@]} files of $tool"
printf '%s\n' "${tool_files[@]}" | sort -u |
  xargs -P "$(nproc)" -n 4 clang-tidy-19 -p "$build" --quiet --checks='-*,misc-include-cleaner' \
    --header-filter="$tool/" --extra-arg=-Wno-deprecated-declarations 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
