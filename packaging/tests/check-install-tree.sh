#!/usr/bin/env bash
# Installs a build into a scratch prefix (cmake --install --prefix) and checks that
# every file lands where the programs and the system look for it, and that the
# installed programs find what they need there.
#   check-install-tree.sh <build folder> <application id>
set -euo pipefail
build=$1
id=$2
source_root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
problems=0
fail() {
  echo "FAIL: $*"
  problems=$((problems + 1))
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; echo "FAIL: the install did not finish"; exit 1; }

# Every installed file, and nothing else: each module's text tables go to
# share/tandrel/texts/<module>/, the format document beside them.
resources=share/tandrel
{
  printf '%s\n' bin/tandrel libexec/tandrel/TandrelHelper \
    "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg" \
    share/man/man1/tandrel.1.gz lib/systemd/system/tandrel-helper.socket \
    lib/systemd/system/tandrel-helper.service lib/sysusers.d/tandrel.conf etc/pam.d/tandrel \
    share/doc/tandrel/copyright share/doc/tandrel/changelog.gz
  echo "$resources/RepositoryFormat.md"
  for module in core storage; do
    (cd "$source_root/$module/texts" && find . -type f | sed "s|^\.|$resources/texts/$module|")
  done
} | sort >"$scratch/expected"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$scratch/installed"
diff -u "$scratch/expected" "$scratch/installed" >"$scratch/files.diff" ||
  fail "the installed files differ from the expected ones:
$(cat "$scratch/files.diff")"

for program in bin/tandrel libexec/tandrel/TandrelHelper; do
  [[ -x "$prefix/$program" ]] || fail "$program is not executable"
done
cmp -s "$source_root/core/documents/RepositoryFormat.md" \
  "$prefix/$resources/RepositoryFormat.md" || fail "the format document is not the one in the tree"
cmp -s "$source_root/scripts/pam/tandrel" "$prefix/etc/pam.d/tandrel" ||
  fail "the PAM service file is not the one make run installs"

# The desktop entry passes the freedesktop checker, and its Exec line starts the
# installed program (found on PATH, as the desktop finds it).
desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" >"$scratch/validate" 2>&1 ||
  fail "desktop-file-validate refused the desktop entry: $(cat "$scratch/validate")"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the installed icon"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ "$(PATH=$prefix/bin command -v "$exec_program")" == "$prefix/bin/tandrel" ]] ||
  fail "the desktop entry's Exec ($exec_program) is not the installed program"

# The helper's units: the service starts the installed helper, and the socket and the
# group are the ones the programs are built with.
units=$prefix/lib/systemd/system
constants=$source_root/helper-protocol/SnapshotHelper.hpp
constant() { sed -n "s/.*$1 = \"\(.*\)\";/\1/p" "$constants"; }
grep -qx "ExecStart=$prefix/libexec/tandrel/TandrelHelper" "$units/tandrel-helper.service" ||
  fail "the service does not start the installed helper: $(grep ExecStart "$units/tandrel-helper.service")"
grep -qx "ListenStream=$(constant socketPath)" "$units/tandrel-helper.socket" ||
  fail "the socket does not listen where the application connects"
grep -qx "SocketGroup=$(constant clientGroup)" "$units/tandrel-helper.socket" ||
  fail "the socket's group is not the helper's group"
grep -qx "g $(constant clientGroup) -" "$prefix/lib/sysusers.d/tandrel.conf" ||
  fail "the group the system creates is not the helper's group"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$units/tandrel-helper.socket" "$units/tandrel-helper.service" \
    >"$scratch/verify" 2>&1 || fail "systemd-analyze refused the units: $(cat "$scratch/verify")"
fi

# The installed program, run as a desktop runs it: it reports the installed desktop
# file for opening at login, and it reads its texts from the installed tables (a
# translation put beside them shows in its own words).
home=$scratch/home
mkdir -p "$home"
run_installed() {
  env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    PATH="$prefix/bin:/usr/bin:/bin" "$@"
}
status=$(run_installed XDG_DATA_DIRS="$prefix/share" "$prefix/bin/tandrel" --login-status)
expected_status="launch at login: off
raw status: 0
bundle: $prefix/bin/tandrel
id: $id"
[[ "$status" == "$expected_status" ]] ||
  fail "the installed program's login status is not that of an installed application:
$status"
status=$(run_installed XDG_DATA_DIRS="$scratch/elsewhere" "$prefix/bin/tandrel" --login-status)
[[ "$status" == "launch at login: unavailable("* ]] ||
  fail "without its desktop file the program still counts as installed: $status"

mkdir -p "$prefix/$resources/texts/core/de"
sentence='Tandrel needs a desktop session: log in to your desktop and start Tandrel there, from its menu or a terminal.'
printf '{"%s": "Installierte Texte gefunden."}\n' "$sentence" >"$prefix/$resources/texts/core/de/Check.json"
said=$(run_installed LC_ALL=de_DE.UTF-8 "$prefix/bin/tandrel" 2>&1 >/dev/null) || true
[[ "$said" == "Installierte Texte gefunden." ]] ||
  fail "the installed program did not read the installed texts: $said"

if [[ $problems -gt 0 ]]; then
  echo "$problems problems with the install"
  exit 1
fi
echo "The install into $prefix puts every file where it is looked for."
