# Shared by the install tests (sourced): the settings the build passes in, a scratch directory
# removed on exit, checks that name what failed, and the sample document with its conversion.

set -euo pipefail

for setting in TAGLOOM_SOURCE_DIR TAGLOOM_BUILD_DIR; do
  if [ -z "${!setting:-}" ]; then
    echo "FAIL: $setting is not set; run this test through ctest" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagloom-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# Ends the test at once: what follows depends on this step.
fatal() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# capture NAME COMMAND...: runs COMMAND with its standard output in $scratch/NAME.out, its
# standard error in $scratch/NAME.err and its status in $status.
capture() {
  local name=$1
  shift
  set +e
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
  status=$?
  set -e
}

# same_bytes WHAT ACTUAL EXPECTED: the two files hold the same bytes; shows both when they differ.
same_bytes() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1"
    echo "--- expected:" >&2
    od -c "$3" 2>&1 | head -40 >&2 || true
    echo "--- got:" >&2
    od -c "$2" 2>&1 | head -40 >&2 || true
  fi
}

# expect_status WHAT WANTED: $status is WANTED.
expect_status() {
  if [ "$status" -eq "$2" ]; then pass "$1: status $2"; else fail "$1: status $status, wanted $2"; fi
}

# expect_empty WHAT FILE
expect_empty() {
  if [ ! -s "$2" ]; then
    pass "$1 is empty"
  else
    fail "$1 is not empty:"
    head -20 "$2" >&2
  fi
}

# The document of the whole-run example, and what the build's own `tagloom -n` makes of it: the
# installed program and library must give the same bytes. The case tests check those bytes.
write_sample_document() {
  cat >"$1" <<'HTML'
<title>Demo</title>
<h1>Intro &amp; more</h1>
<p>Cost: 5% of <b>x_1</b>
HTML
}
write_sample_latex() {
  write_sample_document "$scratch/sample-source.htm"
  "$TAGLOOM_BINARY" -n - <"$scratch/sample-source.htm" >"$1" ||
    fatal "the build's tagloom does not convert the sample document"
}

# build_consumer NAME PREFIX [CMAKE ARGUMENTS...]: configures and builds the consumer project in
# $scratch/NAME against the tagloom package under PREFIX, with the build's own compiler and
# generator and no package registries. Leaves the status in $status and the output in
# $scratch/NAME.log.
build_consumer() {
  local name=$1 prefix=$2
  shift 2
  set +e
  {
    "$TAGLOOM_CMAKE" -S "$TAGLOOM_SOURCE_DIR/tests/install/consumer" -B "$scratch/$name" \
      -G "$TAGLOOM_GENERATOR" -DCMAKE_MAKE_PROGRAM="$TAGLOOM_MAKE_PROGRAM" \
      -DCMAKE_CXX_COMPILER="$TAGLOOM_CXX_COMPILER" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
      "$@" &&
      "$TAGLOOM_CMAKE" --build "$scratch/$name"
  } >"$scratch/$name.log" 2>&1
  status=$?
  set -e
}
