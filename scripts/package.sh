#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release packages in build/packages/ from the release, static,
# aarch64, aarch64-static and windows presets:
#   fwsealcode_<version>_<arch>.deb            Debian package (prefix /usr),
#                                              programs linked dynamically;
#                                              amd64 and arm64
#   fwsealcode-<version>-linux-<machine>.tar.gz
#                                              Linux install tree, programs
#                                              linked statically; x86_64 and
#                                              aarch64
#   fwsealcode-<version>-windows-x86_64.zip    Windows install tree, man pages
#                                              as HTML
#   SHA256SUMS                                 their SHA-256 digests, in the
#                                              form sha256sum -c reads
# lists what each holds and runs lintian on the .debs (any error or warning
# fails). The arm64 and aarch64 packages are cross-built and need
# g++-aarch64-linux-gnu, the Windows archive the MinGW-w64 cross compilers;
# without them each is skipped with a note. The suites are not run here
# (scripts/test.sh, scripts/test-aarch64.sh and scripts/test-windows.sh do
# that), but the finished Linux packages are checked, unpacked: the README's
# Limits paragraph against the programs' symbol tables of both architectures
# (tests/package/limits_test.py), and the archives' programs against this
# machine's .deb's (tests/package/static_programs_test.py): the x86_64 ones
# in an empty root (skipped with a note where neither root nor a user
# namespace can make that root), the aarch64 ones under qemu-aarch64
# (skipped with a note without it).
#
# Every timestamp is the commit's (SOURCE_DATE_EPOCH, from git unless set),
# owners are root, modes fixed and archive members sorted, so two builds of
# one commit give byte-identical packages; --check-reproducible shows it:
# it exports the commit twice, into two directories of different paths,
# packages each and compares the packages with cmp.
#
#   scripts/package.sh [--check-reproducible] [--no-lintian]
#
# Debian packages: cmake ninja-build g++ dpkg-dev lintian mandoc zip python3
# (and g++-aarch64-linux-gnu, qemu-user and the arm64 libraries libc6:arm64,
# libgcc-s1:arm64 and libstdc++6:arm64 that dpkg-shlibdeps reads, for the
# arm64 packages; g++-mingw-w64-x86-64-posix for the Windows archive).
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/package.sh [--check-reproducible] [--no-lintian]"
. scripts/lib/usage.sh
reproducible=no
lintian=yes
for argument in "$@"; do
  case $argument in
    --check-reproducible) reproducible=yes ;;
    --no-lintian) lintian=no ;;
    -h | --help) show_usage ;;
    *) refuse "unknown argument: $argument" ;;
  esac
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "scripts/package.sh: not a git checkout: set SOURCE_DATE_EPOCH to the release time" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8
umask 022

packages=$PWD/build/packages

# Lists a package's members (and lintian's verdict on a .deb).
show() {
  local package=$1
  echo "== $(basename "$package") ($(stat -c %s "$package") bytes)"
  case $package in
    *.deb)
      dpkg-deb --info "$package" control
      dpkg-deb --contents "$package"
      if [ "$lintian" = yes ]; then
        echo "== lintian $(basename "$package")"
        lintian --display-info --fail-on error,warning "$package"
        echo "lintian: no error, no warning"
      fi
      ;;
    *.tar.gz) tar tvzf "$package" ;;
    *.zip) unzip -l "$package" ;;
    */SHA256SUMS) cat "$package" ;;
  esac
}

# check_linux_packages <directory> <work>: checks the Linux packages in
# directory, unpacked in the new directory work: the Limits paragraph of the
# README the archives ship against every pair of programs (the .deb's and the
# archive's of each architecture), then the archive's programs (static)
# against the .deb's (dynamic) of this machine: this machine's in an empty
# root, the aarch64 ones under qemu-aarch64 (which an empty root cannot
# hold: it is linked dynamically).
check_linux_packages() {
  local directory=$1 work=$2
  local native pairs=() deb architecture archive top machine
  native=$work/$(dpkg --print-architecture)
  for deb in "$directory"/fwsealcode_*.deb; do
    architecture=${deb##*_}
    architecture=${architecture%.deb}
    # Debian's name of the architecture, and the kernel's (uname -m).
    case $architecture in
      amd64) machine=x86_64 ;;
      arm64) machine=aarch64 ;;
      *) machine=$(uname -m) ;;
    esac
    archive=$(echo "$directory"/fwsealcode-*-linux-"$machine".tar.gz)
    top=$(basename "$archive" .tar.gz)
    echo "== checking $(basename "$deb") and $(basename "$archive")"
    mkdir -p "$work/$architecture/deb" "$work/$architecture/tgz"
    dpkg-deb -x "$deb" "$work/$architecture/deb"
    tar -xzf "$archive" -C "$work/$architecture/tgz"
    # Every archive ships the same README.
    ln -sfn "$top" "$work/$architecture/tgz/top"
    pairs+=(--linux "$machine" "$work/$architecture/deb/usr/bin" "$work/$architecture/tgz/top/bin")
  done
  python3 tests/package/limits_test.py --readme "$native/tgz/top/README.md" "${pairs[@]}"
  local status=0
  python3 tests/package/static_programs_test.py --static "$native/tgz/top/bin" \
    --dynamic "$native/deb/usr/bin" || status=$?
  # 77: no way to run them here; the test said why.
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
  if [ "$native" != "$work/arm64" ] && [ -d "$work/arm64" ]; then
    status=0
    python3 tests/package/static_programs_test.py --static "$work/arm64/tgz/top/bin" \
      --dynamic "$native/deb/usr/bin" --emulator qemu-aarch64 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
  fi
}

if [ "$reproducible" = yes ]; then
  if ! git diff --quiet HEAD 2>/dev/null; then
    echo "note: uncommitted changes are not in the comparison; it packages the commit HEAD"
  fi
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # Two paths of different lengths, so that no path can hide in a binary.
  first=$scratch/a
  second=$scratch/second-copy/of/the/commit
  for copy in "$first" "$second"; do
    mkdir -p "$copy"
    git archive HEAD | tar -x -C "$copy"
    echo "== packaging the commit in $copy"
    (cd "$copy" && bash scripts/package.sh --no-lintian >"$copy.log" 2>&1) || {
      tail -40 "$copy.log"
      echo "scripts/package.sh: packaging in $copy failed (log above)" >&2
      exit 1
    }
  done
  status=0
  count=0
  for package in "$first"/build/packages/*.{deb,tar.gz,zip} "$first"/build/packages/SHA256SUMS; do
    [ -e "$package" ] || continue
    name=$(basename "$package")
    count=$((count + 1))
    if cmp "$package" "$second/build/packages/$name"; then
      echo "same: $name"
    else
      echo "DIFFERENT: $name"
      status=1
    fi
  done
  if [ "$count" -eq 0 ]; then
    echo "scripts/package.sh: the copies made no package" >&2
    exit 1
  fi
  mkdir -p "$packages"
  for package in "$first"/build/packages/*.{deb,tar.gz,zip}; do
    [ -e "$package" ] && cp "$package" "$packages/" && show "$packages/$(basename "$package")"
  done
  cp "$first/build/packages/SHA256SUMS" "$packages/" && show "$packages/SHA256SUMS"
  check_linux_packages "$first/build/packages" "$scratch/check"
  [ "$status" -eq 0 ] && echo "reproducible: $count files byte-identical in two directories"
  exit "$status"
fi

# Fixed modes and times for everything below a staging directory.
normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  if [ -d "$1/$2" ]; then
    find "$1/$2" -type f -exec chmod 0755 {} +
  fi
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# A sorted tar of root's files with the commit's time, gzip without a name or time.
make_tgz() {
  local root=$1 top=$2 out=$3
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -C "$root" -cf - "$top" | gzip -9n >"$out"
}

# A zip of root's files in sorted order, without extra fields (owners, times
# past the DOS ones).
make_zip() {
  local root=$1 top=$2 out=$3
  rm -f "$out"
  (cd "$root" && find "$top" -print | LC_ALL=C sort | zip -X -D -9 -q "$out" -@)
}

stage=$PWD/build/packages/stage
rm -rf "$stage"
mkdir -p "$stage" "$packages"
rm -f "$packages"/fwsealcode[-_]*.deb "$packages"/fwsealcode-*.tar.gz "$packages"/fwsealcode-*.zip \
  "$packages/SHA256SUMS"

# The version is the configured project's; debian_package builds.
cmake --preset release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[ -n "$version" ] || { echo "scripts/package.sh: no project version in the cache" >&2; exit 1; }

# The strip of a build directory's compiler (a cross build has its own).
strip_of() {
  sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$1/CMakeCache.txt"
}

# linux_archive <preset> <machine>: the Linux archive of one architecture,
# fwsealcode-<version>-linux-<machine>.tar.gz, from a preset that links the
# programs statically: the install tree, README and LICENSE on top.
linux_archive() {
  local preset=$1 machine=$2
  local build=build/$preset top=fwsealcode-$version-linux-$machine
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  cmake --install "$build" --prefix "$stage/tgz/$top" --strip
  # The compiler's version notes say nothing to a user.
  "$(strip_of "$build")" --remove-section=.comment "$stage/tgz/$top"/bin/*
  cp README.md LICENSE "$stage/tgz/$top/"
  normalize "$stage/tgz/$top" bin
  make_tgz "$stage/tgz" "$top" "$packages/$top.tar.gz"
}

# debian_package <preset> <architecture>: the Debian package of one
# architecture, fwsealcode_<version>_<architecture>.deb, from a preset that
# links the programs dynamically (built here: the two programs only).
debian_package() {
  local preset=$1 architecture=$2
  local build=build/$preset
  cmake --preset "$preset"
  cmake --build --preset "$preset" --target fwsealcode fwsealcheck
  # Staged as debian/fwsealcode, where dpkg-shlibdeps expects a package's files.
  local root=$stage/deb-$architecture
  local deb=$root/debian/fwsealcode
  DESTDIR=$deb cmake --install "$build" --prefix /usr --strip
  "$(strip_of "$build")" --remove-section=.comment "$deb"/usr/bin/*
  local doc=$deb/usr/share/doc/fwsealcode
  # Debian keeps the licence in the copyright file.
  rm "$doc/LICENSE"
  cp packaging/debian/copyright "$doc/copyright"
  sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -d "@$SOURCE_DATE_EPOCH")/" \
    packaging/debian/changelog.in | gzip -9n >"$doc/changelog.gz"
  gzip -9n "$deb"/usr/share/man/man1/*.1
  mkdir -p "$deb/usr/share/lintian/overrides"
  cp packaging/debian/lintian-overrides "$deb/usr/share/lintian/overrides/fwsealcode"
  # The libraries the programs need, from the symbols they use, looked up in
  # the libraries of the package's architecture (for arm64 those of
  # Debian's libc6:arm64, libgcc-s1:arm64 and libstdc++6:arm64 in
  # /usr/lib/aarch64-linux-gnu): dpkg-architecture names the architecture,
  # with the build's C compiler for it.
  mkdir -p "$deb/DEBIAN"
  printf 'Source: fwsealcode\n\nPackage: fwsealcode\nArchitecture: any\n' >"$root/debian/control"
  local compiler depends
  compiler=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  depends=$(cd "$root" && CC=$compiler dpkg-architecture -a "$architecture" -c \
    dpkg-shlibdeps -O debian/fwsealcode/usr/bin/* | sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "scripts/package.sh: dpkg-shlibdeps found no dependency" >&2; exit 1; }
  # Without Debian's own arm64 libraries it falls back on the cross tree's
  # (/usr/aarch64-linux-gnu/lib), whose packages no arm64 machine has.
  case $depends in
    *-cross*)
      echo "scripts/package.sh: dependencies on cross libraries ($depends): install" \
        "libc6:$architecture libgcc-s1:$architecture libstdc++6:$architecture" >&2
      exit 1
      ;;
  esac
  normalize "$deb" usr/bin
  # Installed-Size in KiB as dpkg-gencontrol counts it: each file rounded up,
  # and one for every other entry (directory, link) of the tree.
  local size
  size=$(find "$deb" -path "$deb/DEBIAN" -prune -o -mindepth 1 -printf '%y %s\n' |
    awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib }')
  sed -e "s/@VERSION@/$version/" -e "s/@ARCHITECTURE@/$architecture/" \
    -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" packaging/debian/control.in \
    >"$deb/DEBIAN/control"
  (cd "$deb" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
  touch -d "@$SOURCE_DATE_EPOCH" "$deb/DEBIAN" "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$deb" \
    "$packages/fwsealcode_${version}_$architecture.deb" >/dev/null
}

# The Linux packages, a .deb and an archive for each architecture: this
# machine's, and 64-bit Arm's (arm64, aarch64) cross-built with Debian's
# g++-aarch64-linux-gnu (the aarch64 and aarch64-static presets). Another
# architecture is two configure presets of its own (its cross compiler,
# FWSEALCODE_STATIC on in the second, and build presets of the same names)
# and two more calls.
architecture=$(dpkg --print-architecture)
debian_package release "$architecture"
linux_archive static "$(uname -m)"
if [ "$architecture" = arm64 ]; then
  :
elif command -v aarch64-linux-gnu-g++ >/dev/null 2>&1; then
  debian_package aarch64 arm64
  linux_archive aarch64-static aarch64
else
  echo "skipped: arm64 .deb and aarch64 archive, missing aarch64-linux-gnu-g++ (Debian: g++-aarch64-linux-gnu)"
fi

# The Windows archive: the install tree without what only Unix reads (bash
# completion, roff), the man pages as HTML beside the README. The install
# already puts README and LICENSE in share/doc/fwsealcode/, where the
# README's links to docs/ lead somewhere, so no second copy goes on top.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  cmake --preset windows
  cmake --build --preset windows --target fwsealcode fwsealcheck
  top=fwsealcode-$version-windows-x86_64
  tree=$stage/zip/$top
  cmake --install build/windows --prefix "$tree" --strip
  rm -r "$tree/share/bash-completion"
  for page in "$tree"/share/man/man1/*.1; do
    mandoc -Thtml "$page" >"$tree/share/doc/fwsealcode/$(basename "$page").html"
  done
  rm -r "$tree/share/man"
  normalize "$tree" bin
  make_zip "$stage/zip" "$top" "$packages/$top.zip"
else
  echo "skipped: Windows archive, missing x86_64-w64-mingw32-g++-posix (Debian: g++-mingw-w64-x86-64-posix)"
fi

check_linux_packages "$packages" "$stage/check"

rm -rf "$stage"
# The digests, for a user to check a download with sha256sum -c: names
# without a directory, in a fixed order.
(cd "$packages" && for package in *.deb *.tar.gz *.zip; do
  [ -e "$package" ] && printf '%s\n' "$package"
done | LC_ALL=C sort | xargs sha256sum -- >SHA256SUMS)
for package in "$packages"/*.deb "$packages"/*.tar.gz "$packages"/*.zip "$packages/SHA256SUMS"; do
  [ -e "$package" ] && show "$package"
done
exit 0
