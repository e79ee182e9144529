#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, only those that are missing.
# Quick when everything is there: it asks dpkg first and runs apt-get only for what is absent.
set -euo pipefail

pkgs=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nettle-dev
  clang libclang-rt-14-dev
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  gnu-efi:arm64 picolibc-aarch64-linux-gnu
  qemu-system-arm qemu-efi-aarch64 u-boot-qemu
  mtools
  gdb-multiarch tmux
  zlib1g-dev
  libfdt-dev
  nlohmann-json3-dev python3
  help2man man-db
  libssl-dev openssl sbsigntool osslsigncode
  time
  swtpm swtpm-tools tpm2-tools
  librsvg2-bin
  dpkg-dev bc bison flex swig python3-dev python3-setuptools libssl-dev libgnutls28-dev uuid-dev device-tree-compiler gcc-aarch64-linux-gnu
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${pkgs[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$st" in *"install ok installed"*) ;; *) missing+=("$p") ;; esac
done
# Debian's virt-firmware tools (virt-fw-vars: variable stores with one's own Secure Boot keys and
# boot entries) are in the main archive from Debian 13 on; on Debian 12 they come from its
# backports, which are added as a source of their own when the main archive lacks them.
backported=(python3-virt-firmware)
for p in "${backported[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$st" in *"install ok installed"*) ;; *) missing+=("$p") ;; esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600)
echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
"${apt_get[@]}" update -qq
if ! apt-cache show python3-virt-firmware >/dev/null 2>&1; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -n "$codename" ]; then
    echo "setup: adding ${codename}-backports for python3-virt-firmware"
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$codename" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zq-backports.sources >/dev/null
    "${apt_get[@]}" update -qq
  fi
fi
# backports are pinned below the main archive: only the packages asked for by name come from there
DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
