#!/usr/bin/env bash
# Fails when the shared library exports a symbol outside its public API.
set -euo pipefail
lib=$1
allowed='^(KELDOR_|KELDOR::Get(SingleThread)?ClientRuntime|vtable for KELDOR_|typeinfo (name )?for KELDOR_|(memcpy|memmove|memset|strlen|strnlen|strcpy|strcat|wcslen|wcsnlen|wcscpy|wcscat|PyInit_dirodiru)$)'
bad=$(nm -D --defined-only "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' \
      | grep -v '^$' | c++filt | grep -Ev "$allowed" | grep -Ev '^(_init|_fini|[A-Z_]+@@?[A-Z_0-9.]+|KELDOR_[0-9.]+)$' || true)
if [ -n "$bad" ]; then
  echo "exported outside the public API:"; echo "$bad"; exit 1
fi
echo "exports: public API only"
