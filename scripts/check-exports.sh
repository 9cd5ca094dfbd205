#!/usr/bin/env bash
# Fails when the shared library exports a symbol outside its public API: a
# C++ symbol other than the handle API and the runtime getters, or one of the
# C library replacements that must stay inside the library.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//')
cxx_allowed='^(KELDOR_|KELDOR::Get(SingleThread)?ClientRuntime|vtable for KELDOR_|typeinfo (name )?for KELDOR_)'
internal='^(getpwuid|getpwnam|getpwent|getgrgid|getgrnam|getspent|getservent|getservbyport|getservbyname|gethostent|gethostbyaddr|gethostbyname|getlogin|ttyname|localtime|gmtime|ctime|asctime|strtok|rand|readdir64)$'
bad_cxx=$(echo "$symbols" | grep '^_Z' | c++filt | grep -Ev "$cxx_allowed" || true)
bad_c=$(echo "$symbols" | grep -v '^_Z' | grep -E "$internal" || true)
# The statically linked decimal floating-point library stays inside.
bad_c+=$(echo "$symbols" | grep -E '^(__bid|bid_|__binary(32|64|80|128)_to_bid|__dpd)' || true)
if [ -n "$bad_cxx$bad_c" ]; then
  echo "exported outside the public API:"
  [ -n "$bad_cxx" ] && echo "$bad_cxx"
  [ -n "$bad_c" ] && echo "$bad_c"
  exit 1
fi
for required in memcpy strlen haSHA1Reset haMD5Init haCRC32Init pfclock localtime_cont strfcpy strlenU16 printfU16 ThrLocaltime ThrCtime PrBinAll ct_level CTrcInit; do
  # A here-string, not a pipe: grep -q stops at its first match, and under
  # pipefail the writer's broken pipe would read as a missing export.
  grep -qx "$required" <<<"$symbols" || { echo "missing export: $required"; exit 1; }
done
echo "exports: public API only ($(echo "$symbols" | grep -vc '^_Z') C symbols)"
