#!/bin/sh
# The plug-in library must define nothing in its dynamic symbol table: the host
# finds it only through the plug-in object its load constructs.
set -eu
exported=$(nm -D --defined-only "$1")
if [ -n "$exported" ]; then
  echo "exported symbols in $1:"
  echo "$exported"
  exit 1
fi
echo "no exported symbols in $1"
