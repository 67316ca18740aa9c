#!/usr/bin/env bash
# The README's GNU parallel recipe on this machine: two processes of one thread each render
# disjoint frame ranges of one sequence (PNG, OpenEXR and PFM files); the files of both together
# must be those of a single whole run, byte for byte.
#   ParallelRecipeTest.sh VELKOR SOURCE_DIR
set -euo pipefail
velkor="$1"
source_dir="$2"

# Another tool of the same name (moreutils has one) does not count.
if ! parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
  # CI runs scripts/setup, which installs it: there a missing one is a failure.
  if [ -n "${CI:-}" ]; then echo "GNU parallel is missing: scripts/setup installs it"; exit 1; fi
  echo "GNU parallel is missing (run scripts/setup): skipped"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/whole" "$work/parts"
cd "$source_dir"  # the bundled scene's configuration names its files from here

frames=7
chunk=4
common=(--headless --frames "$frames" --spp 2 --size 64x48 --threads 1)
outputs() { echo --output "$1/f%04d.png" --output "$1/f%04d.exr" --output "$1/f%04d.pfm"; }

# The recipe: one range per chunk, as many processes at a time as -j says.
# shellcheck disable=SC2046
seq 0 "$chunk" $((frames - 1)) | awk -v chunk="$chunk" -v frames="$frames" \
    '{ end = $1 + chunk; if (end > frames) end = frames; print $1 ":" end }' |
  parallel -j 2 --halt now,fail=1 "$velkor" "${common[@]}" --frame-range {} $(outputs "$work/parts") animation.cfg \
    >"$work/parts.log" 2>&1 || { cat "$work/parts.log"; exit 1; }

# shellcheck disable=SC2046
"$velkor" "${common[@]}" $(outputs "$work/whole") animation.cfg >"$work/whole.log" 2>&1 ||
  { cat "$work/whole.log"; exit 1; }

whole_files="$(cd "$work/whole" && ls)"
part_files="$(cd "$work/parts" && ls)"
if [ "$whole_files" != "$part_files" ]; then
  echo "the ranges wrote other files than the whole run:"
  diff <(echo "$whole_files") <(echo "$part_files") || true
  exit 1
fi
count=0
for f in $whole_files; do
  cmp "$work/whole/$f" "$work/parts/$f"
  count=$((count + 1))
done
[ "$count" -eq $((3 * frames)) ] || { echo "expected $((3 * frames)) files, found $count"; exit 1; }
echo "the two processes' $count files equal the whole run's"
