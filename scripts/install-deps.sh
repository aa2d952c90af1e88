#!/usr/bin/env bash
# Puts every Debian package the build, the tests and the benchmarks need on this
# machine. Idempotent: quiet and offline when everything is already present.
#   scripts/install-deps.sh          packages for building and testing
#   scripts/install-deps.sh --bench  also the tools the benchmarks compare against
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make git clang-format
  # libraries
  libssl-dev nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libasio-dev
  qt6-base-dev libplist-dev libsecret-1-dev libacl1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # services the tests start themselves
  dbus gnome-keyring
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(restic borgbackup)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
