#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked C or C++ file differs from what clang-format makes of it.
set -euo pipefail
usage="usage: scripts/check-format.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' '*.inc' '*.c' '*.h' | xargs clang-format --dry-run --Werror
echo "format: clean"
