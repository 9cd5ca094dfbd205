#!/bin/sh
# compile-for-diagnostics.sh <compiler> <arguments...>: the compiler launcher
# of test sources that a build only checks (KELDOR_UNIT_TESTS off). The
# compiler reads the source for its diagnostics alone (-fsyntax-only: every
# template is still instantiated, and warnings still stop the build under
# -Werror), which takes less than half the time of making the object; the
# dependency file is written as usual, and an empty object stands where the
# build expects one.
object=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && object=$argument
  previous=$argument
done
"$@" -fsyntax-only || exit
[ -z "$object" ] || : > "$object"
