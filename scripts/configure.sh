#!/usr/bin/env bash
# configure.sh <build dir> [cmake options...]: configures a Ninja build of the tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # The test programs use a precompiled header, which ccache caches only when
  # its sloppiness allows pch_defines and time_macros; the settings of the
  # user's ccache configuration are kept and these two added.
  sloppiness=$(ccache -k sloppiness 2>/dev/null | tr -d ' ' || true)
  for needed in pch_defines time_macros; do
    case ",$sloppiness," in
      *",$needed,"*) ;;
      *) sloppiness=${sloppiness:+$sloppiness,}$needed ;;
    esac
  done
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache
            "-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=$sloppiness;ccache")
fi
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  "${launcher[@]}" "$@" >/dev/null
