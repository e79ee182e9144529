#!/usr/bin/env bash
# Builds the board firmware of a ZCU102 for QEMU's xlnx-zcu102 model: Debian's own U-Boot source
# package (`apt-get source u-boot`, Debian's patches applied) with the stock
# xilinx_zynqmp_virt_defconfig, and a copy of its device tree edited for QEMU.
#
#   tools/build-uboot.sh [OUT]      (OUT defaults to build/uboot)
#
# Leaves OUT/u-boot.elf and OUT/zcu102-qemu.dtb; does nothing when both are there. The source
# goes to OUT/src, the build to OUT/build. The first run adds a deb-src entry for the Debian
# archive that apt already uses (through sudo when not root); the build tools come from
# tools/setup.sh. JOBS=n sets make -j (default: nproc).
#
# The device-tree edits stand in for the platform management unit's firmware, which QEMU does
# not model (it answers that firmware's SMC calls with -1); a real board needs none of them:
#  - the node /firmware/zynqmp-firmware/zynqmp-power becomes a PSCI 0.1 node ("arm,psci",
#    method "smc"): the board code stops unless a firmware device of that name probes, and the
#    real driver stops without PMU firmware;
#  - the UART (serial@ff000000) and the SD controller (mmc@ff170000) get a fixed 100 MHz clock:
#    the clock driver would read the clock registers through the PMU firmware;
#  - quieter log: the I2C, USB and SPI controllers are disabled, and four devices lose their
#    power domains (no "Cannot load PMUFW configuration object" or "mio read fail" lines).
# The blob is loaded at 0x100000, where this configuration looks for it
# (CONFIG_XILINX_OF_BOARD_DTB_ADDR).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$here/build/uboot}" && cd "${1:-$here/build/uboot}" && pwd)
jobs=${JOBS:-$(nproc)}
elf=$out/u-boot.elf dtb=$out/zcu102-qemu.dtb
[ -f "$elf" ] && [ -f "$dtb" ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
t0=$SECONDS

# --- the source: Debian's u-boot --------------------------------------------------------------
src=$(ls -d "$out"/src/u-boot-*/ 2>/dev/null | head -1 || true)
if [ -z "$src" ]; then
  if ! grep -rqs -e '^Types:.*deb-src' -e '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # the source entry of the archives that the deb entries name
    echo "build-uboot: adding a deb-src entry (/etc/apt/sources.list.d/zq-debian-src.*)"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zq-debian-src.sources >/dev/null
    else
      grep -hs '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zq-debian-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  fi
  echo "build-uboot: apt-get source u-boot"
  rm -rf "$out/src"; mkdir -p "$out/src"
  # (as root into a folder that apt's download user cannot write, apt says it downloads
  # unsandboxed: that notice is left out)
  ( cd "$out/src" && apt-get source -qq --only-source u-boot >/dev/null 2>"$out/source.log" ) \
    || { cat "$out/source.log" >&2; echo "build-uboot: apt-get source u-boot failed" >&2; exit 1; }
  grep -v 'unsandboxed' "$out/source.log" >&2 || true
  src=$(ls -d "$out"/src/u-boot-*/ | head -1)
fi

# --- the build: the stock defconfig -----------------------------------------------------------
b=$out/build
mk() { make -s -C "$src" O="$b" CROSS_COMPILE=aarch64-linux-gnu- "$@"; }
[ -f "$b/.config" ] || mk xilinx_zynqmp_virt_defconfig
echo "build-uboot: building U-Boot (xilinx_zynqmp_virt_defconfig, -j$jobs)"
if ! mk -j"$jobs" >"$out/build.log" 2>&1; then
  tail -30 "$out/build.log" >&2; echo "build-uboot: the U-Boot build failed ($out/build.log)" >&2; exit 1
fi

# --- the device tree for QEMU -----------------------------------------------------------------
tmp=$dtb.tmp
cp "$b/arch/arm/dts/zynqmp-zcu102-rev1.0.dtb" "$tmp"
fdtput -t s "$tmp" /firmware/zynqmp-firmware/zynqmp-power compatible "arm,psci"
fdtput -t s "$tmp" /firmware/zynqmp-firmware/zynqmp-power method "smc"
fdtput -c "$tmp" /qemu-clk100
fdtput -t s "$tmp" /qemu-clk100 compatible "fixed-clock"
fdtput -t u "$tmp" /qemu-clk100 "#clock-cells" 0
fdtput -t u "$tmp" /qemu-clk100 clock-frequency 100000000
fdtput -t u "$tmp" /qemu-clk100 phandle 4096          # fdtput -t u reads decimal: 0x1000
fdtput -t u "$tmp" /axi/serial@ff000000 clocks 4096 4096
fdtput -t u "$tmp" /axi/mmc@ff170000 clocks 4096 4096
for n in /axi/i2c@ff020000 /axi/i2c@ff030000 /axi/usb0@ff9d0000 /axi/spi@ff0f0000; do
  fdtput -t s "$tmp" "$n" status disabled
done
for n in /axi/serial@ff000000 /axi/mmc@ff170000 /axi/ethernet@ff0e0000 /axi/ahci@fd0c0000; do
  fdtput -d "$tmp" "$n" power-domains
done
cp "$b/tools/mkimage" "$out/mkimage"
cp "$b/u-boot.elf" "$elf.tmp"
mv "$tmp" "$dtb"; mv "$elf.tmp" "$elf"
echo "build-uboot: $elf and $dtb in $((SECONDS - t0)) s"
