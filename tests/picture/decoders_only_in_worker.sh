#!/usr/bin/env bash
# The picture decoders are linked into the picture worker and into no other program of the suite.
#   decoders_only_in_worker.sh WORKER PROGRAM...
set -euo pipefail
decoders='libfreeimage|libheif|libtiff|liblcms2|libwebp|libde265'
worker="$1"
shift
# Read whole first: grep -q stops at its first match, and pipefail would take ldd's broken pipe
# for a failure.
linked=$(ldd "$worker")
if ! grep -Eq "$decoders" <<<"$linked"; then
  echo "the worker links no decoder: this check would find nothing" >&2
  exit 1
fi
status=0
for program in "$@"; do
  if found=$(grep -E "$decoders" <<<"$(ldd "$program")"); then
    echo "$(basename "$program") links a decoder:" >&2
    echo "$found" >&2
    status=1
  fi
done
exit $status
