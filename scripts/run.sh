#!/usr/bin/env bash
# Sets up, builds and starts the journal collection program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
if [[ -x build/release/app/vantrel ]]; then
  exec build/release/app/vantrel "$@"
fi
echo "The Vantrel program cannot start yet: its main window and machine table come with the data-access layer. The engine storage layer and the collection windows are built and tested (scripts/test.sh)." >&2
exit 1
