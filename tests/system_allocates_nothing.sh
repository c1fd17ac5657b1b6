#!/usr/bin/env bash
# The utility allocates no memory while it runs: nothing in its library calls an allocator or
# uses a library type that would (the standard streams' own buffers aside, which the C library
# allocates inside fopen and the first write).
set -euo pipefail
archive=$1
external=$(comm -23 <(nm -u "$archive" | awk '{print $2}' | sort -u) \
                    <(nm --defined-only "$archive" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u))
found=$(echo "$external" | grep -E '^(_Znw|_Zna|_ZdlPv|_ZdaPv|malloc$|calloc$|realloc$|free$|strdup$|_ZNS|_ZNK?St|__cxa_allocate)' || true)
if [ -n "$found" ]; then
  echo "the system library reaches for memory:" >&2
  echo "$found" | c++filt >&2
  exit 1
fi
echo "the system library calls only: $(echo "$external" | c++filt | tr '\n' ' ')"
