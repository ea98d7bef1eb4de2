#!/usr/bin/env bash
# Checks that every C and C++ file of the tree follows its .clang-format (the published VISA
# headers keep their own layout through visa/include/.clang-format). With --fix, formats them.
#
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
# The source folders only: build trees and fetched packages are not ours to format.
find include src visa protocol sim tools examples bench tests \
    -path '*/node_modules' -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format "${mode[@]}"
