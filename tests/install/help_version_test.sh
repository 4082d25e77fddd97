#!/usr/bin/env bash
# The built command's --help and --version: each is recognised only as the sole argument. Anywhere
# else "--help" and "--version" are what the option scanner makes of them: leading, they begin with
# "--" and so end the options (and are consumed); later, they are file operands.
source "$(dirname "$0")/common.sh"

tagloom=${TAGLOOM_BINARY:?TAGLOOM_BINARY is not set}
[ -x "$tagloom" ] || fatal "no built command at $tagloom"

# The usage text, with the program name for %s.
plain_usage() {
  printf 'usage:\n\t%s [opt ...] [file ...]\n\twhere opt is one of \n\t\t-n (number sections)\n\t\t-t string (set title to string)\n\t\t-a string (set author to string)\n\t\t-p (page break after title/table of contents)\n\t\t-c (table of contents)\n\t\t-h string (string appears after \\begin{document})\n\t\t-f string (string appears before \\end{document})\n\t\t-o (specify LaTeX \\documentstyle options\n\t\t-s (write to stdout)\n\tIf file is - then input is taken from stdin and written to stdout.\n' "$1"
}

# --help lists the option -u in one more line after the plain usage text.
u_line=$'\t\t-u (write every character so that LaTeX prints it)\n'

# --help alone: the usage text with the program name as started, on standard output, status 0.
capture help "$tagloom" --help
{ plain_usage "$tagloom"; printf '%s' "$u_line"; } >"$scratch/help.expected"
expect_status "tagloom --help" 0
same_bytes "tagloom --help writes the usage text to standard output" \
  "$scratch/help.out" "$scratch/help.expected"
expect_empty "the standard error of tagloom --help" "$scratch/help.err"

# The program name is argv[0] whole, directories included.
for name in conv /usr/local/bin/conv; do
  capture help_named bash -c 'exec -a "$0" "$1" --help' "$name" "$tagloom"
  { plain_usage "$name"; printf '%s' "$u_line"; } >"$scratch/help_named.expected"
  expect_status "--help started as $name" 0
  same_bytes "--help started as $name names the program $name" \
    "$scratch/help_named.out" "$scratch/help_named.expected"
done

# The same literal as the usage text written for a wrong command line.
capture no_arguments "$tagloom"
plain_usage "$tagloom" >"$scratch/no_arguments.expected"
expect_status "tagloom without arguments" 1
expect_empty "the standard output of tagloom without arguments" "$scratch/no_arguments.out"
same_bytes "tagloom without arguments writes the usage text to standard error" \
  "$scratch/no_arguments.err" "$scratch/no_arguments.expected"

# --version alone: exactly "tagloom 0.9c\n", whatever the program is called.
printf 'tagloom 0.9c\n' >"$scratch/version.expected"
capture version "$tagloom" --version
expect_status "tagloom --version" 0
same_bytes "tagloom --version writes \"tagloom 0.9c\\n\"" "$scratch/version.out" "$scratch/version.expected"
expect_empty "the standard error of tagloom --version" "$scratch/version.err"
capture version_named bash -c 'exec -a conv "$0" --version' "$tagloom"
expect_status "--version started as conv" 0
same_bytes "--version started as conv still names tagloom" \
  "$scratch/version_named.out" "$scratch/version.expected"

# A failed write is not a success.
if [ -w /dev/full ]; then
  "$tagloom" --help >/dev/full 2>/dev/null && fail "tagloom --help >/dev/full ended with status 0" ||
    pass "tagloom --help >/dev/full does not end with status 0"
  "$tagloom" --version >/dev/full 2>/dev/null && fail "tagloom --version >/dev/full ended with status 0" ||
    pass "tagloom --version >/dev/full does not end with status 0"
else
  echo "note: no /dev/full, write failures were not checked"
fi

# Not the sole argument. The runs below work in an empty directory of their own.
work=$scratch/work
mkdir "$work"
run_in_work() { capture "$1" env -C "$work" "${@:2}"; }

# run_refused NAME "MISSING..." ARGUMENTS...: the options end, and each operand of MISSING (a
# list) cannot be opened as MISSING.htm: one message each, nothing on standard output, status 4.
run_refused() {
  local name=$1 missing=$2 operand
  shift 2
  run_in_work "$name" "$tagloom" "$@"
  for operand in $missing; do
    printf "can't open file %s.htm for reading.\n" "$operand"
  done >"$scratch/$name.expected"
  expect_status "tagloom $*" 4
  expect_empty "the standard output of tagloom $*" "$scratch/$name.out"
  same_bytes "tagloom $* reports the operands $missing" "$scratch/$name.err" "$scratch/$name.expected"
}
run_refused help_x x --help x
run_refused version_x x --version x
run_refused help_version --version --help --version
run_refused version_help --help --version --help
run_refused dashes_help --help -- --help
run_refused help_dashes_help "-- --help" --help -- --help

# run_usage NAME ARGUMENTS...: the options end and no operand follows: the usage text on standard
# error, nothing on standard output, status 1.
run_usage() {
  local name=$1
  shift
  run_in_work "$name" "$tagloom" "$@"
  plain_usage "$tagloom" >"$scratch/$name.expected"
  expect_status "tagloom $*" 1
  expect_empty "the standard output of tagloom $*" "$scratch/$name.out"
  same_bytes "tagloom $* writes the usage text to standard error" \
    "$scratch/$name.err" "$scratch/$name.expected"
}
run_usage helpx --helpx
run_usage help_upper --HELP
run_usage version_value --version=1
run_usage s_help -s --help

# With the operand present, "--help x" and "--version x" convert x.htm exactly as "x" does.
write_sample_document "$work/x.htm"
run_in_work plain "$tagloom" x
expect_status "tagloom x" 0
[ -s "$work/x.tex" ] || fatal "tagloom x wrote no x.tex"
mv "$work/x.tex" "$scratch/plain.tex"
for first in --help --version; do
  run_in_work "converted$first" "$tagloom" "$first" x
  expect_status "tagloom $first x" 0
  expect_empty "the standard output of tagloom $first x" "$scratch/converted$first.out"
  expect_empty "the standard error of tagloom $first x" "$scratch/converted$first.err"
  if [ -f "$work/x.tex" ]; then
    same_bytes "tagloom $first x writes x.tex as tagloom x does" "$work/x.tex" "$scratch/plain.tex"
    rm "$work/x.tex"
  else
    fail "tagloom $first x wrote no x.tex"
  fi
done

# Later, --help is an operand: x is converted, then "--help" names a file that is not there.
run_in_work x_help "$tagloom" x --help
printf "can't open file --help.htm for reading.\n" >"$scratch/x_help.expected"
expect_status "tagloom x --help" 4
expect_empty "the standard output of tagloom x --help" "$scratch/x_help.out"
same_bytes "tagloom x --help reports the operand --help" "$scratch/x_help.err" "$scratch/x_help.expected"
if [ -f "$work/x.tex" ]; then
  same_bytes "tagloom x --help still converts x" "$work/x.tex" "$scratch/plain.tex"
else
  fail "tagloom x --help wrote no x.tex"
fi

finish
