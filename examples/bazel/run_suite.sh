#!/bin/sh
# Runs the auto_pick_integration suite as this Bazel test; the suite reads Bazel's shard and
# result-file settings itself.
suite=${AUTO_PICK_SUITE:-auto_pick_integration}
exec "$suite" --test-threads=1
