#!/usr/bin/env bash
# Installs the Debian packages the project needs, in two layers:
#   scripts/install-deps.sh           what building and running the programs need
#   scripts/install-deps.sh --tests   that, and what the tests, fuzzing and
#                                     benchmarks need (CI uses this one)
# Further arguments are passed on to apt-get install as extra packages.
set -euo pipefail
tests=0
extra=()
for arg in "$@"; do
  if [ "$arg" = "--tests" ]; then tests=1; else extra+=("$arg"); fi
done
# Building: the compiler and build tools, NASM for the boot code the programs
# write, ncurses for the full-screen repair program's terminal.
packages=(
  cmake ninja-build g++ pkg-config
  nasm libncurses-dev
  libarchive-dev                   # ZIP and LZH archives in the walk
  parallel                         # scripts/scan-collection.sh: shards side by side
  # Emulator disk images read as disks: VHD, QCOW/QCOW2, VMDK (loaded when met).
  libvhdi-dev libqcow-dev libvmdk-dev libbfio-dev  # (their headers include libbfio.h)
)
if [ "$tests" = 1 ]; then
  packages+=(
    make
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev            # fuzz targets (libFuzzer)
    clang-format clang-tidy python3  # the format and clang-tidy checks
    util-linux                       # setpriv: tests that need an unprivileged user
    # Clean real-mode code the scanner must never report (see tests/corpus/).
    seabios ipxe-qemu syslinux-common mbr grub-pc-bin dosfstools
    # Disk images made and checked by real tools, booted in QEMU.
    fdisk parted mtools qemu-system-x86
    qemu-utils                       # qemu-img: container images, read or refused
    libdsk-utils                     # dsktrans: ImageDisk diskettes from raw ones
    tmux                             # the programs on a real terminal
    man-db                           # the manual pages rendered as man shows them
    zip jlha-utils                   # the tests' archives
    p7zip-full gcab xorriso arj      # ... 7z, CAB, CD images, ARJ
    # Benchmarks (-DQMX_BUILD_BENCH=ON): the false-positive corpus packs data
    # with zlib; whole-program timings use hyperfine.
    zlib1g-dev hyperfine
    clamav                           # the benchmarks compare with clamscan
    yara libyara-dev                 # ... and with yara (program and library)
  )
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" ${extra[@]+"${extra[@]}"}
