#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` in the build directory (the package and CPack's staging
# written to a scratch directory), its control fields and contents, and the command run from the
# package unpacked with `dpkg-deb -x`: --version, a file operand, a pipeline, and the CMake package
# it carries used by the consumer project.
source "$(dirname "$0")/common.sh"

command -v dpkg-deb >/dev/null ||
  skip "dpkg-deb is not installed: the Debian package was neither built nor unpacked"

out=$scratch/package
set +e
(cd "$TAGLOOM_BUILD_DIR" && "$TAGLOOM_CPACK" -G DEB -C "$TAGLOOM_CONFIG" -B "$out") \
  >"$scratch/cpack.log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
  cat "$scratch/cpack.log" >&2
  fatal "cpack -G DEB ended with status $status"
fi
shopt -s nullglob
debs=("$out"/*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fatal "cpack made ${#debs[@]} .deb files, wanted one"
deb=${debs[0]}
pass "cpack -G DEB made $(basename "$deb")"
case "$(basename "$deb")" in
  tagloom_0.9c_*.deb) pass "the file name carries the name and the version" ;;
  *) fail "the file name $(basename "$deb") is not tagloom_0.9c_<arch>.deb" ;;
esac

# field NAME: the control field NAME of the package.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tagloom ] && pass "Package: tagloom" || fail "Package is '$(field Package)'"
[ "$(field Version)" = 0.9c ] && pass "Version: 0.9c" || fail "Version is '$(field Version)'"
[ "$(field Maintainer)" = "tagloom developers" ] && pass "Maintainer: tagloom developers" ||
  fail "Maintainer is '$(field Maintainer)'"
summary=$(field Description)
summary=${summary%%$'\n'*}
if [ -n "$summary" ] && grep -qi 'HTML' <<<"$summary" && grep -qi 'LaTeX' <<<"$summary"; then
  pass "Description: $summary"
else
  fail "the description's summary line '$summary' does not say what the program does"
fi
[ -n "$(field Architecture)" ] && pass "Architecture: $(field Architecture)" || fail "no Architecture"

# The contents, as listed by the package itself.
dpkg-deb -c "$deb" >"$scratch/listing" || fatal "dpkg-deb -c cannot list the package"
awk '{print $NF}' "$scratch/listing" | sed 's|^\./||' >"$scratch/contents"
for path in usr/bin/tagloom usr/share/man/man1/tagloom.1 usr/include/tagloom/tagloom.hpp \
  "usr/$TAGLOOM_LIBDIR/libtagloom.a" "usr/$TAGLOOM_CMAKEDIR/tagloomConfig.cmake"; do
  if grep -qx -- "$path" "$scratch/contents"; then
    pass "the package holds $path"
  else
    fail "the package does not hold $path"
  fi
done
mode=$(awk '$NF == "./usr/bin/tagloom" {print $1}' "$scratch/listing")
if [ "$mode" = -rwxr-xr-x ]; then
  pass "usr/bin/tagloom is an executable file (-rwxr-xr-x) in the package"
else
  fail "usr/bin/tagloom has the mode '$mode' in the package, wanted -rwxr-xr-x"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root" || fatal "dpkg-deb -x failed"
pass "dpkg-deb -x unpacked the package"
same_bytes "the packaged manual page is man/tagloom.1" \
  "$root/usr/share/man/man1/tagloom.1" "$TAGLOOM_SOURCE_DIR/man/tagloom.1"

tagloom=$root/usr/bin/tagloom
capture version "$tagloom" --version
printf 'tagloom 0.9c\n' >"$scratch/version.expected"
expect_status "packaged tagloom --version" 0
same_bytes "packaged tagloom --version writes \"tagloom 0.9c\\n\"" \
  "$scratch/version.out" "$scratch/version.expected"
expect_empty "its standard error" "$scratch/version.err"

# A file operand: doc.htm becomes doc.tex beside it.
work=$scratch/work
mkdir "$work"
write_sample_document "$work/doc.htm"
write_sample_latex "$scratch/sample.expected"
capture convert env -C "$work" "$tagloom" -n doc.htm
expect_status "packaged tagloom -n doc.htm" 0
expect_empty "its standard output" "$scratch/convert.out"
expect_empty "its standard error" "$scratch/convert.err"
if [ -f "$work/doc.tex" ]; then
  same_bytes "doc.tex" "$work/doc.tex" "$scratch/sample.expected"
else
  fail "packaged tagloom -n doc.htm wrote no doc.tex"
fi

# A pipeline with a title and an author.
capture pipe "$tagloom" -t 'A&B' -a 'X_Y' - <<<'<p>5% of x_1'
expect_status "packaged tagloom -t -a -" 0
if grep -qxF '\title{A\&B}' "$scratch/pipe.out" && grep -qxF '\author{X\_Y}' "$scratch/pipe.out" &&
  grep -qxF '\maketitle' "$scratch/pipe.out" && grep -qF '5\% of x\_1' "$scratch/pipe.out" &&
  tail -c 16 "$scratch/pipe.out" | cmp -s - <(printf '\\end{document}\n\n'); then
  pass "the pipeline's document has the title block, the escaped text and the trailer"
else
  fail "the pipeline's document is not as expected:"
  cat "$scratch/pipe.out" >&2
fi

# The CMake package in the unpacked tree works for a consumer.
build_consumer consumer "$root/usr"
if [ "$status" -eq 0 ]; then
  pass "the consumer builds against the unpacked package"
  capture run "$scratch/consumer/consumer" "$scratch/sample.expected"
  expect_status "the consumer's checks against the unpacked package" 0
  grep -qx 'consumer: all checks passed' "$scratch/run.out" &&
    pass "the consumer ran every check" || { fail "the consumer's checks:"; cat "$scratch/run.out" >&2; }
else
  cat "$scratch/consumer.log" >&2
  fail "the consumer does not build against the unpacked package"
fi

finish
