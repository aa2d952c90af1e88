#!/usr/bin/env bash
# Passes when the program runs and records none of the libraries that only some
# platform layers need (libsecret, libplist, ICU's formatting and collation, OpenSSL)
# among those it loads. ICU's common library stays: the core repairs UTF-8 with it.
set -euo pipefail
program="$1"
"$program" >/dev/null
needed=$(readelf --dynamic "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
forbidden=$(grep -E '^lib(secret|plist|icui18n|icuio|ssl|crypto)' <<<"$needed" || true)
if [[ -n "$forbidden" ]]; then
  echo "$program loads libraries it never calls:"
  echo "$forbidden"
  exit 1
fi
