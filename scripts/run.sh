#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Without a sensor on the line,
# pass --simulate (the README's command does) to talk to the built-in virtual sensor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target DRAV-Vovov drav-sim
exec ./build/DRAV-Vovov "$@"
