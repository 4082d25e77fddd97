#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the layout, the installed command, and a consumer
# project that finds the package with find_package(tagloom) and links tagloom::tagloom, built
# against the prefix where it was installed and again after the prefix has been moved.
source "$(dirname "$0")/common.sh"

prefix=$scratch/prefix
capture install "$TAGLOOM_CMAKE" --install "$TAGLOOM_BUILD_DIR" --prefix "$prefix" \
  --config "$TAGLOOM_CONFIG"
if [ "$status" -ne 0 ]; then
  cat "$scratch/install.out" "$scratch/install.err" >&2
  fatal "cmake --install into a scratch prefix ended with status $status"
fi
pass "cmake --install into a scratch prefix"

# Exactly these files, nothing from src/ and nothing else.
config_lower=$(echo "$TAGLOOM_CONFIG" | tr '[:upper:]' '[:lower:]')
printf '%s\n' \
  "$TAGLOOM_BINDIR/tagloom" \
  "$TAGLOOM_INCLUDEDIR/tagloom/tagloom.hpp" \
  "$TAGLOOM_INCLUDEDIR/tagloom/version.hpp" \
  "$TAGLOOM_CMAKEDIR/tagloomConfig.cmake" \
  "$TAGLOOM_CMAKEDIR/tagloomConfigVersion.cmake" \
  "$TAGLOOM_CMAKEDIR/tagloomTargets-$config_lower.cmake" \
  "$TAGLOOM_CMAKEDIR/tagloomTargets.cmake" \
  "$TAGLOOM_LIBDIR/libtagloom.a" \
  "$TAGLOOM_MANDIR/man1/tagloom.1" | LC_ALL=C sort >"$scratch/layout.expected"
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$scratch/layout.got"
same_bytes "the installed files" "$scratch/layout.got" "$scratch/layout.expected"

[ -x "$prefix/$TAGLOOM_BINDIR/tagloom" ] && pass "the command is executable" ||
  fail "$TAGLOOM_BINDIR/tagloom is not executable"
same_bytes "the installed header is the public header" \
  "$prefix/$TAGLOOM_INCLUDEDIR/tagloom/tagloom.hpp" "$TAGLOOM_SOURCE_DIR/include/tagloom/tagloom.hpp"
same_bytes "the installed manual page is man/tagloom.1" \
  "$prefix/$TAGLOOM_MANDIR/man1/tagloom.1" "$TAGLOOM_SOURCE_DIR/man/tagloom.1"

# A static archive that defines the library's entry point.
library=$prefix/$TAGLOOM_LIBDIR/libtagloom.a
if [ "$(head -c 8 "$library" 2>/dev/null)" = '!<arch>' ]; then
  pass "libtagloom.a is an archive"
else
  fail "libtagloom.a is not an ar archive"
fi
if command -v nm >/dev/null; then
  symbols=$(nm -C --defined-only "$library" 2>/dev/null || true)
  if grep -qF ' T tagloom::convert(' <<<"$symbols"; then
    pass "libtagloom.a defines tagloom::convert"
  else
    fail "libtagloom.a does not define tagloom::convert"
  fi
else
  echo "note: nm not found, the archive's symbols were not checked"
fi

# The package files name no path of the build machine: the prefix can be moved.
for path in "$TAGLOOM_SOURCE_DIR" "$TAGLOOM_BUILD_DIR" "$prefix"; do
  if grep -rqF -- "$path" "$prefix/$TAGLOOM_CMAKEDIR"; then
    fail "the CMake package files hold the path $path"
    grep -rnF -- "$path" "$prefix/$TAGLOOM_CMAKEDIR" >&2
  else
    pass "the CMake package files do not hold $path"
  fi
done
if grep -qF 'tagloom::tagloom' "$prefix/$TAGLOOM_CMAKEDIR/tagloomTargets.cmake"; then
  pass "the exported target is tagloom::tagloom"
else
  fail "tagloomTargets.cmake does not define tagloom::tagloom"
fi

# The installed command converts.
capture version "$prefix/$TAGLOOM_BINDIR/tagloom" --version
printf 'tagloom 0.9c\n' >"$scratch/version.expected"
expect_status "installed tagloom --version" 0
same_bytes "installed tagloom --version" "$scratch/version.out" "$scratch/version.expected"
write_sample_document "$scratch/sample.htm"
write_sample_latex "$scratch/sample.expected"
capture convert "$prefix/$TAGLOOM_BINDIR/tagloom" -n - <"$scratch/sample.htm"
expect_status "installed tagloom -n -" 0
same_bytes "installed tagloom -n - converts the sample" "$scratch/convert.out" "$scratch/sample.expected"
expect_empty "its standard error" "$scratch/convert.err"

# build_commands DIR: the compile and link commands of the consumer built in DIR.
build_commands() {
  if [ -f "$1/build.ninja" ]; then
    "$TAGLOOM_MAKE_PROGRAM" -C "$1" -t commands consumer
  else
    cat "$1/CMakeFiles/consumer.dir/flags.make" "$1/CMakeFiles/consumer.dir/link.txt"
  fi
}

# consumer_works NAME PREFIX: the consumer builds against PREFIX, finds the package there, and its
# checks pass.
consumer_works() {
  local name=$1 where=$2
  build_consumer "$name" "$where"
  if [ "$status" -ne 0 ]; then
    cat "$scratch/$name.log" >&2
    fail "$name: the consumer does not configure or build against $where"
    return
  fi
  pass "$name: the consumer builds"
  local found
  found=$(sed -n 's/^tagloom_DIR:PATH=//p' "$scratch/$name/CMakeCache.txt")
  if [ "$found" = "$where/$TAGLOOM_CMAKEDIR" ]; then
    pass "$name: find_package used the package in the prefix"
  else
    fail "$name: tagloom_DIR is '$found', wanted '$where/$TAGLOOM_CMAKEDIR'"
  fi
  if grep -qF "consumer: tagloom 0.9.3 (0.9c) from $where/$TAGLOOM_CMAKEDIR" "$scratch/$name.log"; then
    pass "$name: the package reports version 0.9.3 (0.9c)"
  else
    fail "$name: the package does not report version 0.9.3 (0.9c)"
    grep 'consumer:' "$scratch/$name.log" >&2 || true
  fi
  # Compiled and linked against the prefix alone, not against the source or build tree.
  local commands
  commands=$(build_commands "$scratch/$name")
  if grep -qF -- "$where/$TAGLOOM_LIBDIR/libtagloom.a" <<<"$commands"; then
    pass "$name: linked with the installed libtagloom.a"
  else
    fail "$name: the link does not use $where/$TAGLOOM_LIBDIR/libtagloom.a"
  fi
  if grep -qF -- "$TAGLOOM_SOURCE_DIR/include" <<<"$commands" ||
    grep -qF -- "$TAGLOOM_SOURCE_DIR/src" <<<"$commands" ||
    grep -qF -- "$TAGLOOM_BUILD_DIR" <<<"$commands"; then
    fail "$name: the consumer's build refers to the source or build tree of tagloom"
  else
    pass "$name: the consumer's build refers only to the prefix"
  fi
  capture "$name.run" "$scratch/$name/consumer" "$scratch/sample.expected"
  cat "$scratch/$name.run.out"
  expect_status "$name: the consumer's checks" 0
  if grep -qx 'consumer: all checks passed' "$scratch/$name.run.out"; then
    pass "$name: the consumer ran every check"
  else
    fail "$name: the consumer did not finish its checks"
  fi
}
consumer_works consumer "$prefix"

# Versions the installation must refuse: another minor or major version, a later patch.
for wanted in 1.0 0.8 0.9.4; do
  build_consumer "refuse-$wanted" "$prefix" -DCONSUMER_TAGLOOM_VERSION=$wanted
  if [ "$status" -ne 0 ] &&
    grep -qF "compatible with requested version \"$wanted\"" "$scratch/refuse-$wanted.log" &&
    grep -qF 'tagloomConfig.cmake, version: 0.9.3' "$scratch/refuse-$wanted.log"; then
    pass "find_package(tagloom $wanted) refuses version 0.9.3"
  else
    fail "find_package(tagloom $wanted) did not refuse version 0.9.3 (status $status)"
    cat "$scratch/refuse-$wanted.log" >&2
  fi
done

# Moved elsewhere, the installation is still found and still links.
mv "$prefix" "$scratch/moved"
consumer_works moved-consumer "$scratch/moved"

finish
