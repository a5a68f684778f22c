#!/bin/sh
# Developer's check: formatting, then the tests under AddressSanitizer and UBSan.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" clang-format
files=$(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
"$top/scripts/build.sh" build-asan -DSANITIZE=address,undefined
(cd build-asan && ctest -j "$(nproc)" --output-on-failure)
