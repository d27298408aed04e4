#!/usr/bin/env bash
# Shows every window of the program with representative content on a
# virtual X server and saves one PNG per window.
#
#   bash scripts/screenshots.sh [FOLDER]     (default: build-tests/screenshots)
#
# Installs what is missing (scripts/deps.sh), builds the window gallery in
# the tests' build folder build-tests/, and prints the pictures it saved.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
folder=$(realpath -m "${1:-$root/build-tests/screenshots}")
bash "$root/scripts/deps.sh"
if [[ ! -f "$root/build-tests/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$root/build-tests" -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$root/build-tests" -j"$(nproc)" --target window_gallery >/dev/null

mkdir -p "$folder"
rm -f "$folder"/*.png
# The server picks a free display and writes its number when it is ready.
display_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$display_file" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [[ -s "$display_file" ]] && break
  sleep 0.1
done
number=$(head -n1 "$display_file")
[[ -n "$number" ]] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }

# A build made by the test command has the sanitizers in it: the leak checker
# then leaves the libraries' process-long allocations alone, as in the tests.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$root/build-tests/tests/window_gallery" "$folder"
echo "Pictures in $folder"
