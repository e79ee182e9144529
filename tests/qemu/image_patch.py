#!/usr/bin/env python3
"""Damages fields of a boot image that `zqimage build` wrote, or of an ELF file, in place.

    image_patch.py FILE WHAT[.INDEX].FIELD=VALUE ...

In an ELF file (64-bit, little-endian) WHAT is `ehdr` (the file header), `phdr.I` (the I-th
program header) or `options` (the kernel options record at the start of the segment of type
0x11). In a boot image WHAT is `info` (the loader's info block, at the start of the loader's
section .data, where its link layout puts it), `header` (the module directory header at the
info block's mod_header_offset), `record.I` (the I-th module record), `section.I` (the I-th
PE/COFF section header, -1 the last) or `pe` (the PE signature, the file header behind it and
the optional header). `at:OFFSET=HEX` writes the bytes HEX at the file offset OFFSET;
`reloc:TYPE=WHAT.FIELD` (or `=OFFSET`) makes the image's base relocations one relocation of
TYPE over that field (or image offset), in a block at file offset 0x800. FIELD is a field name
of src/boot_modules/format.h, src/startup_kernel_options.h
or the ELF format; VALUE a number (0x for hexadecimal), or `+N`/`-N` to add to the field's
value. `find:TEXT=NEW` replaces the only occurrence of TEXT in the payload (behind the loader)
by NEW of the same length. The payload's file offsets are its offsets in the loaded image (the
image tool's layout).
"""
import struct
import sys

INFO_MAGIC = b"<< Vesk Bootstrap Image Info >>\0"
FIELDS = {
    "info": {"magic": (0, 8), "post_processed": (0x24, 4), "start_addr": (0x30, 8), "loader_end": (0x38, 8),
             "payload_start": (0x40, 8), "opt_addr": (0x48, 8), "mod_header_offset": (0x50, 8)},
    "header": {"num_mods": (0x20, 4), "cmdline_ofs": (0x28, 8), "mods_ofs": (0x30, 8)},
    "ehdr": {"machine": (18, 2), "entry": (24, 8), "phentsize": (54, 2), "phnum": (56, 2)},
    "options": {"magic": (0, 4), "version": (4, 4), "node": (188, 4)},
    "phdr": {"type": (0, 4), "offset": (8, 8), "vaddr": (16, 8), "paddr": (24, 8),
             "filesz": (32, 8), "memsz": (40, 8), "align": (48, 8)},
    "section": {"virtual_size": (8, 4), "virtual_address": (12, 4), "raw_size": (16, 4),
                "raw_pointer": (20, 4)},
    "pe": {"machine": (4, 2), "characteristics": (22, 2), "entry": (24 + 16, 4),
           "image_base": (24 + 24, 8), "size_of_image": (24 + 56, 4), "size_of_headers": (24 + 60, 4),
           "subsystem": (24 + 68, 2), "reloc_rva": (24 + 112 + 40, 4), "reloc_size": (24 + 112 + 44, 4)},
    "record": {"flags": (0x20, 8), "start_ofs": (0x28, 8), "size": (0x30, 4), "size2": (0x34, 4),
               "name_ofs": (0x38, 8), "cmdline_ofs": (0x40, 8), "digest1_ofs": (0x48, 8),
               "digest2_ofs": (0x50, 8), "attr_ofs": (0x58, 8)},
}


def main():
    path, edits = sys.argv[1], sys.argv[2:]
    d = bytearray(open(path, "rb").read())
    base_of = {}
    if d[:4] == b"\x7fELF":
        base_of["ehdr"] = 0
        base_of["phdr"] = lambda i: struct.unpack_from("<Q", d, 32)[0] + 56 * i
        phnum = struct.unpack_from("<H", d, 56)[0]
        opts = [struct.unpack_from("<Q", d, base_of["phdr"](i) + 8)[0] for i in range(phnum)
                if struct.unpack_from("<I", d, base_of["phdr"](i))[0] == 0x11]
        if opts:
            base_of["options"] = opts[0]
        payload = 0
    else:
        pe = struct.unpack_from("<I", d, 0x3c)[0]
        nsec, opt_size = struct.unpack_from("<H", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
        table = pe + 24 + opt_size
        data = [struct.unpack_from("<I", d, table + 40 * i + 12)[0] for i in range(nsec)
                if d[table + 40 * i:table + 40 * i + 8].rstrip(b"\0") == b".data"]
        if len(data) != 1 or d[data[0]:data[0] + len(INFO_MAGIC)] != INFO_MAGIC:
            sys.exit("image_patch: no info block at the start of section .data in " + path)
        info = data[0]
        header = struct.unpack_from("<Q", d, info + 0x50)[0]
        mods = header + struct.unpack_from("<Q", d, header + 0x30)[0]
        payload = struct.unpack_from("<Q", d, info + 0x40)[0]
        base_of = {"info": info, "header": header, "record": lambda i: mods + 96 * i,
                   "section": lambda i: table + 40 * (i % nsec), "pe": pe}
    for e in edits:
        target, value = e.split("=", 1)
        if target.startswith("find:"):
            old, new = target[5:].encode(), value.encode()
            at = d.find(old, payload)
            if at < 0 or d.find(old, at + 1) >= 0 or len(old) != len(new):
                sys.exit("image_patch: '%s' not once in the payload, or '%s' of another length"
                         % (target[5:], value))
            d[at:at + len(new)] = new
            continue
        if target.startswith("reloc:"):
            # one base relocation of the type given, over a field (WHAT.FIELD) or an image
            # offset: a block of 12 bytes at file offset 0x800, which the directory entry names
            kind, where = int(target[6:], 0), value
            if where[0].isdigit():
                rva = int(where, 0)
            else:
                what, field = where.split(".")
                rva = base_of[what] + FIELDS[what][field][0]
            struct.pack_into("<IIHH", d, 0x800, rva & ~0xfff, 12, kind << 12 | rva & 0xfff, 0)
            pe_fields = FIELDS["pe"]
            struct.pack_into("<I", d, pe + pe_fields["reloc_rva"][0], 0x800)
            struct.pack_into("<I", d, pe + pe_fields["reloc_size"][0], 12)
            continue
        if target.startswith("at:"):
            at, new = int(target[3:], 0), bytes.fromhex(value)
            d[at:at + len(new)] = new
            continue
        parts = target.split(".")
        what, field = parts[0], parts[-1]
        base = base_of[what](int(parts[1], 0)) if len(parts) == 3 else base_of[what]
        off, width = FIELDS[what][field]
        fmt = {2: "<H", 4: "<I", 8: "<Q"}[width]
        old = struct.unpack_from(fmt, d, base + off)[0]
        new = old + int(value, 0) if value[0] in "+-" else int(value, 0)
        struct.pack_into(fmt, d, base + off, new % (1 << (8 * width)))
    open(path, "wb").write(d)


main()
