#!/usr/bin/env bash
# Builds the two Debian packages from a build folder and checks them: metadata, contents, maintainer
# scripts, the unit and the menu entry, and (unpacked into a throw-away root) that zvserver reads the
# packaged settings and that the client starts from its installed, unchanged program directory.
#   tests/package/check_packages.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
bdir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zvpackages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$src/scripts/package.sh" --build-dir "$bdir" --fast --out "$work/debs" >"$work/built.txt"
client=$(grep '/zavira_[^/]*\.deb$' "$work/built.txt") || { echo "no client package" >&2; exit 1; }
server=$(grep '/zavira-server_[^/]*\.deb$' "$work/built.txt") || { echo "no server package" >&2; exit 1; }

# ---- metadata
field() { dpkg-deb --field "$1" "$2"; }
[[ $(field "$client" Package) == zavira ]] || fail "client package name"
[[ $(field "$server" Package) == zavira-server ]] || fail "server package name"
for deb in "$client" "$server"; do
  [[ $(field "$deb" Architecture) == $(dpkg --print-architecture) ]] || fail "$deb: architecture"
  [[ $(field "$deb" Version) =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || fail "$deb: version $(field "$deb" Version)"
  [[ $(field "$deb" Installed-Size) -gt 0 ]] || fail "$deb: installed size"
  dpkg-deb --info "$deb" >/dev/null || fail "$deb: unreadable"
done
depends_on() {  # PACKAGE_FILE NAME...
  local deps
  deps=$(field "$1" Depends)
  shift
  for name; do
    [[ ", $deps," == *", $name "* || ", $deps," == *", $name,"* ]] || fail "does not depend on $name: $deps"
  done
}
# the libraries the program and its helpers link, and what it loads without linking
depends_on "$client" libc6 libqt6widgets6 libqt6webenginewidgets6 libqt6webenginecore6-bin libcurl4 libvpx7 \
  libvorbisenc2 libgstreamer1.0-0 libpulse0 libkissfft-float131 fonts-wqy-microhei gstreamer1.0-plugins-good
depends_on "$server" libc6 libsqlite3-0 libpq5 libmicrohttpd12 adduser
[[ $(field "$server" Depends) != *qt6* ]] || fail "the server package pulls in Qt"

# ---- contents
dpkg-deb --contents "$client" | awk '{print $6}' | sed 's|^\./|/|' | sort >"$work/client.txt"
dpkg-deb --contents "$server" | awk '{print $6}' | sed 's|^\./|/|' | sort >"$work/server.txt"
has() {  # LIST PATH...
  local list=$1
  shift
  for path; do grep -qxF "$path" "$list" || fail "missing $path"; done
}
has "$work/client.txt" /usr/bin/zavira /usr/lib/zavira/Ombrel /usr/lib/zavira/Kestio /usr/lib/zavira/Braxel \
  /usr/lib/zavira/Version.xml /usr/lib/zavira/Setting/Server.xml /usr/lib/zavira/Common/skin.skn \
  /usr/lib/zavira/ruffle/ruffle.js /usr/share/applications/zavira.desktop /usr/share/doc/zavira/copyright \
  /usr/share/man/man1/zavira.1.gz
for lib in Sorvik Ludrex Pavimo Vorlane Nembra Codec Quorra Hadrel Mivane; do
  has "$work/client.txt" "/usr/lib/zavira/lib$lib.so"
done
for size in 16 22 24 32 48 64 128 256; do
  has "$work/client.txt" "/usr/share/icons/hicolor/${size}x${size}/apps/zavira.png"
done
# every file of the deployment data
sed 's|^|/usr/lib/zavira/|' "$bdir/assets.manifest" | sort >"$work/manifest.txt"
missing=$(comm -23 "$work/manifest.txt" "$work/client.txt" | head -5)
[[ -z $missing ]] || fail "deployment data not packaged: $missing"
# the web server's pictures, which zvserver serves from the folder beside it
grep '^web/' "$bdir/assets.manifest" | sed 's|^|/usr/lib/zavira-server/|' | sort >"$work/web.txt"
[[ -s $work/web.txt ]] || fail "the deployment data lists no web pictures"
missing=$(comm -23 "$work/web.txt" "$work/server.txt" | head -5)
[[ -z $missing ]] || fail "web pictures not packaged with the server: $missing"
has "$work/server.txt" /usr/bin/zvserver /usr/lib/zavira-server/zvserver /usr/lib/zavira-server/libSorvik.so \
  /lib/systemd/system/zvserver.service /etc/zavira/zvserver.conf /usr/share/doc/zavira-server/copyright \
  /usr/share/man/man1/zvserver.1.gz
# no test programs or build leftovers, and nothing both packages install (apt would refuse the pair)
if grep -E '_tests$|_bench$|/hall_shot$|/room_load$|/zvassets$|\.a$|node_modules' "$work/client.txt" "$work/server.txt"; then
  fail "packages hold build or test files"
fi
shared=$(comm -12 <(grep -v '/$' "$work/client.txt") <(grep -v '/$' "$work/server.txt") |
  grep -v -e '^/usr/bin/$' -e '^/usr/lib/$' -e '^/usr/share/' -e '^/usr/$' || true)
[[ -z $shared ]] || fail "both packages install $shared"

# ---- control files
ctl=$work/ctl
mkdir -p "$ctl"
dpkg-deb --control "$server" "$ctl/server"
dpkg-deb --control "$client" "$ctl/client"
[[ $(cat "$ctl/server/conffiles") == /etc/zavira/zvserver.conf ]] || fail "server conffiles"
for script in preinst postinst prerm postrm; do
  [[ -x $ctl/server/$script ]] || fail "server $script missing"
  sh -n "$ctl/server/$script" || fail "server $script: syntax"
done
grep -q 'adduser .*--system' "$ctl/server/postinst" || fail "postinst makes no system user"
grep -q 'rm -rf /var/lib/zavira' "$ctl/server/postrm" || fail "purge keeps the data"
# removal (not purge) must leave the data
awk '/"\$1" = purge/{p=1} /rm -rf \/var\/lib\/zavira/{ if (!p) exit 1 }' "$ctl/server/postrm" ||
  fail "postrm deletes the data outside purge"
(cd "$ctl/client" && md5sums=$(wc -l <md5sums) && [[ $md5sums -gt 600 ]]) || fail "client md5sums"

# ---- unpacked into a throw-away root
root=$work/root
dpkg-deb -x "$server" "$root"
dpkg-deb -x "$client" "$root"
unit=$root/lib/systemd/system/zvserver.service
grep -qx 'User=zavira' "$unit" || fail "the unit runs as root"
grep -qx 'ExecStart=/usr/bin/zvserver --config /etc/zavira/zvserver.conf' "$unit" || fail "unit ExecStart"
grep -qx 'StateDirectory=zavira' "$unit" || fail "unit data folder"
if command -v systemd-analyze >/dev/null; then
  # the unit as systemd reads it, pointed at the unpacked program
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/zvserver.service"
  systemd-analyze verify --man=no "$work/zvserver.service" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt" >&2; fail "systemd-analyze verify"; }
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/zavira.desktop" || fail "menu entry"
fi
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/zavira.desktop")
[[ -L $root/usr/bin/${exec_line%% *} ]] || fail "the menu entry starts $exec_line, which is not installed"

# zvserver runs from the unpacked root (its library beside it) and takes the packaged settings
mkdir -p "$work/data"
"$root/usr/bin/zvserver" --help >/dev/null || fail "zvserver --help"
sed "s|^data = .*|data = $work/data|" "$root/etc/zavira/zvserver.conf" >"$work/zvserver.conf"
if "$root/usr/bin/zvserver" account list --config "$work/zvserver.conf" --hash-iterations 1000 >"$work/accounts.txt" 2>&1; then
  [[ -f $work/data/zvserver.db ]] || fail "the data is not where the settings say"
else
  cat "$work/accounts.txt" >&2
  fail "zvserver does not take the packaged settings"
fi
if readelf -d "$root/usr/lib/zavira-server/zvserver" | grep -E 'R(UN)?PATH' | grep -v '\[\$ORIGIN\]'; then
  fail "zvserver keeps a build folder's library path"
fi

# the client starts from its installed program directory and changes nothing in it; what it keeps
# goes to the user's folders
program=$root/usr/lib/zavira
(cd "$program" && find . -printf '%p %s %T@\n' | sort) >"$work/before.txt"
user=$work/user
mkdir -p "$user"
if command -v xvfb-run >/dev/null; then
  run_display=(xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp")
else
  run_display=(env QT_QPA_PLATFORM=offscreen)
fi
XDG_CONFIG_HOME=$user/config XDG_DATA_HOME=$user/data XDG_CACHE_HOME=$user/cache HOME=$user \
  ZV_SCREENSHOT=$work/login.png timeout 120 "${run_display[@]}" "$root/usr/bin/zavira" >"$work/client.log" 2>&1 ||
  true
[[ -s $work/login.png ]] || { cat "$work/client.log" >&2; fail "the installed client drew no login window"; }
(cd "$program" && find . -printf '%p %s %T@\n' | sort) >"$work/after.txt"
changed=$(diff "$work/before.txt" "$work/after.txt" | head -5 || true)
[[ -z $changed ]] || fail "the client wrote into its program directory: $changed"
[[ -d $user/config/zavira ]] || fail "the client made no config folder for its user"

# ---- lintian, where it is installed (the set-up does not install it)
if command -v lintian >/dev/null; then
  lintian --fail-on error --suppress-tags dir-or-file-in-opt "$client" "$server" || fail "lintian"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages ok: $(basename "$client") $(basename "$server")"
