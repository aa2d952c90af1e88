#!/usr/bin/env bash
# Puts every Debian package the build, the tests and the benchmarks need on this
# machine. Idempotent: quiet and offline when everything is already present.
#   scripts/install-deps.sh          packages for building and testing
#   scripts/install-deps.sh --bench  also the tools the benchmarks compare against
#   scripts/install-deps.sh --app    also the application lock's PAM service file
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make git
  # libraries
  libssl-dev nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libasio-dev
  qt6-base-dev libplist-dev libsecret-1-dev libacl1-dev libpam0g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # services the tests start themselves
  dbus gnome-keyring libpam-wrapper
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(restic borgbackup)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

# The application lock asks PAM under the service "tandrel" (for `make run`); without
# its file PAM falls back to the service "other".
pam_service=/etc/pam.d/tandrel
if [[ "${1:-}" == "--app" && ! -e "$pam_service" && -d /etc/pam.d ]]; then
  sudo_pam=()
  [[ $(id -u) -eq 0 ]] || sudo_pam=(sudo)
  "${sudo_pam[@]}" install -m 644 "$(dirname "$0")/pam/tandrel" "$pam_service" || true
fi

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
