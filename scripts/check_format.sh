#!/bin/sh
# check_format.sh: fails, naming each place, when a tracked C++ file is not as clang-format
# would write it.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
