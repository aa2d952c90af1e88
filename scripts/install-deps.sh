#!/usr/bin/env bash
# Puts every Debian package the build, the tests and the benchmarks need on this
# machine. Idempotent: quiet and offline when everything is already present.
#   scripts/install-deps.sh          packages for building and testing
#   scripts/install-deps.sh --bench  also the tools the benchmarks compare against, and
#                                    Ceph for the object-storage benchmark's gateway
#   scripts/install-deps.sh --rgw    also Ceph, for running the S3 tests against its
#                                    RADOS Gateway (TANDREL_S3_SERVER=rgw)
#   scripts/install-deps.sh --app    only what building and running the application
#                                    needs, and its application lock's PAM service file
#   scripts/install-deps.sh --package  what building the package needs, and the
#                                    Debian package checker (lintian)
#   scripts/install-deps.sh --fuzz   what building the libraries needs, and Clang with
#                                    libFuzzer for the fuzzers
# Another package manager at work (unattended upgrades, a software centre) holds
# dpkg's lock; apt then waits for it, up to 10 minutes, rather than failing at once.
set -euo pipefail
mode=${1:-}

# What building and running the application takes.
packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make git clang-format lld
  # libraries
  libssl-dev nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libasio-dev
  qt6-base-dev libplist-dev libsecret-1-dev libacl1-dev libpam0g-dev
  # finding paired computers on the local network (DNS-SD through Avahi)
  libavahi-compat-libdnssd-dev
  # the X server's idle time (screen saver extension), for X sessions
  libxss-dev libx11-dev
  # the windows' symbols (freedesktop icon theme) and a font for offscreen drawing
  adwaita-icon-theme fonts-dejavu-core
  # Qt's SVG image plugin, which draws the application's own icon
  libqt6svg6
)
# What the tests, the benchmarks and the package checks take besides.
test_packages=(
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # services the tests start themselves
  dbus gnome-keyring apache2 apache2-utils libpam-wrapper avahi-daemon
  # an X server without a screen, whose idle time the idle reader's test reads
  xvfb
  # WebDAV servers beside Apache that the object-storage tests run from private
  # configurations: each reads listings and collections its own way
  lighttpd lighttpd-mod-webdav nginx libnginx-mod-http-dav-ext rclone
  # the snapshot helper's test of real snapshots on a loop-mounted image, and its
  # test under a real systemd booted in a container (systemd-nspawn)
  btrfs-progs systemd-container
  # the reader written from the published format document
  python3 python3-cryptography
  # the install and package checks: the desktop-entry checker, dpkg-shlibdeps (which
  # CPack asks for the package's dependencies) and file (with which it finds programs)
  desktop-file-utils dpkg-dev file
)
case "$mode" in
  --app) ;;
  --fuzz)
    # Clang with its runtime libraries (libFuzzer, the sanitizers) and the symbolizer
    # that turns a finding's addresses into files and lines
    packages+=(clang libclang-rt-14-dev llvm)
    ;;
  --package)
    # The package's checks: CPack's dpkg-shlibdeps and file, the desktop-entry checker,
    # lintian.
    packages+=(desktop-file-utils dpkg-dev file lintian)
    ;;
  *)
    packages+=("${test_packages[@]}")
    if [[ "$mode" == "--bench" ]]; then
      # perf: where a backup run leaves cores idle
      packages+=(restic borgbackup linux-perf)
    fi
    if [[ "$mode" == "--bench" || "$mode" == "--rgw" ]]; then
      # A throw-away single-node Ceph with its S3 gateway
      # (object-storage/tests/rgw-server/ceph-rgw.sh): about 70 MB to download and
      # 270 MB installed, so not part of every test run.
      packages+=(ceph-mon ceph-osd radosgw ceph-common)
    fi
    # The S3 test server runs on Node.js; Debian's packages serve where none is present.
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
      packages+=(nodejs npm)
    fi
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

# The application lock asks PAM under the service "tandrel" (for `make run`); without
# its file PAM falls back to the service "other".
pam_service=/etc/pam.d/tandrel
if [[ "$mode" == "--app" && ! -e "$pam_service" && -d /etc/pam.d ]]; then
  sudo_pam=()
  [[ $(id -u) -eq 0 ]] || sudo_pam=(sudo)
  "${sudo_pam[@]}" install -m 644 "$(dirname "$0")/pam/tandrel" "$pam_service" || true
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # The tests start Apache, lighttpd and nginx themselves from private configurations;
  # their packages must not start (or enable) the system's own servers while installed.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  # dpkg's lock is held by whoever has it open with a lock of its own.
  if lslocks --noheadings --output PATH 2>/dev/null | grep -q '^/var/lib/dpkg/lock'; then
    echo "Another package manager is installing or updating software; waiting for it to finish (up to 10 minutes)."
  fi
  wait_for_lock=(-o DPkg::Lock::Timeout=600)
  "${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" update -qq
  "${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# Only the tests use packages from npm.
[[ "$mode" == "--app" || "$mode" == "--package" || "$mode" == "--fuzz" ]] && exit 0

# Test servers and tools from npm (the S3 server, the calendar parser), pinned with
# their integrity hashes by the lock file beside the tests, installed into the build
# root (BUILD_ROOT, default build/), never globally, and without running any
# package's install scripts.
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${BUILD_ROOT:-build}
[[ "$build_root" == /* ]] || build_root="$root/$build_root"
install_npm_server() {
  local source="$root/$1" target="$build_root/test-servers/$2"
  if cmp -s "$source/package-lock.json" "$target/package-lock.json" &&
     [[ -d "$target/node_modules" ]]; then
    return
  fi
  echo "Installing the $2 test package from npm into $target"
  rm -rf "$target"
  mkdir -p "$target"
  cp "$source/package.json" "$source/package-lock.json" "$target/"
  (cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
}
install_npm_server object-storage/tests/s3-server s3
install_npm_server transfer/phone/tests/ical ical
