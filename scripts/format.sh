#!/usr/bin/env bash
# Checks (default) or applies (--apply) the project's C++ formatting (.clang-format) on every tracked
# C++ file. The check prints the files that differ and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
CF=${CLANG_FORMAT:-clang-format}
if ! command -v "$CF" >/dev/null; then
  echo "format: $CF not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--apply" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$CF" -i --style=file
  exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" bash -c \
  'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$CF" | sort)
if [ -n "$bad" ]; then
  echo "format: these files differ from .clang-format (bash scripts/format.sh --apply):" >&2
  echo "$bad" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
