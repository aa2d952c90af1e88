#!/bin/sh
# Runs inside dbus-run-session for the keyring tests. Reads a password line from
# stdin, starts a keyring unlocked with it (under the private home the caller set),
# prints the bus address once the Secret Service answers, and ends everything when
# stdin closes. Prints "no-keyring" when the keyring does not come up within 10 s.
set -u
IFS= read -r password || exit 1
printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo no-keyring
    kill "$daemon" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
echo "$DBUS_SESSION_BUS_ADDRESS"
cat >/dev/null
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
[ -n "${1:-}" ] && rm -rf "$1"
exit 0
