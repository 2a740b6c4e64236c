#!/usr/bin/env python3
"""Writes the zip archives the archive tests read, with a JSON file per archive
telling what it holds. Standard archives come from Python's zipfile; hostile or
unusual ones (ZIP64 fields everywhere, raw code page 437 names, lying sizes) from
the small writer below, which lays out the records byte by byte.

Usage: make_archives.py OUTPUT_DIRECTORY
"""
import io
import json
import os
import struct
import sys
import zipfile
import zlib

UNIX = 3
DOS = 0
S_IFLNK = 0o120000
S_IFREG = 0o100000
S_IFDIR = 0o040000
S_IFIFO = 0o010000


def entry(name, data=b"", method=8, flags=None, declared=None, crc=None, creator=UNIX, external=None,
          zip64=False, local_name=None):
    raw = name if isinstance(name, bytes) else name.encode("utf-8")
    if flags is None:
        flags = 0x800 if any(b >= 0x80 for b in raw) else 0
    if external is None:
        external = ((S_IFDIR | 0o755) if raw.endswith(b"/") else (S_IFREG | 0o644)) << 16
    return dict(name=raw, data=data, method=method, flags=flags, declared=declared, crc=crc, creator=creator,
                external=external, zip64=zip64, local_name=raw if local_name is None else local_name.encode("utf-8"))


def write_zip(path, entries, zip64_end=False, count=None):
    """Lays out local headers, data, the central directory and the end records.
    `zip64` entries carry every size and offset in a ZIP64 extra field; `zip64_end`
    adds the ZIP64 end record and locator, the plain end record holding markers.
    `count` is the entry count the end record declares (the true one by default);
    an entry's `local_name` is the name its local header gives."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        data = e["data"]
        if e["method"] == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            stored = c.compress(data) + c.flush()
        else:
            stored = data
        crc = zlib.crc32(data) if e["crc"] is None else e["crc"]
        size = len(data) if e["declared"] is None else e["declared"]
        offset = len(out)
        name = e["name"]
        if e["zip64"]:
            extra = struct.pack("<HHQQQ", 1, 24, size, len(stored), offset)
            fields = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra = b""
            fields = (size, len(stored), offset)
        local_name = e["local_name"]
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if e["zip64"] else 20, e["flags"], e["method"], 0, 0x21,
                           crc, fields[1], fields[0], len(local_name), len(extra))
        out += local_name + extra + stored
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (e["creator"] << 8) | 45, 45 if e["zip64"] else 20,
                               e["flags"], e["method"], 0, 0x21, crc, fields[1], fields[0], len(name), len(extra), 0,
                               0, 0, e["external"], fields[2])
        central += name + extra
    directory_offset = len(out)
    out += central
    count = len(entries) if count is None else count
    if zip64_end:
        zip64_offset = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), directory_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, zip64_offset, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), directory_offset, 0)
    with open(path, "wb") as f:
        f.write(out)


def describe(path, entries):
    """What the tests expect: each entry's name, whether it is a directory and its data."""
    with open(path + ".json", "w", encoding="utf-8") as f:
        json.dump([dict(name=n, directory=n.endswith("/"), data=d.hex()) for n, d in entries], f, ensure_ascii=False)


def sample(n, seed):
    """Deterministic, partly compressible bytes."""
    return bytes((i * seed + (i >> 7)) & 0xFF for i in range(n))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # A standard archive: deflate and stored entries, directories, a UTF-8 name, an
    # empty file; the ZIP64 local form for one entry.
    files = [("tool/", b""), ("tool/bin/", b""), ("tool/bin/tool.exe", sample(70000, 7)),
             ("tool/readme.txt", b"hello\r\n" * 300), ("tool/empty.txt", b""), ("tool/数据/说明.txt", "中文".encode()),
             ("tool/stored.bin", sample(5000, 13)), (".gitignore", b"*.o\n")]
    with zipfile.ZipFile(p("standard.zip"), "w") as z:
        for name, data in files:
            method = zipfile.ZIP_STORED if name.endswith("stored.bin") or name.endswith("/") else zipfile.ZIP_DEFLATED
            info = zipfile.ZipInfo(name, (2026, 1, 2, 3, 4, 6))
            info.compress_type = method
            info.external_attr = ((S_IFDIR | 0o755) if name.endswith("/") else (S_IFREG | 0o644)) << 16
            info.create_system = UNIX
            if name == "tool/bin/tool.exe":
                with z.open(info, "w", force_zip64=True) as w:
                    w.write(data)
            else:
                z.writestr(info, data)
    describe(p("standard.zip"), files)

    # Written to a stream that cannot seek: sizes and checksums follow each entry's
    # data in a data descriptor, the local headers hold zeros.
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f
        def writable(self):
            return True
        def write(self, b):
            return self.f.write(b)
    streamed = [("s/", b""), ("s/a.txt", b"streamed " * 500), ("s/b.bin", sample(20000, 5))]
    with open(p("streamed.zip"), "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in streamed:
            z.writestr(name, data)
    describe(p("streamed.zip"), streamed)

    # ZIP64 everywhere: extra fields for sizes and offsets, and the ZIP64 end records.
    files64 = [("a/", b""), ("a/one.bin", sample(3000, 3)), ("a/two.txt", b"two" * 1000)]
    write_zip(p("zip64.zip"), [entry(n, d, method=0 if n.endswith("/") else 8, zip64=True) for n, d in files64],
              zip64_end=True)
    describe(p("zip64.zip"), files64)

    # Names: code page 437 (no UTF-8 flag) and UTF-8; entries made on DOS with the
    # directory attribute, and on a system that carries no mode.
    cp437 = b"cp437-\x80\xe1\x9b.txt"
    write_zip(p("names.zip"), [
        entry(cp437, b"cp437", flags=0),
        entry("utf8-中文.txt", b"utf8"),
        entry("dos-dir/", creator=DOS, external=0x10),
        entry("dos-dir/file.txt", b"dos", creator=DOS, external=0x20),
        entry("dos-dir/readonly.txt", b"ro", creator=DOS, external=0x21),
        entry("ntfs.txt", b"ntfs", creator=10, external=0x20),
    ])
    describe(p("names.zip"), [(cp437.decode("cp437"), b"cp437"), ("utf8-中文.txt", b"utf8"), ("dos-dir/", b""),
                              ("dos-dir/file.txt", b"dos"), ("dos-dir/readonly.txt", b"ro"), ("ntfs.txt", b"ntfs")])

    # One archive per case of damage or hostility, named after the case; the tests
    # hold what each must give.
    ok = entry("ok.txt", b"fine")
    cases = {
        "climb-out": [ok, entry("../x", b"x")],
        "climb-out-deep": [entry("a/../../x", b"x")],
        "rooted": [entry("/x", b"x")],
        "rooted-backslash": [entry("\\x", b"x")],
        "drive": [entry("C:/x", b"x")],
        "drive-relative": [entry("C:x", b"x")],
        "unc": [entry("//server/share/x", b"x")],
        "nul-in-name": [entry(b"a\x00b", b"x")],
        "dot-dot-inside": [entry("a/../b", b"x")],
        "dot-inside": [entry("a/./b", b"x")],
        "backslash": [entry("a\\b", b"x")],
        "colon": [entry("ab:c", b"x")],
        "stream": [entry("a.txt:stream", b"x")],
        "trailing-dot": [entry("a./b", b"x")],
        "trailing-space": [entry("a /b", b"x")],
        "device-con": [entry("con.txt", b"x")],
        "device-lpt1": [entry("dir/LPT1", b"x")],
        "device-com9": [entry("com9.log", b"x")],
        "tab": [entry("a\tb", b"x")],
        "c1-control": [entry("a\u0085b", b"x")],
        "symlink": [ok, entry("link", b"target", method=0, external=(S_IFLNK | 0o777) << 16)],
        "fifo": [entry("fifo", b"", method=0, external=(S_IFIFO | 0o644) << 16)],
        "duplicate": [ok, entry("dup.txt", b"one"), entry("dup.txt", b"two")],
        "file-then-dir": [entry("a", b"file"), entry("a/b", b"x")],
        "shorter-data": [ok, entry("short.bin", b"12345", method=0, declared=10)],
        "longer-data": [ok, entry("long.bin", b"1234567890", method=0, declared=5)],
        "longer-deflate": [entry("long.txt", b"x" * 4000, declared=100)],
        "crc-mismatch": [ok, entry("bad.txt", b"abc" * 100, crc=0x12345678)],
        "crc-mismatch-stored": [entry("bad.bin", b"abc", method=0, crc=1)],
        # A failure in an entry's data comes before any later entry's failure.
        "crc-then-climb-out": [entry("big.bin", sample(3 << 20, 11), crc=1), entry("../x", b"x")],
        "short-then-duplicate": [entry("dup.txt", b"12345", method=0, declared=10), entry("dup.txt", b"x")],
        "encrypted": [ok, entry("secret.txt", b"x", flags=1)],
        "method-bzip2": [ok, entry("b.txt", b"x", method=12)],
        "huge-declared": [ok, entry("huge.bin", b"x", method=0, declared=1 << 62, zip64=True)],
        "overflow": [entry("a.bin", b"x", method=0, declared=1 << 63, zip64=True),
                     entry("b.bin", b"x", method=0, declared=1 << 63, zip64=True)],
        "accepted-names": [entry("COM0", b"1"), entry("lpt10", b"2"), entry(".gitignore", b"3"),
                           entry("目录/文件.txt", b"4"), entry("a//b", b"5"),
                           entry("deep/" + "level-of-a-deep-tree/" * 16 + "file.txt", b"6")],
    }
    for case, entries in cases.items():
        write_zip(p("case-" + case + ".zip"), entries)

    # The end record's count against the directory it describes: two records
    # declared as one, and records declared as none; and a local header that names
    # its entry otherwise than the directory (same length, and longer).
    write_zip(p("case-count-short.zip"), [ok, entry("hidden.txt", b"x")], count=1)
    write_zip(p("case-count-zero.zip"), [ok], count=0)
    write_zip(p("case-local-name.zip"), [ok, entry("safe.txt", b"x", local_name="../x.txt")])
    write_zip(p("case-local-name-longer.zip"), [ok, entry("a.txt", b"x", local_name="a.txt.exe")])

    # Damaged: the end record cut off, and a directory that claims more entries than
    # it holds.
    data = open(p("standard.zip"), "rb").read()
    open(p("case-truncated.zip"), "wb").write(data[:-10])
    end = data.rfind(b"PK\x05\x06")
    lying = bytearray(data)
    struct.pack_into("<HH", lying, end + 8, 60000, 60000)
    open(p("case-lying-count.zip"), "wb").write(bytes(lying))

    # The entry-count limit: exactly 100,000 entries and one more (directory entries
    # of one name, cheap to extract, and one file), with the ZIP64 end records that
    # more than 65,535 entries need.
    for count in (100000, 100001):
        write_zip(p("count-%d.zip" % count), [entry("d/", method=0)] * (count - 1) + [entry("d/last.txt", b"last")],
                  zip64_end=True)


if __name__ == "__main__":
    main()
