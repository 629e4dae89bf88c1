#!/bin/sh
# Writes fuzz seeds into DIR from the sample maker's sets a and b and the
# set whose pictures share bytes.
# Usage: MAKE_SAMPLES=... SEEDS=... make_seeds.sh DIR
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
for set in a b sharing; do
  "$MAKE_SAMPLES" --set "$set" "$dir/samples-$set" >/dev/null
  "$SEEDS" "$dir/samples-$set" "$dir" "$set"
done
# The repack target reads the convert target's inputs (an entry of every
# layout, each the game of one archive) and derives its edit from their
# last bytes.
mkdir -p "$dir/repack"
cp "$dir/convert/"* "$dir/repack/" 2>/dev/null || true
