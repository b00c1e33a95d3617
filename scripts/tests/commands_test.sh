#!/usr/bin/env bash
# The README's commands (./run, ./test) and the scripts behind them, run on a copy of the
# scripts with cmake, ctest and the package database stood in for: what they are checked for is
# what they hand those programs, and what they say, not the build itself.
set -uo pipefail

source_root="$(cd "$(dirname "$0")/../.." && pwd -P)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0 passed=0

check() { # NAME CONDITION-STATUS DETAIL
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
    echo "$3" | sed 's/^/    /'
  fi
}

# A checkout holding only the commands.
checkout="$work/checkout"
mkdir -p "$checkout/scripts"
cp "$source_root/run" "$source_root/test" "$checkout/"
cp "$source_root/scripts/build" "$source_root/scripts/install-deps" "$checkout/scripts/"

# cmake and ctest write down where they were asked to work; a build compiles one file the way
# the build's compiler launcher does, so the environment the script leaves reaches a real
# compiler cache.
fake="$work/bin"
mkdir -p "$fake"
cat >"$fake/cmake" <<'SH'
#!/usr/bin/env bash
echo "cmake $* (in $PWD)" >>"$FAKE_LOG"
[ "$1" = "-S" ] && mkdir -p "$4"
if [ "$1" = "--build" ] && [ -n "${FAKE_COMPILE:-}" ]; then
  exec ccache cc -c "$FAKE_COMPILE" -o "$FAKE_COMPILE.o"
fi
SH
cat >"$fake/ctest" <<'SH'
#!/usr/bin/env bash
echo "ctest $* (in $PWD)" >>"$FAKE_LOG"
SH
cat >"$fake/dpkg-query" <<'SH'
#!/usr/bin/env bash
for p in ${FAKE_MISSING:-}; do [ "${!#}" = "$p" ] && { echo "unknown ok not-installed"; exit 0; }; done
echo "install ok installed"
SH
# Found without a PATH to look in, as install-deps is run with nearly none.
sed -i "1s|.*|#!$BASH|" "$fake"/*
chmod +x "$fake"/*
export FAKE_LOG="$work/log" PATH="$fake:$PATH"
unset WOVANU_BUILD_DIR CMAKE_CXX_COMPILER_LAUNCHER FAKE_COMPILE FAKE_MISSING

# Reached through a symbolic link, the checkout is still the one folder: a logical path there
# made a second build folder, and a second build from scratch.
ln -s "$checkout" "$work/link"
for command in run test scripts/build; do
  rm -f "$FAKE_LOG"
  output="$("$work/link/$command" 2>&1)"
  status=$?
  log="$(cat "$FAKE_LOG" 2>/dev/null)"
  ! grep -q "$work/link" <<<"$log" && grep -q -- "-S $checkout -B $checkout/build" <<<"$log"
  check "$command through a symbolic link works in the checkout's own folder" \
    $(( $? || status )) "$output"$'\n'"$log"
done

# Without root and without sudo, the missing packages are named, with the command root runs.
nosudo="$work/nosudo"
mkdir -p "$nosudo"
for tool in grep dpkg-query; do ln -s "$(PATH="$fake:$PATH" command -v $tool)" "$nosudo/$tool"; done
printf '#!/bin/sh\necho 1000\n' >"$nosudo/id" && chmod +x "$nosudo/id"
output="$(PATH="$nosudo" FAKE_MISSING="ffmpeg gdb" "$BASH" "$checkout/scripts/install-deps" 2>&1)"
status=$?
[ $status -eq 1 ] && grep -q "apt-get install ffmpeg gdb" <<<"$output" &&
  grep -qi "as root" <<<"$output" && ! grep -q "not found" <<<"$output"
check "install-deps without root or sudo names what is missing (exit $status)" $? "$output"

# A compiler cache that cannot be written to steps aside instead of failing the build; one that
# can is used.
if command -v ccache >/dev/null; then
  echo 'int main(void) { return 0; }' >"$work/one.c"
  touch "$work/a-file"
  while read -r name cache_dir expect_cache; do
    rm -rf "$work/cache"
    output="$(CCACHE_DIR="$cache_dir" FAKE_COMPILE="$work/one.c" "$checkout/scripts/build" 2>&1)"
    status=$?
    said=1; grep -q "without ccache" <<<"$output" && said=0
    if [ "$expect_cache" = yes ]; then
      [ $status -eq 0 ] && [ $said -ne 0 ] && [ -d "$cache_dir" ]
    else
      [ $status -eq 0 ] && [ $said -eq 0 ] && grep -q "$cache_dir" <<<"$output"
    fi
    check "scripts/build with $name" $? "exit $status"$'\n'"$output"
  done <<CASES
a-writable-cache            $work/cache                    yes
a-cache-under-a-file        $work/a-file/cache             no
CASES
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
