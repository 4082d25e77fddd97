#!/usr/bin/env bash
# The manual page as installed: the runtime component installs the command and the page, and
# `man` renders the page, given as a file and looked up by name under the prefix, without a
# message.
source "$(dirname "$0")/common.sh"

prefix=$scratch/prefix
capture install "$TAGLOOM_CMAKE" --install "$TAGLOOM_BUILD_DIR" --prefix "$prefix" \
  --config "$TAGLOOM_CONFIG" --component runtime
if [ "$status" -ne 0 ]; then
  cat "$scratch/install.out" "$scratch/install.err" >&2
  fatal "cmake --install --component runtime ended with status $status"
fi
printf '%s\n' "$TAGLOOM_BINDIR/tagloom" "$TAGLOOM_MANDIR/man1/tagloom.1" | LC_ALL=C sort \
  >"$scratch/layout.expected"
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$scratch/layout.got"
same_bytes "the runtime component is the command and its manual page" \
  "$scratch/layout.got" "$scratch/layout.expected"

page=$prefix/$TAGLOOM_MANDIR/man1/tagloom.1
[ -f "$page" ] || fatal "no manual page at $TAGLOOM_MANDIR/man1/tagloom.1"

if ! command -v man >/dev/null; then
  [ "$failures" -eq 0 ] || finish
  skip "man is not installed (apt-get install man-db groff-base): the page was not rendered"
fi

export LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat
unset MANOPT MAN_KEEP_FORMATTING

# rendered WHAT FILE: the rendering in FILE is the tagloom page.
rendered() {
  local what=$1 text=$2 section
  if [ "$(head -n 1 "$text" | awk '{print $1}')" = "TAGLOOM(1)" ]; then
    pass "$what: the page heading"
  else
    fail "$what: the first line is not the TAGLOOM(1) heading"
    head -n 3 "$text" >&2
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
    if grep -qx "$section" "$text"; then
      pass "$what: section $section"
    else
      fail "$what: no section $section"
    fi
  done
  if grep -qF 'tagloom - convert early HTML documents to complete LaTeX documents' "$text"; then
    pass "$what: the NAME line"
  else
    fail "$what: the NAME line is missing"
  fi
  if grep -qF 'tagloom --version' "$text" && grep -qF 'tagloom --help' "$text"; then
    pass "$what: the synopsis names --help and --version"
  else
    fail "$what: the synopsis lacks --help or --version"
  fi
}

capture local man -l "$page"
expect_status "man -l on the installed page" 0
expect_empty "the standard error of man -l" "$scratch/local.err"
rendered "man -l" "$scratch/local.out"

# groff's warnings too, as the page is meant to have none.
capture warnings man --warnings -l "$page"
expect_status "man --warnings -l" 0
expect_empty "the warnings for the installed page" "$scratch/warnings.err"

# Looked up by name, the page is found where it was installed.
capture where env MANPATH="$prefix/$TAGLOOM_MANDIR" man -w tagloom
expect_status "man -w tagloom with MANPATH at the prefix" 0
if [ "$(cat "$scratch/where.out")" = "$page" ]; then
  pass "man -w finds the installed page"
else
  fail "man -w gives '$(cat "$scratch/where.out")', wanted $page"
fi
capture byname env MANPATH="$prefix/$TAGLOOM_MANDIR" man tagloom
expect_status "man tagloom with MANPATH at the prefix" 0
same_bytes "the page found by name renders as the file does" "$scratch/byname.out" "$scratch/local.out"

finish
