#!/usr/bin/env bash
# Builds the web page with emscripten into BUILD_DIR/page (default build-web):
#   bash web/build.sh [BUILD_DIR]
# Needs Debian's emscripten and node-acorn (its JavaScript optimiser loads
# acorn from /usr/share/nodejs), esbuild and timgm6mb-soundfont, and the
# synthesizer library installed by `npm ci` in web/ beforehand. Nothing is
# fetched from the network here.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-web}
if [ ! -f web/node_modules/spessasynth_lib/package.json ]; then
  echo "web/node_modules is missing: run (cd web && npm ci) first" >&2
  exit 1
fi
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-8}" --target page
echo "Open $dir/page/index.html in a browser."
