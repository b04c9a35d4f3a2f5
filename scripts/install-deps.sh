#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev            # fuzz targets (libFuzzer)
  libncurses-dev nasm
  util-linux                       # setpriv: tests that need an unprivileged user
  # Clean real-mode code the scanner must never report (see tests/corpus/).
  seabios ipxe-qemu syslinux-common mbr grub-pc-bin dosfstools
  # Disk images made and checked by real tools, booted in QEMU.
  fdisk parted mtools qemu-system-x86
  tmux                             # the programs on a real terminal
  # Benchmarks (-DQMX_BUILD_BENCH=ON): the false-positive corpus packs data
  # with zlib; whole-program timings use hyperfine.
  zlib1g-dev hyperfine
  clamav                           # bench/diskette_stack.sh compares with clamscan
)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" "$@"
