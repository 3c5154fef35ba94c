# SPDX-License-Identifier: MIT
# What a suite needs from this machine, and its skip when something is
# missing, the same for every suite in scripts/ that needs cross compilers
# or an emulator. A suite sources this file, names each need, then skips:
#
#   needs_command COMMAND PACKAGE  COMMAND on the PATH, from Debian's PACKAGE
#   needs_file PATH WHAT           the file PATH, which is WHAT
#   skip_when_missing SUITE LIST   with anything missing, "skipped: SUITE,
#                                  missing ...; bash scripts/install.sh LIST
#                                  installs them" and exit status 0, so that
#                                  a machine without them passes the rest

missing=()

needs_command() {
  if ! command -v "$1" >/dev/null 2>&1; then
    missing+=("$1 (Debian: $2)")
  fi
}

needs_file() {
  if [ ! -e "$1" ]; then
    missing+=("$2")
  fi
}

skip_when_missing() {
  if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: $1, missing ${missing[*]}; bash scripts/install.sh $2 installs them"
    exit 0
  fi
}
