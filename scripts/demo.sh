#!/usr/bin/env bash
# Builds everything, starts ztserver with its demo data on loopback and runs the client against it.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: ztserver is not built yet; the demo arrives with it."
