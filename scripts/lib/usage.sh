# SPDX-License-Identifier: MIT
# The usage line and the refusal of a command line, the same for every script
# in scripts/. A script sets `usage` to its usage line ("usage: scripts/NAME.sh
# ...") and sources this file; the script's name in messages is taken from it.
#
#   show_usage          the usage line on standard output, exit status 0
#   refuse MESSAGE      "scripts/NAME.sh: MESSAGE" and the usage line on
#                       standard error, exit status 2
#   is_help ARGUMENT    whether ARGUMENT asks for the usage line (-h, --help)
#   no_arguments "$@"   for a script that takes none: a first argument -h or
#                       --help shows the usage line, any other is refused

show_usage() {
  echo "$usage"
  exit 0
}

refuse() {
  local script=${usage#usage: }
  echo "${script%% *}: $1" >&2
  echo "$usage" >&2
  exit 2
}

is_help() {
  [ "$1" = -h ] || [ "$1" = --help ]
}

no_arguments() {
  if [ $# -gt 0 ]; then
    if is_help "$1"; then
      show_usage
    fi
    refuse "takes no arguments, got: $*"
  fi
}
