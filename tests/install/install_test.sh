#!/usr/bin/env bash
# Installs the build into a fresh prefix and flies the C demo through the
# installed copy only: built once with pkg-config's flags and once through
# find_package(aviqor), run with an environment that names no build path.
set -euo pipefail
build=$1 source=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name aviqor.pc)") pkg-config --variable=libdir aviqor)
for f in "$libdir/libaviqor.so" "$libdir/aviqor-server" "$libdir/aviqor-fonts" "$libdir/aviqor-presets/quad" \
    "$prefix/include/aviqor.h" "$libdir/cmake/aviqor/aviqorConfig.cmake"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done

# Nothing from the build or the caller's environment may help it along.
fly() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    "$@"
}

# The README's lines: from the build tree, and with pkg-config's flags.
(cd "$source" && "$cc" -std=c99 -Iinclude tools/aviqor-demo.c -o "$work/demo-tree" -ldl -lm)
fly "$work/demo-tree" "$build/bin/libaviqor.so" "$work/data-tree" 20 | tail -n 1
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c99 "$source/tools/aviqor-demo.c" $(pkg-config --cflags --libs aviqor) -o "$work/demo-pc" -ldl -lm
fly "$work/demo-pc" "$libdir/libaviqor.so" "$work/data-pc" 20 | tail -n 1

mkdir -p "$work/consumer"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DDEMO_SOURCE="$source/tools/aviqor-demo.c" >/dev/null
cmake --build "$work/consumer" >/dev/null
fly "$work/consumer/aviqor-demo" "$(cat "$work/consumer/library-path.txt")" "$work/data-cmake" 20 | tail -n 1

# The installed host finds the library from its own folder: usage and exit 2.
rc=0
fly "$prefix/bin/bngavq_host" --port >/dev/null || rc=$?
[ "$rc" = 2 ] || { echo "the installed bngavq_host does not start (exit $rc)"; exit 1; }
