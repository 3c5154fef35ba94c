#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's two Quick start commands, word for word as README.md
# writes them (the two sh blocks of its Quick start section, one line each),
# on a fresh Debian 12 as most people run them: as a user who may use sudo,
# not as root. The root is made with mmdebstrap (the essential packages, apt,
# git, sudo and passwd, nothing else) and given that user, whose home holds a
# clone of this checkout's commit (only committed files); it is entered with
# chroot, and the commands run as the user through runuser, with /proc,
# /sys, /dev, its own /dev/pts and a tmpfs /dev/shm mounted. The commands
# install what they need themselves, through sudo; any step that fails fails
# the run. Everything mounted is unmounted and the root removed at the end,
# however the run ends. (The suite's cases that need root run in CI's own
# Linux suite, which runs as root.)
#
#   scripts/test-fresh-machine.sh      (as root; Debian: mmdebstrap)
set -euo pipefail
usage="usage: scripts/test-fresh-machine.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/test-fresh-machine.sh: needs root (mmdebstrap, mount, chroot)" >&2
  exit 1
fi
if ! command -v mmdebstrap >/dev/null 2>&1; then
  echo "scripts/test-fresh-machine.sh: mmdebstrap is missing (Debian: mmdebstrap)" >&2
  exit 1
fi

# The command of each sh block of the Quick start section, in order: one
# line each, and two in all (a third would not be run, a command broken over
# lines would run in pieces).
mapfile -t commands < <(awk '
  /^## / { quick = ($0 == "## Quick start") }
  quick && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; next }
  block { print }' README.md)
if [ ${#commands[@]} -ne 2 ]; then
  echo "scripts/test-fresh-machine.sh: README.md's Quick start holds ${#commands[@]} sh" \
    "command lines, not two" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fwsealcode-fresh.XXXXXX")
root=$scratch/root
clean_up() {
  # Whatever is mounted below the root, the deepest first: ours, and any a
  # test left behind. Nothing may be (a run that failed before the mounts):
  # grep finding no line must not end the clean-up before the root is gone.
  local target
  { findmnt -rn -o TARGET | grep -F "$root/" || true; } | sort -r | while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target" || true
  done
  rm -rf --one-file-system "$scratch"
}
trap clean_up EXIT

started=$(date +%s)
# The mirror a fresh Debian 12 install uses.
mmdebstrap --quiet --variant=apt --include=git,sudo,passwd bookworm "$root" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
echo "== fresh root made: $(($(date +%s) - started)) s"

# The user Debian's installer makes when root is given no password: in the
# group sudo. sudo would ask for the user's password, which a person types
# and CI cannot: this user's sudo asks for none.
user=developer
home=/home/$user
chroot "$root" /usr/sbin/useradd --create-home --shell /bin/bash --groups sudo "$user"
echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"
# The machine's own name in /etc/hosts, as the installer writes it: sudo
# looks it up, and says so on every call when it finds none.
printf '127.0.1.1\t%s\n' "$(uname -n)" >>"$root/etc/hosts"

checkout=$home/fwsealcode
git init -q "$root$checkout"
git -C "$root$checkout" fetch -q "$PWD" HEAD
git -C "$root$checkout" checkout -q --detach FETCH_HEAD
chroot "$root" /bin/chown -R "$user:$user" "$checkout"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"

# The environment of a login of that user: Debian's PATH for users, without
# the sbin directories.
for command in "${commands[@]}"; do
  echo "== $command"
  step=$(date +%s)
  chroot "$root" /usr/sbin/runuser -u "$user" -- /usr/bin/env -i HOME="$home" USER="$user" \
    LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games \
    /bin/bash -c "cd $checkout && $command"
  echo "== done: $(($(date +%s) - step)) s"
done
echo "== the README's two commands on a fresh Debian 12, as $user: $(($(date +%s) - started)) s in all"
