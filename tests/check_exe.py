#!/usr/bin/env python3
"""Checks a built Windows exe without running it: its application manifest
(resource 1 of type RT_MANIFEST) asks for the user's own rights, names Windows
10/11 and is long-path aware, it imports only DLLs that Windows loads from
System32 whatever folder the exe sits in (no mingw runtime, no zlib1.dll, no
WinHTTP at load time), and its payload, where it carries one, starts on a
4 KiB page of the file, so that the loader maps it instead of copying it.

    check_exe.py EXE... [--with-payload EXE...]"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
PAGE = 4096
WIN10_GUID = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# Known DLLs (HKLM\...\Session Manager\KnownDLLs) and the DLLs every process
# has: the loader takes these from System32, never from the exe's folder.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "gdiplus.dll",
    "imagehlp.dll", "imm32.dll", "kernel32.dll", "kernelbase.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit (PE32+) image")
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []
        self.section_names = []
        table = optional + optional_size
        for i in range(sections):
            vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, raw_size), raw_ptr))
            self.section_names.append(data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii"))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imports(self):
        names = []
        # The import table (20-byte entries) and the delay-load table (32-byte entries).
        for index, entry_size, name_at in ((1, 20, 12), (13, 32, 4)):
            rva, size = self.directory(index)
            if not rva:
                continue
            at = self.offset(rva)
            while True:
                entry = self.data[at:at + entry_size]
                if entry == bytes(entry_size):
                    break
                names.append(self.string(struct.unpack_from("<I", entry, name_at)[0]))
                at += entry_size
        return names

    def resource(self, type_id, name_id):
        rva, _ = self.directory(2)
        if not rva:
            return None
        base = self.offset(rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)

        def find(at, wanted):
            for name, target in entries(at):
                if not name & 0x80000000 and (wanted is None or name == wanted):
                    return target
            return None

        level = 0
        for wanted in (type_id, name_id, None):  # type, name, then the first language
            target = find(level, wanted)
            if target is None:
                return None
            level = target & 0x7FFFFFFF
            if not target & 0x80000000:
                break
        data_rva, size = struct.unpack_from("<II", self.data, base + level)
        start = self.offset(data_rva)
        return self.data[start:start + size]


def check(path, with_payload):
    problems = []
    pe = PE(open(path, "rb").read())

    payload = [raw for name, (_, size, raw) in zip(pe.section_names, pe.sections) if name == ".payload" and size]
    if with_payload and not payload:
        problems.append("no .payload section")
    for raw in payload:
        if raw % PAGE:
            problems.append(f"the payload starts at file offset {raw:#x}, not on a {PAGE}-byte page")

    manifest = pe.resource(RT_MANIFEST, 1)
    if manifest is None:
        problems.append("no RT_MANIFEST resource 1")
    else:
        root = ET.fromstring(manifest)
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
        if levels != ["asInvoker"]:
            problems.append(f"requestedExecutionLevel is {levels}, not asInvoker")
        systems = {e.get("Id", "").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
        if WIN10_GUID not in systems:
            problems.append(f"supportedOS does not name Windows 10/11: {sorted(systems)}")
        aware = [(e.text or "").strip().lower() for e in root.iter() if e.tag.endswith("}longPathAware")]
        if aware != ["true"]:
            problems.append(f"longPathAware is {aware}, not true")

    for dll in pe.imports():
        lower = dll.lower()
        if lower not in SYSTEM_DLLS and not lower.startswith(("api-ms-win-", "ext-ms-win-")):
            problems.append(f"imports {dll}, which the loader may take from the exe's own folder")
    return problems


def main(args):
    failed = False
    with_payload = False
    for path in args:
        if path == "--with-payload":
            with_payload = True
            continue
        for problem in check(path, with_payload):
            print(f"{path}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
