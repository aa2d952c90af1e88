#!/usr/bin/env bash
# Passes when none of the programs given took in a batch of the core's units. A program
# takes in a batch whole, with every unit in it and the libraries they call; one that
# fails calls a unit of a batch, which then belongs among the units the core compiles
# alone (core/CMakeLists.txt). The units' names are read from the programs' debugging
# information, which the test build keeps.
set -euo pipefail
failed=0
for program in "$@"; do
  units=$(readelf --debug-dump=info --dwarf-depth=1 "$program" | sed -n 's/.*DW_AT_name.*: //p')
  if [[ -z "$units" ]]; then
    echo "$program names none of its units: it was built without debugging information."
    failed=1
    continue
  fi
  batches=$(grep -E 'TandrelCore\.dir/Batches/' <<<"$units" || true)
  if [[ -n "$batches" ]]; then
    echo "$program takes in whole batches of the core's units:"
    echo "$batches"
    failed=1
  fi
done
exit "$failed"
