#!/usr/bin/env bash
# Makes docs/report.png from a real run: a quick run of the suite (tools/run.sh, which sets up
# and builds first), then its report.html as headless Chromium shows it at 1280 px.
# Arguments go to the suite (default: --cpu 1). The console's output is kept beside the page.
# Usage: tools/report_png.sh [suite options...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=out/report-png
[ $# -gt 0 ] || set -- --cpu 1
mkdir -p "$out"
bash tools/run.sh --quick --out "$out" "$@" | tee "$out.txt"
flags=(--headless --disable-gpu --hide-scrollbars --window-size=1280,1800)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
chromium "${flags[@]}" --screenshot="$PWD/docs/report.png" "file://$PWD/$out/report.html" \
  2>/dev/null
echo "written: docs/report.png (from $out/report.html; the console's output in $out.txt)"
