#!/usr/bin/env bash
# Sets up, builds and starts the journal collection program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
if [[ -x build/release/app/vantrel ]]; then
  exec build/release/app/vantrel "$@"
fi
echo "The Vantrel program is not built yet: only the engine libraries and their tests exist so far." >&2
exit 1
