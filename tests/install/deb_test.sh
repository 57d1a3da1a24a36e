#!/usr/bin/env bash
# Builds the .deb from the install rules and checks where its files land.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
deb=$(ls "$work"/aviqor_*.deb)
contents=$(dpkg-deb --contents "$deb" | sed 's/ -> .*//' | awk '{print $NF}')
for f in ./usr/lib/libaviqor.so.1 ./usr/lib/aviqor-server ./usr/lib/aviqor-fonts/ ./usr/lib/aviqor-presets/quad/ \
    ./usr/include/aviqor.h ./usr/lib/pkgconfig/aviqor.pc ./usr/lib/cmake/aviqor/aviqorConfig.cmake; do
  grep -qxF -- "$f" <<<"$contents" || { echo "missing from the package: $f"; echo "$contents"; exit 1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for p in libc6 libwebsockets libsdl2; do
  grep -q "$p" <<<"$depends" || { echo "the package does not depend on $p"; exit 1; }
done
