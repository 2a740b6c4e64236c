#!/usr/bin/env bash
# wine-run --captured judges a program that was killed after it had ended by the exit
# code it left, and a program killed without leaving one as killed. Wineserver's
# kill of a finished program comes only on a busy machine, so here a `wine` that runs
# the real one and then dies by SIGKILL stands in for it.
#   wine_run_exit_test.sh WINE_RUN TEST_PROGRAM PREFIX_SETUP
set -u
wine_run=$1 test_program=$2 prefix_setup=$3

fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/wine" <<EOF
#!/usr/bin/env bash
"$(command -v wine)" "\$@"
kill -KILL \$\$
EOF
chmod +x "$fake/wine"

failures=0
# expect CODE DESCRIPTION [killed] -- PROGRAM ARGS...
expect() {
  local want=$1 what=$2 path=$PATH
  shift 2
  if [ "$1" = killed ]; then path="$fake:$PATH"; shift; fi
  shift  # --
  PATH="$path" "$wine_run" --captured "$@" >"$fake/out" 2>"$fake/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $what: exit code $got, expected $want"
    sed 's/^/  | /' "$fake/err"
    failures=$((failures + 1))
  else
    echo "ok: $what: exit code $got"
  fi
}

expect 0 "a passing test program" -- "$test_program" --gtest_filter='*'
expect 0 "a passing test program killed after it ended" killed -- "$test_program" --gtest_filter='*'
grep -q '\[  PASSED  \]' "$fake/out" || { echo "FAILED: its output was not handed on"; failures=$((failures + 1)); }
expect 2 "a program that returned 2, killed after it ended" killed -- "$prefix_setup"
expect 137 "a program that leaves no exit code, killed" killed -- cmd.exe /c exit 0

echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
