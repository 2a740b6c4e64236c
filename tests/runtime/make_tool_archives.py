#!/usr/bin/env python3
"""Writes the component archives of the managed-tool tests: zip files in the folder
layouts of the real tools, around copies of the program double.

Usage: make_tool_archives.py OUTPUT_DIRECTORY PROGRAM_DOUBLE_EXE
"""
import os
import sys
import zipfile


def write(path, files, directories=()):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in directories:
            info = zipfile.ZipInfo(name.rstrip("/") + "/")
            info.external_attr = (0o040755 << 16) | 0x10
            archive.writestr(info, b"")
        for name, data in files.items():
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o100755 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def main():
    out, double = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(double, "rb") as f:
        program = f.read()
    write(os.path.join(out, "git.zip"), {"PortableGit/cmd/git.exe": program},
          ["PortableGit/mingw64/bin", "PortableGit/mingw64/libexec/git-core", "PortableGit/usr/bin"])
    write(os.path.join(out, "node.zip"), {
        "node-v20/node.exe": program,
        "node-v20/npm.cmd": b"@echo off\r\n",
        "node-v20/node_modules/npm/bin/npm-cli.js": b"// npm\n",
        "node-v20/node_modules/npm/package.json": b'{"name":"npm","version":"10.2.0"}',
    })
    write(os.path.join(out, "python.zip"), {"python.exe": program, "Lib/venv/__init__.py": b""}, ["Scripts"])
    write(os.path.join(out, "rg.zip"), {"ripgrep-14/rg.exe": program})
    write(os.path.join(out, "notool.zip"), {"README.txt": b"no tool in here\n"})
    with open(os.path.join(out, "broken.zip"), "wb") as f:
        f.write(b"PK\x03\x04 this is no archive")


if __name__ == "__main__":
    main()
