#!/usr/bin/env python3
"""Checks of the delivered quillark-installer.exe.

  installer_exe_test.py startup WINE DIST
      Under Wine, which has no WebView2 runtime, the program reports on
      standard error and ends with 101, with WebView2Loader.dll beside it (as
      delivered) and without.
  installer_exe_test.py image EXE ICO MANIFEST
      The file is a 64-bit Windows GUI program that carries the version block
      (its strings written out here, byte for byte), the icon group of ICO and
      the manifest MANIFEST.
  installer_exe_test.py zip ZIP DIST
      The deliverable ZIP holds the program's folder DIST as it is.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

REPORT = "quillark shell: the application could not be built: "

# The version block's fixed versions and its one string table (language
# neutral, Unicode), which holds these four strings and no other.
VERSION_BLOCK = {
    "fixed FileVersion": "7.6.1.0",
    "fixed ProductVersion": "7.6.1.0",
    "000004B0 FileVersion": "7.6.1",
    "000004B0 ProductVersion": "7.6.1",
    "000004B0 FileDescription": "Quillark installer application",
    "000004B0 ProductName": "Quillark",
}


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def check_startup(wine, dist):
    exe = os.path.join(dist, "quillark-installer.exe")
    with tempfile.TemporaryDirectory() as bare:
        shutil.copy(exe, bare)
        cases = [
            (dist, "no usable WebView2 runtime"),
            (bare, "WebView2Loader.dll"),
        ]
        for folder, reason in cases:
            # No display: the report needs none.
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            run = subprocess.run([wine, os.path.join(folder, "quillark-installer.exe")],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=300, env=env)
            lines = run.stderr.splitlines()
            reports = [line for line in lines if line.startswith(REPORT)]
            if run.returncode != 101:
                fail(f"{folder}: exit status {run.returncode}, not 101; stderr:\n{run.stderr}")
            if len(reports) != 1 or reason not in reports[0]:
                fail(f"{folder}: no single report naming \"{reason}\"; stderr:\n{run.stderr}")
            if run.stdout:
                fail(f"{folder}: wrote to standard output: {run.stdout!r}")
            print(f"ok: {folder}: 101, {reports[0]}")


class Image:
    """The parts of a PE file that these checks read."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            fail("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            fail("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != 0x20B:
            fail(f"optional header magic {self.magic:#x}, not PE32+ (0x20b)")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + 112
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        fail(f"RVA {rva:#x} lies in no section")

    def resources(self):
        """{(type, name): bytes} of the first language of every resource."""
        if not self.resource_rva:
            fail("no resource directory")
        base = self.offset(self.resource_rva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                yield ident, target

        found = {}
        for kind, kind_dir in entries(0):
            for name, name_dir in entries(kind_dir & 0x7FFFFFFF):
                _, leaf = next(entries(name_dir & 0x7FFFFFFF))
                rva, size = struct.unpack_from("<II", self.data, base + leaf)
                start = self.offset(rva)
                found[(kind, name)] = self.data[start:start + size]
        return found


RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def version_strings(block):
    """FileVersion, ProductVersion and the StringFileInfo values of a VS_VERSIONINFO."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        return key, length, value_length, kind, value_at

    key, length, value_length, _, value_at = node(0)
    if key != "VS_VERSION_INFO" or value_length < 52:
        fail("no VS_VERSION_INFO with a fixed file information")
    signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", block, value_at)
    if signature != 0xFEEF04BD:
        fail("no VS_FIXEDFILEINFO signature")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    values = {"fixed FileVersion": dotted(fms, fls), "fixed ProductVersion": dotted(pms, pls)}

    def walk(at, end, table=""):
        while at < end:
            key, length, value_length, kind, value_at = node(at)
            if length == 0:
                break
            if kind == 1 and value_length:
                text = block[value_at:value_at + 2 * value_length].decode("utf-16-le")
                values[f"{table} {key}".strip()] = text.rstrip("\0")
            elif key in ("StringFileInfo",) or (len(key) == 8 and all(c in "0123456789abcdefABCDEF" for c in key)):
                inner = key.upper() if len(key) == 8 else table
                walk((value_at + (2 * value_length if kind == 1 else value_length) + 3) & ~3, at + length,
                     inner)
            at = (at + length + 3) & ~3

    walk((value_at + value_length + 3) & ~3, length)
    return values


def check_image(exe, ico, manifest):
    with open(exe, "rb") as f:
        image = Image(f.read())
    if image.machine != 0x8664:
        fail(f"machine {image.machine:#x}, not x86-64")
    if image.subsystem != 2:
        fail(f"subsystem {image.subsystem}, not the Windows GUI (2)")
    resources = image.resources()

    if (RT_VERSION, 1) not in resources:
        fail("no version block (RT_VERSION 1)")
    values = version_strings(resources[(RT_VERSION, 1)])
    for key, value in VERSION_BLOCK.items():
        if values.get(key) != value:
            fail(f"version block: {key} is {values.get(key)!r}, not {value!r}")
    others = sorted(set(values) - set(VERSION_BLOCK))
    if others:
        fail(f"version block: strings besides the four: {others}")

    # The icon group holds the images of the .ico file, in its order.
    with open(ico, "rb") as f:
        icon_file = f.read()
    _, _, count = struct.unpack_from("<HHH", icon_file, 0)
    if (RT_GROUP_ICON, 32512) not in resources:
        fail("no icon group (RT_GROUP_ICON 32512)")
    group = resources[(RT_GROUP_ICON, 32512)]
    if struct.unpack_from("<HHH", group, 0) != (0, 1, count):
        fail(f"icon group header {struct.unpack_from('<HHH', group, 0)}, not {count} icons")
    for i in range(count):
        entry = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        file_entry = struct.unpack_from("<BBBBHHII", icon_file, 6 + 16 * i)
        if entry[:7] != file_entry[:7]:
            fail(f"icon group entry {i} {entry[:7]} differs from the icon file's {file_entry[:7]}")
        picture = icon_file[file_entry[7]:file_entry[7] + file_entry[6]]
        if resources.get((RT_ICON, entry[7])) != picture:
            fail(f"icon {entry[7]} of the group is not the icon file's image {i}")

    with open(manifest, "rb") as f:
        if resources.get((RT_MANIFEST, 1)) != f.read():
            fail("the manifest (RT_MANIFEST 1) is not resources/quillark.manifest")
    print(f"ok: PE32+ x86-64 Windows GUI; version block {VERSION_BLOCK['000004B0 FileVersion']}; "
          f"{count} icons; manifest")


def check_zip(archive, dist):
    expected = {"quillark-installer.exe", "WebView2Loader.dll", "bin/", "log/"}
    with zipfile.ZipFile(archive) as z:
        names = set(z.namelist())
        if names != expected:
            fail(f"{archive} holds {sorted(names)}, not {sorted(expected)}")
        for name in ("quillark-installer.exe", "WebView2Loader.dll"):
            with open(os.path.join(dist, name), "rb") as f:
                if z.read(name) != f.read():
                    fail(f"{archive}: {name} differs from the program folder's")
    print(f"ok: {archive}: {', '.join(sorted(expected))}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "startup":
        check_startup(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "image":
        check_image(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "zip":
        check_zip(*sys.argv[2:])
    else:
        fail(__doc__)
