#!/usr/bin/env bash
# Starts a throw-away single-node Ceph with its S3 gateway (RADOS Gateway) on
# 127.0.0.1: one monitor, one memory-backed OSD and radosgw on a free loopback port,
# all in a scratch folder, with authentication between the daemons off (nothing leaves
# loopback). Creates one S3 user holding the given key pairs and the given buckets,
# prints "listening <port>" once the gateway answers, and stops every daemon and
# removes the scratch folder when its standard input closes or it is told to stop.
#
#   ceph-rgw.sh [--key ID SECRET]... [--bucket NAME]... [--memory MEGABYTES]
#               [--tls KEY_FILE CERTIFICATE_FILE]
#
# The first key pair defaults to S3RVER/S3RVER, the tests' usual one. Needs Debian's
# ceph-mon, ceph-osd, radosgw and ceph-common (scripts/install-deps.sh --rgw).
set -euo pipefail

keys=()
buckets=()
memory=6144
tls_key=
tls_certificate=
while (($#)); do
  case "$1" in
    --key) keys+=("$2:$3"); shift 3 ;;
    --bucket) buckets+=("$2"); shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --tls) tls_key=$2; tls_certificate=$3; shift 3 ;;
    *) echo "ceph-rgw.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
((${#keys[@]})) || keys=("S3RVER:S3RVER")

for program in ceph-mon ceph-osd radosgw radosgw-admin ceph monmaptool python3; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "ceph-rgw.sh: $program is missing; scripts/install-deps.sh --rgw installs Ceph" >&2
    exit 3
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-rgw.XXXXXX")
pids=()
stop() {
  trap - EXIT INT TERM
  # The cluster is thrown away: no orderly shutdown (a memory store would write itself
  # out first), so stopping stays well inside the caller's few seconds.
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 1' INT TERM
# Should this script itself be killed outright (its caller's last resort), the
# daemons and the folder still go.
script=$$
(
  while kill -0 "$script" 2>/dev/null; do sleep 1; done
  [[ -f "$scratch/pids" ]] && xargs -r kill -KILL <"$scratch/pids" 2>/dev/null
  rm -rf "$scratch"
) </dev/null >/dev/null 2>&1 &

# Starts a daemon in the background and remembers it for stopping.
daemon() {
  "$@" >/dev/null 2>&1 &
  pids+=($!)
  echo $! >>"$scratch/pids"
}

fail() {
  echo "ceph-rgw.sh: $1" >&2
  for log in "$scratch"/cluster/log/*.log; do
    [[ -s "$log" ]] && { echo "--- $(basename "$log")" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
within() {
  local limit=$1; shift
  local until=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

accepts() {
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1"
}

# Writes the configuration of a fresh cluster on new ports into $scratch/cluster.
configure() {
  cluster=$scratch/cluster
  rm -rf "$cluster"
  mkdir -p "$cluster"/{mon,osd,run,log,rgw}
  mon_port=$(free_port)
  rgw_port=$(free_port)
  fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  conf=$cluster/ceph.conf
  scheme=http
  frontend="beast endpoint=127.0.0.1:$rgw_port"
  if [[ -n "$tls_key" ]]; then
    scheme=https
    frontend="beast ssl_endpoint=127.0.0.1:$rgw_port ssl_certificate=$tls_certificate ssl_private_key=$tls_key"
  fi
  cat >"$conf" <<CONF
[global]
fsid = $fsid
mon host = v1:127.0.0.1:$mon_port
public addr = 127.0.0.1
ms bind msgr2 = false
auth cluster required = none
auth service required = none
auth client required = none
run dir = $cluster/run
admin socket = $cluster/run/\$name.asok
log file = $cluster/log/\$name.log
pid file = $cluster/run/\$name.pid
log to stderr = false
err to stderr = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
[mon.a]
mon data = $cluster/mon
[osd.0]
osd data = $cluster/osd
osd objectstore = memstore
memstore device bytes = $((memory << 20))
osd memory target = 1073741824
osd max object size = 1073741824
[client.rgw.a]
rgw data = $cluster/rgw
rgw frontends = $frontend
rgw dns name = 127.0.0.1
rgw enable usage log = false
rgw max chunk size = 4194304
CONF
  ceph="timeout 20 ceph -c $conf --connect-timeout 10"
}

# Starts the monitor and the OSD; says why and returns 1 when either does not come up.
start_cluster() {
  monmaptool --create --fsid "$fsid" --addv a "[v1:127.0.0.1:$mon_port]" "$cluster/monmap" >/dev/null
  ceph-mon -c "$conf" --mkfs -i a --monmap "$cluster/monmap" >/dev/null 2>&1 ||
    { problem="the monitor's store could not be made"; return 1; }
  daemon ceph-mon -c "$conf" -i a -f
  within 30 $ceph mon stat || { problem="the monitor did not answer within 30 seconds"; return 1; }
  local osd_uuid osd_id
  osd_uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  osd_id=$($ceph osd new "$osd_uuid" 2>/dev/null) ||
    { problem="the OSD could not be registered"; return 1; }
  ceph-osd -c "$conf" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >/dev/null 2>&1 ||
    { problem="the OSD's store could not be made"; return 1; }
  daemon ceph-osd -c "$conf" -i "$osd_id" -f
  within 45 osd_up || { problem="the OSD did not come up within 45 seconds"; return 1; }
}
osd_up() { [[ "$($ceph osd stat -f json 2>/dev/null)" == *'"num_up_osds":1'* ]]; }

# Clusters started at the same moment on one machine now and then cross wires (an OSD
# is refused by its monitor as belonging to another cluster); a fresh one on new ports
# comes up.
for attempt in 1 2 3; do
  configure
  problem=
  start_cluster && break
  ((attempt < 3)) || fail "$problem"
  echo "ceph-rgw.sh: $problem; starting afresh" >&2
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  : >"$scratch/pids"
done

daemon radosgw -c "$conf" -n client.rgw.a -f
within 90 accepts "$rgw_port" || fail "the gateway did not listen within 90 seconds"

admin="timeout 60 radosgw-admin -c $conf -n client.rgw.a"
first=${keys[0]}
$admin user create --uid=tandrel --display-name="Tandrel tests" \
  --access-key="${first%%:*}" --secret-key="${first#*:}" >/dev/null 2>&1 ||
  fail "the gateway's user could not be made"
for pair in "${keys[@]:1}"; do
  $admin key create --uid=tandrel --key-type=s3 \
    --access-key="${pair%%:*}" --secret-key="${pair#*:}" >/dev/null 2>&1 ||
    fail "a key pair could not be added"
done
for bucket in "${buckets[@]}"; do
  python3 - "$scheme" "$rgw_port" "${first%%:*}" "${first#*:}" "$bucket" <<'PY' || fail "bucket $bucket could not be made"
import datetime, hashlib, hmac, ssl, sys, urllib.error, urllib.request
scheme, port, key, secret, bucket = sys.argv[1:]
now = datetime.datetime.utcnow()
stamp, day = now.strftime('%Y%m%dT%H%M%SZ'), now.strftime('%Y%m%d')
host = '127.0.0.1:' + port
empty = hashlib.sha256(b'').hexdigest()
canonical = '\n'.join(['PUT', '/' + bucket, '', 'host:' + host, 'x-amz-content-sha256:' + empty,
                       'x-amz-date:' + stamp, '', 'host;x-amz-content-sha256;x-amz-date', empty])
scope = day + '/us-east-1/s3/aws4_request'
text = '\n'.join(['AWS4-HMAC-SHA256', stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])
signing = ('AWS4' + secret).encode()
for part in (day, 'us-east-1', 's3', 'aws4_request'):
    signing = hmac.new(signing, part.encode(), hashlib.sha256).digest()
signature = hmac.new(signing, text.encode(), hashlib.sha256).hexdigest()
request = urllib.request.Request(scheme + '://' + host + '/' + bucket, method='PUT', headers={
    'x-amz-date': stamp, 'x-amz-content-sha256': empty,
    'Authorization': 'AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=%s' % (key, scope, signature)})
# Our own gateway on loopback, under whatever certificate the caller gave it.
try:
    urllib.request.urlopen(request, timeout=30, context=ssl._create_unverified_context())
except urllib.error.HTTPError as error:
    sys.exit('the gateway answered %d: %s' % (error.code, error.read().decode(errors='replace')))
PY
done

echo "listening $rgw_port"
# Until the caller closes our input (or stops us).
while read -r _; do :; done
