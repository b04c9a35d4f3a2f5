#!/bin/sh
# Installs the Debian packages whose files make the clean corpus of the
# engine tests (tests/engine/clean_corpus_test.cpp): real-mode code that must
# never be reported as a virus. The tests read the files at their Debian
# paths and skip any that is missing.
#
#   seabios          BIOS and VGA BIOS ROMs            /usr/share/seabios/
#   ipxe-qemu        PXE and EFI network option ROMs   /usr/lib/ipxe/qemu/
#   syslinux-common  master boot records               /usr/lib/syslinux/mbr/
#   mbr              install-mbr (writes an MBR into a test image)
#   grub-pc-bin      boot.img, diskboot.img, ...       /usr/lib/grub/i386-pc/
#   dosfstools       mkfs.fat (writes FAT12/16/32 boot sectors into test images)
#
# Run as root (or through sudo). Safe to run again.
set -eu

packages="seabios ipxe-qemu syslinux-common mbr grub-pc-bin dosfstools"

if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# grub-pc-bin only ships the images; --no-install-recommends keeps it from
# pulling in a boot loader setup.
apt-get install -y -qq --no-install-recommends $packages
