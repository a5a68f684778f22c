#!/bin/sh
# Developer's check: formatting, then the tests under AddressSanitizer and UBSan
# (the asan stage of the test command).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" clang-format
files=$(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
"$top/scripts/test.sh" asan
