#!/bin/sh
# Developer's check: formatting, then the tests under AddressSanitizer and UBSan
# (the asan stage of the test command).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" clang-format
"$top/scripts/check_format.sh"
"$top/scripts/test.sh" asan
