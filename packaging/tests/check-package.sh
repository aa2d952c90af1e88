#!/usr/bin/env bash
# Checks a Debian package of Tandrel: what `dpkg-deb --info` and `--contents` show,
# the dependencies against the libraries the programs link, the maintainer scripts
# (run against recording stand-ins for the system's tools), and an unpack into a
# scratch root with `dpkg --root`.
#   check-package.sh --build <build folder>   packs that build with CPack, then checks
#   check-package.sh --deb <package> [--lint] checks a package (a Release build's, so
#                                             its hardening too); --lint runs lintian
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
lint=false
release=false
case "${1:-}" in
  --build)
    # zstd: the test build's programs are large, and gzip or xz would take most of the time.
    cpack -G DEB -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd --config "$2/CPackConfig.cmake" \
      -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
      { cat "$scratch/cpack.log"; echo "FAIL: CPack did not make the package"; exit 1; }
    deb=$(find "$scratch/out" -maxdepth 1 -name '*.deb' | head -n 1)
    ;;
  --deb)
    deb=$2
    release=true
    [[ "${3:-}" == "--lint" ]] && lint=true
    ;;
  *)
    echo "usage: $0 --build <build folder> | --deb <package> [--lint]" >&2
    exit 2
    ;;
esac
[[ -f "$deb" ]] || { echo "FAIL: no package was made"; exit 1; }
problems=0
fail() {
  echo "FAIL: $*"
  problems=$((problems + 1))
}
field() { dpkg-deb --field "$deb" "$1"; }

# The control record.
[[ "$(field Package)" == tandrel ]] || fail "the package is named $(field Package)"
# The package's version is the application's own, which it shows and writes into
# the repositories it makes.
version=$(sed -n 's/^project(Tandrel VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[[ "$(field Version)" == "$version" ]] || fail "the package's version $(field Version) is not $version"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] ||
  fail "the package is for $(field Architecture)"
[[ -n "$(field Maintainer)" && -n "$(field Description)" ]] || fail "the package names no maintainer or description"
dpkg-deb --info "$deb" >"$scratch/info"
for script in postinst prerm postrm conffiles md5sums; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\*? *$script( |$)" "$scratch/info" ||
    fail "the package has no $script"
done

# The files, their owners and modes.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3 >"$scratch/contents"
sort -k3 >"$scratch/expected" <<LIST
-rwxr-xr-x root/root ./usr/bin/tandrel
-rwxr-xr-x root/root ./usr/libexec/tandrel/TandrelHelper
-rw-r--r-- root/root ./etc/pam.d/tandrel
-rw-r--r-- root/root ./lib/systemd/system/tandrel-helper.service
-rw-r--r-- root/root ./lib/systemd/system/tandrel-helper.socket
-rw-r--r-- root/root ./usr/lib/sysusers.d/tandrel.conf
-rw-r--r-- root/root ./usr/share/applications/app.tandrel.Tandrel.desktop
-rw-r--r-- root/root ./usr/share/doc/tandrel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tandrel/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/app.tandrel.Tandrel.svg
-rw-r--r-- root/root ./usr/share/man/man1/tandrel.1.gz
-rw-r--r-- root/root ./usr/share/tandrel/RepositoryFormat.md
LIST
grep -v '^-rw-r--r-- root/root ./usr/share/tandrel/texts/[a-z]*/en/[A-Za-z]*\.json$' \
  "$scratch/contents" >"$scratch/contents.main" || true
diff -u "$scratch/expected" "$scratch/contents.main" >"$scratch/contents.diff" ||
  fail "the package's files differ from the expected ones:
$(cat "$scratch/contents.diff")"
for module in core storage; do
  grep -q "^-rw-r--r-- root/root ./usr/share/tandrel/texts/$module/en/.*\.json\$" \
    "$scratch/contents" || fail "the package holds no text tables of the $module module"
done

# Every library the programs link (their NEEDED entries) comes from a package the
# package depends on.
dpkg-deb --extract "$deb" "$scratch/tree"
depends=$(field Depends)
tr ',|' '\n' <<<"$depends" | sed 's/(.*//; s/ //g' | grep -v '^$' | sort -u >"$scratch/depends"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
for program in "$scratch/tree/usr/bin/tandrel" "$scratch/tree/usr/libexec/tandrel/TandrelHelper"; do
  readelf --dynamic "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u >"$scratch/needed"
patterns=()
while read -r library; do patterns+=("*/$library"); done <"$scratch/needed"
# "owner:arch[, owner:arch]: /path" for every file of the system's library folders.
{ dpkg-query --search "${patterns[@]}" 2>/dev/null || true; } |
  sed -n "s|^\(.*\): \(/usr\)\{0,1\}/lib/$multiarch/\([^/]*\)\$|\3 \1|p" |
  sed 's/:[a-z0-9]*//g; s/,//g' >"$scratch/owners"
while read -r library; do
  owners=$(awk -v name="$library" '$1 == name {for (i = 2; i <= NF; i++) print $i}' "$scratch/owners")
  if [[ -z "$owners" ]]; then
    fail "the programs link $library, which no installed package holds"
  elif ! grep -qxFf <(echo "$owners") "$scratch/depends"; then
    fail "the programs link $library from $(echo "$owners" | head -n 1), which the package does not depend on"
  fi
done <"$scratch/needed"
grep -qE '(^|, )adduser(,|$| )' <<<"$depends" || fail "the package does not depend on adduser"
grep -qE '(^|, )btrfs-progs(,|$| )' <<<"$(field Recommends)" ||
  fail "the package does not recommend btrfs-progs, whose tool a purge runs"

# Debian's hardening in both programs of a Release build: bound at once (BIND_NOW)
# behind a read-only relocation table, position-independent, a stack protector, and
# fortified C library calls. (The test build has the sanitizers' checks instead.)
if $release; then
  for program in usr/bin/tandrel usr/libexec/tandrel/TandrelHelper; do
    file=$scratch/tree/$program
    # Read whole first: grep -q stopping early would fail the pipe.
    dynamic=$(readelf --dynamic "$file")
    symbols=$(readelf --dyn-syms --wide "$file")
    grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<<"$dynamic" ||
      fail "/$program is not bound at once (BIND_NOW)"
    grep -q GNU_RELRO <<<"$(readelf --program-headers "$file")" ||
      fail "/$program has no read-only relocations"
    grep -q 'DYN (Position-Independent Executable' <<<"$(readelf --file-header "$file")" ||
      fail "/$program is not position-independent"
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "/$program has no stack protector"
    grep -qE ' __[a-z0-9_]+_chk(@| |$)' <<<"$symbols" || fail "/$program calls no fortified functions"
  done
fi

# The helper's sandbox, as systemd rates it (0 safest, 10 least safe). CAP_FOWNER,
# without which no user's own subvolume can be snapshotted, costs 0.1 of it;
# CAP_DAC_READ_SEARCH, without which none inside a closed home can be, is rated in the
# same group and costs nothing more. Each view is built in a mount namespace of its own
# ("mnt", the one kind it may make) by a thread whose root is set to an empty folder
# (chroot, rated as all of @privileged, and CAP_SYS_CHROOT), so that no table of mounts
# any account reads lists it while it is built, then copied out into no namespace.
if command -v systemd-analyze >/dev/null; then
  units=$scratch/tree/lib/systemd/system
  exposure=$(systemd-analyze security --offline=true --root="$scratch/tree" --no-pager \
    "$units/tandrel-helper.service" 2>/dev/null | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  [[ -n "$exposure" ]] && awk -v score="$exposure" 'BEGIN { exit !(score <= 3.3) }' ||
    fail "systemd-analyze rates the helper's sandbox ${exposure:-(no score)}, above 3.3"
fi
grep -qx 'ExecStart=/usr/libexec/tandrel/TandrelHelper' \
  "$scratch/tree/lib/systemd/system/tandrel-helper.service" ||
  fail "the service does not start the packaged helper"
[[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" == "/etc/pam.d/tandrel" ]] ||
  fail "the PAM service file is not a configuration file of the package"

# The maintainer scripts, run with stand-ins that record what they were asked to do.
dpkg-deb --control "$deb" "$scratch/control"
stubs=$scratch/stubs
mkdir -p "$stubs"
for tool in addgroup delgroup deb-systemd-helper deb-systemd-invoke systemctl umount; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/calls" >"$stubs/$tool"
done
# The purge's checks: a folder is mounted when listed in a file, and everything
# belongs to root.
# shellcheck disable=SC2016 # the stand-ins expand their own arguments
printf '#!/bin/sh\n[ "$1" = -q ] && grep -qxF "$2" "%s"\n' "$scratch/mounted" >"$stubs/mountpoint"
printf '#!/bin/sh\necho 0\n' >"$stubs/stat"
# btrfs knows as subvolumes the paths listed in a file.
# shellcheck disable=SC2016 # the stand-in expands its own arguments
printf '#!/bin/sh\necho "btrfs $*" >>"%s"\n[ "$2" != show ] || grep -qxF "$3" "%s"\n' \
  "$scratch/calls" "$scratch/subvolumes" >"$stubs/btrfs"
# getent answers from a file of the groups that exist.
# shellcheck disable=SC2016 # the stand-in expands its own arguments
printf '#!/bin/sh\n[ "$1" = group ] && grep -q "^$2:" "%s"\n' "$scratch/groups" >"$stubs/getent"
chmod 755 "$stubs"/*
: >"$scratch/mounted"
: >"$scratch/subvolumes"
run_script() {
  : >"$scratch/calls"
  PATH="$stubs:/usr/bin:/bin" sh "$scratch/control/$1" "${@:2}" ||
    fail "$1 $* ended with a failure"
  grep -v '^systemctl\|deb-systemd-invoke' "$scratch/calls" || true
}
: >"$scratch/groups"
[[ "$(run_script postinst configure)" == "addgroup --system --quiet tandrel
deb-systemd-helper unmask tandrel-helper.socket
deb-systemd-helper --quiet was-enabled tandrel-helper.socket
deb-systemd-helper enable tandrel-helper.socket" ]] ||
  fail "postinst configure did not make the group and enable the socket: $(cat "$scratch/calls")"
echo "tandrel:x:999:" >"$scratch/groups"
run_script postinst configure | grep -q addgroup && fail "postinst made the group again"
[[ "$(run_script postrm remove)" == "deb-systemd-helper mask tandrel-helper.socket" ]] ||
  fail "postrm remove did not stop the socket from starting: $(cat "$scratch/calls")"
# A purge removes what the helper left: the mounts in its mount root, the mounts'
# records and snapshots in its store (and a bare snapshot an earlier version kept,
# and the snapshot of an entry whose record is gone), the socket in /run, but nothing
# it did not make there (a link, another name).
purged=$scratch/purged
one=0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9
two=1F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9
three=2F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9
four=3F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9
mkdir -p "$purged/run/tandrel-helper/snapshots/1000/$three" "$purged/.tandrel-snapshots/$one" \
  "$purged/.tandrel-snapshots/$three/0" "$purged/.tandrel-snapshots/$three/1" \
  "$purged/.tandrel-snapshots/$four/0" "$purged/.tandrel-snapshots/kept" "$purged/elsewhere"
echo '{}' >"$purged/.tandrel-snapshots/$three/record.json"
printf '%s\n' "$purged/.tandrel-snapshots/$one" "$purged/.tandrel-snapshots/$three/0" \
  "$purged/.tandrel-snapshots/$three/1" "$purged/.tandrel-snapshots/$four/0" >"$scratch/subvolumes"
ln -s "$purged/elsewhere" "$purged/.tandrel-snapshots/$two"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "$purged/run/tandrel-helper/helper.sock"
echo "$purged/run/tandrel-helper/snapshots/1000/$three" >"$scratch/mounted"
[[ "$(DPKG_ROOT=$purged run_script postrm purge)" == "deb-systemd-helper purge tandrel-helper.socket
deb-systemd-helper unmask tandrel-helper.socket
umount --recursive $purged/run/tandrel-helper/snapshots/1000/$three
btrfs subvolume show $purged/.tandrel-snapshots/$one
btrfs subvolume delete $purged/.tandrel-snapshots/$one
btrfs subvolume show $purged/.tandrel-snapshots/$three/0
btrfs subvolume delete $purged/.tandrel-snapshots/$three/0
btrfs subvolume show $purged/.tandrel-snapshots/$three/1
btrfs subvolume delete $purged/.tandrel-snapshots/$three/1
btrfs subvolume show $purged/.tandrel-snapshots/$four
btrfs subvolume show $purged/.tandrel-snapshots/$four/0
btrfs subvolume delete $purged/.tandrel-snapshots/$four/0" ]] ||
  fail "postrm purge did not forget the socket and remove the helper's snapshots alone: $(cat "$scratch/calls")"
[[ ! -e "$purged/run/tandrel-helper" && -d "$purged/elsewhere" ]] ||
  fail "postrm purge did not remove the mount root and the socket, or followed a link"
grep -q delgroup "$scratch/calls" && fail "postrm purge removed the group, which Debian keeps"
run_script prerm remove >/dev/null
run_script prerm upgrade >/dev/null
grep -q 'deb-systemd-invoke stop' "$scratch/calls" && fail "prerm upgrade stopped the helper"

# Unpacked into a scratch root by dpkg itself. The scripts are not run there: they
# change the running system, and the scratch root has no shell to run them in.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --unpack "$deb" >"$scratch/dpkg.log" 2>&1 ||
  fail "dpkg could not unpack the package into a scratch root: $(cat "$scratch/dpkg.log")"
for file in usr/bin/tandrel usr/libexec/tandrel/TandrelHelper etc/pam.d/tandrel \
  lib/systemd/system/tandrel-helper.socket lib/systemd/system/tandrel-helper.service \
  usr/share/applications/app.tandrel.Tandrel.desktop \
  usr/share/tandrel/RepositoryFormat.md usr/share/tandrel/texts/core/en/Shell.json; do
  # A configuration file waits beside its place until the package is configured.
  [[ -e "$root/$file" || -e "$root/$file.dpkg-new" ]] || fail "dpkg did not put /$file in place"
done
dpkg --root="$root" --status tandrel 2>/dev/null | grep -q '^Status: install ok unpacked' ||
  fail "dpkg does not list the package as unpacked"

if $lint; then
  lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || fail "lintian found faults:
$(cat "$scratch/lintian")"
fi

if [[ $problems -gt 0 ]]; then
  echo "$problems problems with $deb"
  exit 1
fi
echo "$(basename "$deb") holds the install, declares its dependencies and sets the system up."
