#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Run from the project root after `make host sample`:  python3 fuzz/make_seeds.py
Images are built by the image tool (build/host/zqimage) around a minimal PE32+ loader that
carries only the info block; ELF seeds come from the sample payloads (build/sample) and from
Debian's arm64 libraries, reduced to their headers and the first bytes of each segment where
the whole file would be large. The seeds are committed; the fuzzers add their own entries.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
TOOL = os.environ.get("ZQIMAGE", os.path.join(ROOT, "build", "host", "zqimage"))
SAMPLE = os.path.join(ROOT, "build", "sample")
DEBIAN = "/usr/aarch64-linux-gnu/lib"


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# --- images -----------------------------------------------------------------------------------

def tiny_loader():
    """A PE32+ file of 0x400 bytes: headers, one data section holding the info block's magic."""
    f = bytearray(0x400)
    f[0:2] = b"MZ"
    struct.pack_into("<I", f, 0x3C, 0x40)
    f[0x40:0x44] = b"PE\0\0"
    coff = 0x44
    struct.pack_into("<HHIIIHH", f, coff, 0xAA64, 1, 0, 0, 0, 240, 0x22)
    opt = coff + 20
    struct.pack_into("<H", f, opt, 0x20B)
    struct.pack_into("<I", f, opt + 8, 0x200)         # SizeOfInitializedData
    struct.pack_into("<I", f, opt + 16, 0x200)        # AddressOfEntryPoint
    struct.pack_into("<II", f, opt + 32, 0x200, 0x200)  # SectionAlignment, FileAlignment
    struct.pack_into("<II", f, opt + 56, 0x400, 0x200)  # SizeOfImage, SizeOfHeaders
    struct.pack_into("<H", f, opt + 68, 10)           # EFI application
    struct.pack_into("<I", f, opt + 108, 16)          # NumberOfRvaAndSizes
    sec = opt + 240
    f[sec:sec + 8] = b".data\0\0\0"
    struct.pack_into("<IIII", f, sec + 8, 0x200, 0x200, 0x200, 0x200)
    struct.pack_into("<I", f, sec + 36, 0xC0000040)
    f[0x200:0x220] = b"<< Vesk Bootstrap Image Info >>\0"
    return bytes(f)


def build_image(manifest, files):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "loader.efi"), "wb") as f:
            f.write(tiny_loader())
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        with open(os.path.join(d, "manifest"), "w") as f:
            f.write(manifest)
        out = os.path.join(d, "image.efi")
        subprocess.run([TOOL, "build", "--loader", os.path.join(d, "loader.efi"), "-o", out,
                        os.path.join(d, "manifest")], check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def images():
    small = {"k.elf": b"\x7fELF" + bytes(60), "m.elf": b"pager" * 9, "r.elf": b"root",
             "d.bin": b"\x00\x01\x02"}
    seeds = {
        "three-with-attrs": (
            "cmdline bootstrap -modaddr 0x01100000\n"
            "kernel k.elf -wait -utest_opts=abc\n"
            "mempgr m.elf\n"
            "  attr nodes 0-1:3\n"
            "roottask r.elf arg\n"
            "  name rt\n"
            "  attr reloc y\n"
            "  attr nodes 2-5:8\n"
            "module d.bin\n", small),
        "kernel-only": ("kernel k.elf\n", {"k.elf": small["k.elf"]}),
        "no-modules": ("cmdline bootstrap -maxmem=512\nimage-attr zqi:note empty\n", {}),
        "pagers-per-node": (
            "kernel k.elf\n"
            "mempgr m.elf\n  attr nodes 1\n"
            "mempgr m.elf\n  name m2\n"
            "roottask r.elf\n  attr nodes 0:9\n"
            "roottask r.elf\n  name r2\n  attr nodes -4\n", small),
    }
    for name, (manifest, files) in seeds.items():
        img = build_image(manifest, files)
        write("fuzz_directory", name, img)
        write("fuzz_zqimage", name, img)
    # a file that is no image at all
    write("fuzz_zqimage", "not-an-image", b"MZ" + bytes(62))


# --- whole boots: a machine (4 bytes: board and EL in the first, the zynqmp RAM size's or the
# memory map's index in the second) and the sample system's image around the tiny loader, with
# the loader's own extent (0x400) behind its info block as its link layout puts it ------------

def boots():
    f = {n: open(os.path.join(SAMPLE, n), "rb").read()
         for n in ("kernel.elf", "mempgr.elf", "roottask.elf", "data-b.bin", "data-c.bin")}
    systems = {
        "sample": "cmdline bootstrap -modaddr 0x01100000\nkernel kernel.elf -utest_opts=abc\n"
                  "mempgr mempgr.elf\nroottask roottask.elf\nmodule data-b.bin\nmodule data-c.bin\n",
        "preset": "cmdline bootstrap -presetmem=0\nkernel kernel.elf\nmempgr mempgr.elf\n"
                  "roottask roottask.elf\nmodule data-c.bin\n",
    }
    machines = {"zynqmp-el1": bytes([0, 7, 0, 0]), "zynqmp-el2-1g": bytes([2, 4, 0, 0]),
                "virt-edk2-el1": bytes([1, 0, 0, 0]), "virt-uboot-el2": bytes([3, 1, 0, 0])}
    for sname, manifest in systems.items():
        img = bytearray(build_image(manifest, f))
        struct.pack_into("<Q", img, 0x200 + 96, 0x400)
        for mname, m in machines.items():
            write("fuzz_boot", sname + "-" + mname, m + bytes(img))


# --- ELF files ---------------------------------------------------------------------------------

def reduced_elf(path, cap):
    """The file's header and program headers, then up to cap bytes of each segment's file
    data (all of it when cap is None); section headers dropped."""
    with open(path, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    out = bytearray(data[:64])
    struct.pack_into("<Q", out, 32, 64)       # e_phoff
    struct.pack_into("<Q", out, 40, 0)        # e_shoff
    struct.pack_into("<HHH", out, 58, 0, 0, 0)  # e_shentsize, e_shnum, e_shstrndx
    phdrs = [bytearray(data[phoff + i * phentsize: phoff + i * phentsize + 56]) for i in range(phnum)]
    struct.pack_into("<H", out, 54, 56)
    table = len(out)
    out += bytes(56 * phnum)
    if cap is None:
        # keep the file layout up to the end of the last segment's data
        end = max([struct.unpack_from("<QQ", p, 8)[0] + struct.unpack_from("<Q", p, 32)[0]
                   for p in phdrs] + [table + 56 * phnum])
        out += data[len(out):end]
    else:
        for p in phdrs:
            off, = struct.unpack_from("<Q", p, 8)
            filesz, = struct.unpack_from("<Q", p, 32)
            n = min(filesz, cap)
            struct.pack_into("<Q", p, 8, len(out) if n else 0)
            struct.pack_into("<Q", p, 32, n)
            out += data[off:off + n]
    for i, p in enumerate(phdrs):
        out[table + 56 * i: table + 56 * i + 56] = p
    return bytes(out)


def elfs():
    # control byte: bits 0-1 type (0 kernel, 2 pager, 3 root task), bit 2 reloc=y,
    # bit 3 an occupied region in RAM, bits 4-7 node
    seeds = [
        ("kernel", os.path.join(SAMPLE, "kernel.elf"), None, 0x00),
        ("kernel-node1", os.path.join(SAMPLE, "kernel.elf"), None, 0x10),
        ("kernel-reloc", os.path.join(SAMPLE, "kernel-reloc.elf"), None, 0x04),
        ("mempgr", os.path.join(SAMPLE, "mempgr.elf"), None, 0x02),
        ("mempgr-pie-collision", os.path.join(SAMPLE, "mempgr-pie.elf"), None, 0x0E),
        ("roottask-pie", os.path.join(SAMPLE, "roottask-pie.elf"), 0x400, 0x07),
        ("libc", os.path.join(DEBIAN, "libc.so.6"), 0x200, 0x03),
        ("ld-linux", os.path.join(DEBIAN, "ld-linux-aarch64.so.1"), 0x200, 0x02),
        ("libm", os.path.join(DEBIAN, "libm.so.6"), 0x100, 0x0B),
    ]
    for name, path, cap, control in seeds:
        write("fuzz_elf", name, bytes([control]) + reduced_elf(path, cap))
    write("fuzz_elf", "mz", bytes([0]) + b"MZ" + bytes(62))


# --- command lines ------------------------------------------------------------------------------

def lines():
    for i, s in enumerate([
            b"bootstrap -modaddr 0x01100000",
            b"bootstrap -mem=256M@0x80000000 -mem=256M@0x90000000 -maxmem=512",
            b"bootstrap -wait -noserial -presetmem=0x1AA -modaddr=0x2000000",
            b"x-wait -mem=0x1000 -mem=0@0x1000 -mem=4K@1G -mem=2M@0x100000 -mem=1G@0xfffffffffff00000",
            b"-noserial\t-maxmem=\v-modaddr 0xffffffffffffffff"]):
        write("fuzz_options", "line%d" % i, s)
    kip = b"Ostrel 1.0\0abiver:3\0utest_opts=XXXXXXXX\0feature\0utest_opts=\0\0"
    for i, (line, offset, strings) in enumerate([
            (b"ostrel -wait -esc -kmemsize=0x4000 -tbuf_entries=-1 -xdb_cmd=go -utest_opts=abc", 0x30, kip),
            (b"ostrel -serial_esc -kmemsizeX=5 -out_buf 4096 -comport 1 -utest_opts=0123456789ab", 0x30, kip),
            (b"ostrel -xdb_cmd= -noxdb -nohlt -apic -loadcnt -watchdog -irq0 -nosfn -xdb_never_stop", 0x2, kip),
            (b" -noserial -noscreen -utest_opts=x", 0, b"")]):
        write("fuzz_kernel_cmdline", "cmdline%d" % i, line + b"\0" + bytes([offset]) + strings)


# --- region-list operations --------------------------------------------------------------------

def regions():
    def reg(begin_units, length_byte, attrs):
        return struct.pack("<HBB", begin_units, length_byte, attrs)
    a, b, mod = 0, 1, 2            # names
    kern, root = 1 << 2, 4 << 2    # types in bits 2-4
    seeds = {
        # 4 slots, no limits: ascending inserts, an overlap allowed, merge, cut, dump, search
        "basic": bytes([3, 0])
        + bytes([0]) + reg(0x10, 0x0F, a | kern)
        + bytes([0]) + reg(0x30, 0x0F, a | kern)
        + bytes([0]) + reg(0x20, 0x0F, a | kern)
        + bytes([1]) + reg(0x18, 0x0F, b | root)
        + bytes([7]) + bytes([8]) + reg(0x12, 0x02, 0)
        + bytes([9]) + bytes([10]) + reg(0x0, 0x7F, 0) + bytes([0x20, 12])
        + bytes([4]) + reg(0x31, 0x00, 0) + bytes([5]) + reg(0x10, 0x01, 0),
        # a size limit and an address limit, regions dropped and shortened
        "limits": bytes([7, 3, 0x40]) + struct.pack("<H", 0x40)
        + bytes([0]) + reg(0x0, 0x3F, a) + bytes([0]) + reg(0x3C, 0x3F, a)
        + bytes([0]) + reg(0x50, 0x10, a) + bytes([0]) + reg(0, 0, 0),
        # a full list of one slot: merging makes room, then overflow
        "overflow": bytes([0, 0])
        + bytes([2]) + reg(0x10, 0x0F, mod | root) + bytes([2]) + reg(0x20, 0x0F, mod | root)
        + bytes([2]) + reg(0x40, 0x0F, mod | root),
        # the top of the address space
        "top": bytes([5, 0]) + bytes([0]) + reg(0x8001, 0xFF, a) + bytes([10]) + reg(0x8010, 0x7F, 0)
        + bytes([0xFF, 0]) + bytes([8]) + reg(0x8001, 0x00, 0),
    }
    for name, data in seeds.items():
        write("fuzz_regions", name, data)


def main():
    if not os.path.exists(TOOL):
        sys.exit("make_seeds: build/host/zqimage is missing (make host)")
    if not os.path.exists(os.path.join(SAMPLE, "kernel.elf")):
        sys.exit("make_seeds: build/sample is missing (make sample)")
    if "--boot" in sys.argv:
        boots()
        return
    images()
    boots()
    elfs()
    lines()
    regions()


if __name__ == "__main__":
    main()
