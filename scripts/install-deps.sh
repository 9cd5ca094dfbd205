#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; packages that
# are already installed are skipped, and nothing is fetched when all are.
set -euo pipefail

packages=(
  g++ cmake ninja-build binutils lld pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-dev python3-cryptography
  libnss-wrapper
  strace gdb
  libssl-dev openssl
  krb5-kdc krb5-admin-server krb5-user python3-gssapi libkrb5-dev
  libintelrdfpmath-dev
  unicode-data
  tzdata
  locales
  libdigest-jhash-perl
  clang-15 libfuzzer-15-dev llvm-15
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
