#!/usr/bin/env bash
# Runs a command under a hostile application locale: Turkish case rules
# (dotted and dotless i) with a decimal comma and grouping by thousands.
#
#   tests/support/hostile_locale.sh <locale dir> <command...>
#
# The locale is made once with localedef from the tr_TR sources of Debian's
# "locales" package into <locale dir>, which LOCPATH names, so that nothing
# system-wide is needed. The command runs with LC_ALL naming it and with
# KELDOR_TEST_LOCALE=1, which makes every test program of the kit
# (tests/support/ApplicationLocale.cpp) and the Python tests
# (tests/support/application_locale.py) set the environment's locale the way
# an application does: std::locale::global(std::locale("")),
# setlocale(LC_ALL, "") and locale.setlocale(locale.LC_ALL, "").
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: tests/support/hostile_locale.sh <locale dir> <command...>" >&2
  exit 2
fi
# Absolute: the tests run in directories of their own.
dir=$(mkdir -p "$1" && cd "$1" && pwd); shift
name=tr_TR.UTF-8

# Every category of tr_TR, the numeric one spelled out: what the tests rely
# on stays whatever a release of the sources says.
definition='comment_char %
escape_char /
LC_NUMERIC
decimal_point ","
thousands_sep "."
grouping 3;3
END LC_NUMERIC'
for category in CTYPE COLLATE MONETARY TIME MESSAGES PAPER NAME ADDRESS TELEPHONE MEASUREMENT IDENTIFICATION; do
  definition+="
LC_$category
copy \"tr_TR\"
END LC_$category"
done

if [ ! -f "$dir/$name/LC_NUMERIC" ] || [ "$(cat "$dir/$name.definition" 2>/dev/null)" != "$definition" ]; then
  scratch=$(mktemp -d "$dir/scratch-XXXXXX")
  printf '%s\n' "$definition" >"$scratch/definition"
  if ! localedef -i "$scratch/definition" -f UTF-8 "$scratch/$name" >"$scratch/log" 2>&1; then
    cat "$scratch/log" >&2
    echo "hostile_locale.sh: localedef could not make $name (package locales installed?)" >&2
    rm -rf "$scratch"
    exit 1
  fi
  rm -rf "${dir:?}/$name"
  mv "$scratch/$name" "$dir/$name"
  mv "$scratch/definition" "$dir/$name.definition"
  rm -rf "$scratch"
fi

# Through env: the shell itself would try the locale before it sees LOCPATH.
exec env LOCPATH="$dir" LC_ALL="$name" KELDOR_TEST_LOCALE=1 "$@"
