#!/bin/sh
# run.sh BUILD_DIR [--smoke]: prints the service manager's throughput with 1, 8 and 64
# client processes, each against a bare socket relay of the same frames (paired runs,
# median, minimum and maximum). --smoke: tiny counts and one run, no timing judged.
set -eu
build=$1
shift
exec "$build/platform/servicemanager/bench/binder_throughput_bench" "$@"
