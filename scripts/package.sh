#!/usr/bin/env bash
# Builds the two Debian packages: zavira (the client) and zavira-server (zvserver as a service).
# Usage: scripts/package.sh [--preset release|debug] [--out DIR] [--version V] [--no-build] [--fast]
#   --preset    the build to package (release by default; the tests package the debug build)
#   --build-dir the build folder, when not build/PRESET (implies --no-build)
#   --out       where the .deb files go (build/packages by default)
#   --version   the packages' version (default: the project's version, +git and the commit's time)
#   --no-build  package what the preset's build folder holds, without set-up or building
#   --fast      quick compression, for checks
# The installed client names the community at ZV_COMMUNITY_HOST (127.0.0.1 by default, a CMake cache
# setting: cmake --preset release -DZV_COMMUNITY_HOST=community.example.org).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
preset=release
out=build/packages
version=
build=yes
compress=(-Zxz)
bdir=
while (($#)); do
  case $1 in
    --preset) preset=$2; shift 2 ;;
    --build-dir) bdir=$2; build=no; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --no-build) build=no; shift ;;
    --fast) compress=(-Zgzip -z1); shift ;;
    *) echo "package: unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
bdir=${bdir:-build/$preset}

if [[ $build == yes ]]; then
  scripts/setup.sh
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target Ombrel Kestio Braxel zvserver Sorvik Ludrex Pavimo Vorlane Nembra \
    Codec Quorra Hadrel Mivane deployment_data package_files
fi
[[ -f $bdir/cmake_install.cmake && -x $bdir/bin/Ombrel && -x $bdir/bin/zvserver ]] ||
  { echo "package: no build in $bdir (run without --no-build)" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "package: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

if [[ -z $version ]]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$bdir/CMakeCache.txt")
  if stamp=$(git log -1 --format=%cd --date=format-local:%Y%m%d%H%M%S 2>/dev/null); then
    version+="+git$stamp.$(git rev-parse --short=8 HEAD)"
  fi
fi
arch=$(dpkg --print-architecture)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zvpackage.XXXXXX")
trap 'rm -rf "$work"' EXIT

# stage  COMPONENT PACKAGE : the component installed below $work/debian/PACKAGE, as dpkg-shlibdeps expects
stage() {
  local component=$1 pkg=$2 dir=$work/debian/$2
  DESTDIR=$dir cmake --install "$bdir" --prefix /usr --component "$component" --strip >/dev/null
  local doc=$dir/usr/share/doc/$pkg
  install -d -m 0755 "$doc"
  install -m 0644 packaging/debian/copyright "$doc/copyright"
  install -m 0644 README.md "$doc/README.md"
  printf '%s (%s) unstable; urgency=medium\n\n  * Built from the Zavira sources (%s).\n\n -- Zavira developers <dev@zavira.invalid>  %s\n' \
    "$pkg" "$version" "$(git rev-parse --short=8 HEAD 2>/dev/null || echo unknown)" "$(date -R)" |
    gzip -9n > "$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  find "$dir/usr/share/man" -type f -name '*.[1-9]' -exec gzip -9nf {} + 2>/dev/null || true
  # only root writes what is installed
  chmod -R u+rwX,go+rX,go-w "$dir"
}

# control  PACKAGE PRIVATE_LIB_DIR : DEBIAN/ with the libraries' packages found by dpkg-shlibdeps
control() {
  local pkg=$1 dir=$work/debian/$1 private=$2
  local elves=()
  while IFS= read -r -d '' f; do
    [[ $(head -c 4 "$f" | od -An -c | tr -d ' ') == 177ELF ]] && elves+=("$f")
  done < <(find "$dir" -type f -print0)
  mkdir -p "$dir/DEBIAN"
  printf 'Source: zavira\n\nPackage: %s\nArchitecture: any\n' "$pkg" > "$work/debian/control"
  local shlibs
  shlibs=$(cd "$work" && dpkg-shlibdeps -O -l"debian/$pkg$private" "${elves[@]#"$work/"}" 2>"$work/shlibdeps.err") ||
    { cat "$work/shlibdeps.err" >&2; exit 1; }
  shlibs=${shlibs#shlibs:Depends=}
  local size
  size=$(du -sk --exclude=DEBIAN "$dir" | cut -f1)
  sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" -e "s|@SHLIBS@|$shlibs|" \
    "packaging/debian/$pkg/control.in" > "$dir/DEBIAN/control"
  for script in preinst postinst prerm postrm; do
    [[ ! -f packaging/debian/$pkg/$script ]] || install -m 0755 "packaging/debian/$pkg/$script" "$dir/DEBIAN/$script"
  done
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 -r md5sum) \
    > "$dir/DEBIAN/md5sums"
  if [[ -d $dir/etc ]]; then
    (cd "$dir" && find etc -type f -printf '/%p\n' | sort) > "$dir/DEBIAN/conffiles"
  fi
  chmod 0644 "$dir/DEBIAN/control" "$dir/DEBIAN/md5sums" "$dir"/DEBIAN/conffiles 2>/dev/null || true
  local deb=$out/${pkg}_${version}_$arch.deb
  dpkg-deb --root-owner-group "${compress[@]}" --build "$dir" "$deb" >/dev/null
  echo "$deb"
}

stage client zavira
stage server zavira-server
control zavira /usr/lib/zavira
control zavira-server /usr/lib/zavira-server
