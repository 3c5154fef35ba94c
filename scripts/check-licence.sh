#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked source, script or build file lacks the licence line
# near its top. Files whose bytes are data (test fixtures, fuzz corpora, JSON
# presets, which allow no comments) and the documents are not sources.
set -euo pipefail
usage="usage: scripts/check-licence.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
missing=0
while IFS= read -r file; do
  case "$file" in
    tests/e2e/fixtures/* | fuzz/corpus/* | *.md | *.json | LICENSE) continue ;;
    # dpkg's control and changelog formats have no comments.
    packaging/debian/control.in | packaging/debian/changelog.in) continue ;;
    *.cpp | *.hpp | *.inc | *.c | *.h | *.sh | *.py | *.cmake | *.in | *.ld | *.s | *.S | *.1 | *.rc | \
      *.manifest | *.dict | *.bash | */CMakeLists.txt | CMakeLists.txt | .ci/run | .clang-format | \
      .gitignore | packaging/bash-completion/* | packaging/debian/lintian-overrides) ;;
    *) continue ;;
  esac
  if ! head -n 3 -- "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no licence line at the top of $file" >&2
    missing=1
  fi
done < <(git ls-files)
exit "$missing"
