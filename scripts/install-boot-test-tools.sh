#!/bin/sh
# Installs the tools the boot record tests use: nasm assembles the boot code,
# fdisk/dosfstools/mtools make and check the disk images the tests compare
# against, and qemu-system-x86 (with SeaBIOS) boots the images. Tests that find
# a tool missing skip themselves, so this is for CI and for full local runs.
set -eu

packages="nasm fdisk dosfstools mtools qemu-system-x86"

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
else
  sudo="sudo"
fi

$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $packages
