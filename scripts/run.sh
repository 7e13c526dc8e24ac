#!/usr/bin/env bash
# Sets up, builds and starts the journal collection program. Its program
# folder (settings file, tables, logs) is $VANTREL_HOME when set, else the
# folder of the executable (build/release/app); the first start makes the
# five tables there. Without a display (no X11 or Wayland session) the
# program runs on Qt's offscreen platform, collecting without windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
if [[ -z "${QT_QPA_PLATFORM:-}" && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: Vantrel runs on the offscreen platform (stop it with Ctrl+C)." >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec build/release/app/vantrel "$@"
