#!/usr/bin/env bash
# Fails when a plug-in source includes a folder that is not below its own.
# The floors, from the top: plugin/, client/, write_request/, delivery/, then
# line_protocol/ and transport/ side by side, then configuration/. A file may
# include its own folder, any floor below it, and the host's contract
# headers (brimlet/...); never a floor above or beside it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
declare -A floor=([plugin]=5 [client]=4 [write_request]=3 [delivery]=2 [line_protocol]=1 [transport]=1 [configuration]=0)
status=0
for folder in "${!floor[@]}"; do
  while IFS= read -r hit; do
    file="${hit%%:*}"
    included="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<< "${hit#*:}")"
    target="${included%%/*}"
    [ "$target" = "$folder" ] && continue
    [ -z "${floor[$target]+set}" ] && continue  # the host's headers, the standard library
    if [ "${floor[$target]}" -ge "${floor[$folder]}" ]; then
      echo "$file includes $included: $target/ is not below $folder/" >&2
      status=1
    fi
  done < <(git ls-files "$folder/*.h" "$folder/*.cc" | xargs -r grep -H '^#include "' || true)
done
if [ "$status" -ne 0 ]; then
  echo "includes must run down the floors: plugin/ > client/ > write_request/ > delivery/ > line_protocol/, transport/ > configuration/" >&2
fi
exit "$status"
