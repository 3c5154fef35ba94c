#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a Windows program's resources straight from its PE file and checks
what Windows shows and obeys:

    check_windows_metadata.py --exe fwsealcode.exe --program fwsealcode \\
        --version 1.0.0 --description "Seals a raw firmware image ..."

- the version resource (RT_VERSION 1): the fixed file and product versions,
  and the strings ProductName, FileDescription, FileVersion, ProductVersion,
  OriginalFilename and a LegalCopyright naming the MIT licence;
- the application manifest (RT_MANIFEST 1, the one a process start reads):
  asInvoker, longPathAware, and Windows 7, 8, 8.1 and 10/11 as supported;
- no link time in the PE header, so that two builds give the same file.

The last line is "N passed, M failed"; the exit status is 1 on a failure."""

import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class PE:
    def __init__(self, data: bytes) -> None:
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (_, sections, self.timestamp, _, _, optional_size, _) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 16)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva: int) -> int:
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def resources(self) -> dict:
        """{(type, id): bytes} of every resource named by number."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def walk(offset: int, path: tuple) -> None:
            named, numbered = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                key = path + (None if name & 0x80000000 else name,)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(rva)
                    found[key[:2]] = self.data[start:start + size]

        walk(0, ())
        return found


def version_node(data: bytes, offset: int = 0):
    """One node of a VS_VERSIONINFO tree: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    position = offset + 6
    key_end = position
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[position:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[position:position + size]
    position = (position + size + 3) & ~3
    children = []
    while position < end:
        child = version_node(data, position)
        children.append(child[:3])
        position = (position + child[3] + 3) & ~3
    return key, value, children, length


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--description", required=True)
    args = parser.parse_args()
    passed = failed = 0

    def check(name: str, ok: bool, detail: object = "") -> None:
        nonlocal passed, failed
        if ok:
            passed += 1
            print(f"PASS {name}")
        else:
            failed += 1
            print(f"FAIL {name}: {detail}")

    with open(args.exe, "rb") as f:
        pe = PE(f.read())
    check("no link time in the PE header", pe.timestamp == 0, hex(pe.timestamp))
    resources = pe.resources()
    parts = [int(p) for p in args.version.split(".")] + [0, 0, 0]
    major, minor, patch, tweak = parts[:4]

    info = resources.get((RT_VERSION, 1))
    check("a version resource", info is not None, sorted(resources))
    if info is not None:
        key, fixed, children, _ = version_node(info)
        check("VS_VERSION_INFO", key == "VS_VERSION_INFO", key)
        (signature, _, file_ms, file_ls, product_ms, product_ls) = struct.unpack_from(
            "<IIIIII", fixed)
        want = ((major << 16) | minor, (patch << 16) | tweak)
        check("fixed-file-info signature", signature == 0xFEEF04BD, hex(signature))
        check(f"file version {args.version}", (file_ms, file_ls) == want, (file_ms, file_ls))
        check(f"product version {args.version}", (product_ms, product_ls) == want,
              (product_ms, product_ls))
        strings = {}
        for child_key, _, tables in children:
            if child_key == "StringFileInfo":
                for _, _, entries in tables:
                    for name, value, _ in entries:
                        strings[name] = value.decode("utf-16-le").rstrip("\0")
        expected = {
            "ProductName": "fwsealcode",
            "FileDescription": args.description,
            "FileVersion": args.version,
            "ProductVersion": args.version,
            "OriginalFilename": f"{args.program}.exe",
        }
        for name, value in expected.items():
            check(f"{name} is {value!r}", strings.get(name) == value, strings.get(name))
        copyright_text = strings.get("LegalCopyright", "")
        check("LegalCopyright names the authors and the MIT licence",
              "the fwsealcode authors" in copyright_text and "MIT" in copyright_text,
              copyright_text)

    manifest = resources.get((RT_MANIFEST, 1))
    check("an application manifest", manifest is not None, sorted(resources))
    if manifest is not None:
        root = ElementTree.fromstring(manifest)
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
        check("asInvoker", levels == ["asInvoker"], levels)
        aware = [e.text for e in root.iter() if e.tag.endswith("}longPathAware")]
        check("longPathAware", aware == ["true"], aware)
        ids = {e.get("Id") for e in root.iter() if e.tag.endswith("}supportedOS")}
        for guid, name in SUPPORTED_OS.items():
            check(f"supported: {name}", guid in ids, ids)
        identity = [e.get("version") for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
        check("assembly version", identity == [f"{major}.{minor}.{patch}.{tweak}"], identity)

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
