#!/usr/bin/env bash
# The peer benchmark, end to end: installs Embree 3 (Debian libembree-dev) when it is missing,
# builds peer_bench and runs it. Opt-in only: nothing else in the repository needs Embree.
#   bench/peer/run.sh [--big | --sweep | --dense] [--build-dir DIR] [peer_bench options...]
# --big adds a generated 1M-triangle scene (made once in /tmp/velkor-peer-1m). --sweep runs the
# generated rooms of 10K, 100K, 1M and 5M triangles alone, a line each, so the ratio is read over
# the scene size. --dense runs the shared horse subdivided into 64 triangles per triangle (1.08M;
# made once in /tmp/velkor-peer-horse64). Without --scene the shared scenes (horse-gallop,
# cat-run, cornell-box, when present) and the bundled scene run.
# JOBS sets the build's parallelism (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/peer
big=0
sweep=0
dense=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --big) big=1 ;;
    --sweep) sweep=1 ;;
    --dense) dense=1 ;;
    --build-dir) build=$2; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done

if [ ! -e /usr/include/embree3/rtcore.h ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "Installing libembree-dev for the peer benchmark..."
  $sudo apt-get update
  $sudo apt-get install -y libembree-dev
fi

targets=(peer_bench)
if [ "$big" = 1 ] || [ "$sweep" = 1 ] || [ "$dense" = 1 ]; then targets+=(velkor-scenegen); fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! grep -q '/bench/peer/CMakeFiles/peer_bench.dir' "$build/CMakeFiles/TargetDirectories.txt" 2>/dev/null; then
  echo "peer_bench is not configured: CMake did not find Embree 3" >&2
  exit 1
fi
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"

has_scene=0
for a in "${args[@]+"${args[@]}"}"; do [ "$a" = --scene ] && has_scene=1; done
if [ "$big" = 1 ]; then
  gen=/tmp/velkor-peer-1m
  if [ ! -f "$gen/animation.cfg" ]; then
    echo "Generating a 1M-triangle scene in $gen..."
    "$build/velkor-scenegen" --triangles 1M --frames 4 --output "$gen" >/dev/null
  fi
  if [ "$has_scene" = 0 ]; then
    for s in horse-gallop cat-run cornell-box; do args+=(--scene "$root/../shared/scenes/$s/animation.cfg"); done
    args+=(--scene "$root/animation.cfg")
  fi
  args+=(--scene "$gen/animation.cfg")
fi
if [ "$sweep" = 1 ]; then
  for n in 10k 100k 1M 5M; do
    gen=/tmp/velkor-peer-room-$n
    if [ ! -f "$gen/animation.cfg" ]; then
      echo "Generating a room of $n triangles in $gen..."
      "$build/velkor-scenegen" --triangles "$n" --frames 4 --output "$gen" >/dev/null
    fi
    args+=(--scene "$gen/animation.cfg")
  done
fi
if [ "$dense" = 1 ]; then
  horse=$root/../shared/scenes/horse-gallop/animation.cfg
  gen=/tmp/velkor-peer-horse64
  if [ ! -f "$horse" ]; then
    echo "--dense needs $horse" >&2
    exit 1
  fi
  if [ ! -f "$gen/animation.cfg" ]; then
    echo "Subdividing the horse into $gen..."
    "$build/velkor-scenegen" --subdivide 3 --from "$horse" --frames 4 --output "$gen" >/dev/null
  fi
  args+=(--scene "$gen/animation.cfg")
fi
exec "$build/bench/peer/peer_bench" "${args[@]+"${args[@]}"}"
