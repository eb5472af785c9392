#!/usr/bin/env python3
"""Checks the Windows build's binaries: what Sorvane.exe imports (from
TynC.dll, by ordinal only, the ordinals of the operations the program
calls), what TynC.dll exports (every ordinal of its .def file, by ordinal
only, and by name the handshake and the report handler), the manifest embedded in Sorvane.exe, and
the version resource of each; and that tync-explore.exe is a console
program that needs nothing but Windows (not TynC.dll either).

    check_pe.py imports    OBJDUMP Sorvane.exe TYNC_DEF SOURCE_DIR
    check_pe.py exports    OBJDUMP TynC.dll TYNC_DEF
    check_pe.py standalone OBJDUMP FILE
    check_pe.py manifest   FILE
    check_pe.py version    FILE DESCRIPTION VERSION

TYNC_DEF is the library's .def file, the one source of the ordinals;
SOURCE_DIR holds the program's sources, whose calls tell which operations
it imports: a library operation the program does not call is not imported.
Exits 0 when every check holds, else prints what is wrong and exits 1."""
import pathlib
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# The exports by name, which are not operations: the handshake by which a
# copy of the simulated library in front of another tells it so, and
# tync_sim.h's report handler.
NAMED_EXPORTS = {"tync_sim_behind_layer": 4096, "tync_sim_set_report_handler": 4097}
# DLLs every Windows installation has; anything else would have to ship
# beside the binary (a MinGW runtime DLL, say).
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ucrtbase.dll"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def def_ordinals(path):
    """The operations of the library's .def file, name to ordinal: "    tync_startup @54 NONAME"."""
    with open(path) as def_file:
        found = {name: int(n) for name, n in re.findall(r"^\s*(tync_\w+)\s+@(\d+)\s+NONAME", def_file.read(), re.M)}
    check(found, f"{path}: no operation found: has its format changed?")
    return found


def called_operations(operations, source_dir):
    """The ordinals of the operations that the sources in source_dir call by name."""
    text = "".join(p.read_text(encoding="utf-8") for p in sorted(pathlib.Path(source_dir).glob("*.[ch]*")))
    called = set(re.findall(r"\b(tync_\w+)\s*\(", text))
    return {ordinal for name, ordinal in operations.items() if name in called}


def objdump(tool, path):
    return subprocess.run([tool, "-p", path], check=True, capture_output=True, text=True).stdout


def imported_dlls(dump):
    """Maps each imported DLL's name to its entries: (ordinal or None, name or None)."""
    dlls = {}
    current = None
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = dlls.setdefault(m.group(1), [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        # "	8000000000000022	    000000022  <none>"  (by ordinal)
        # "	f400	  283  DeleteCriticalSection"   (by name, with a hint)
        m = re.match(r"\s*([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+(\S+)", line)
        if m:
            value = int(m.group(1), 16)
            if value >> 63:
                current.append((value & 0xFFFF, None))
            else:
                current.append((None, m.group(3)))
    return dlls


def check_headers(dump, path):
    check(re.search(r"^Magic\s+020b\s+\(PE32\+\)", dump, re.M), f"{path}: not PE32+")
    check("i386:x86-64" in dump or "x86-64" in dump, f"{path}: not x86-64")


def check_runtime(dlls, path, allowed):
    for name in dlls:
        check(name.lower() in allowed, f"{path}: imports {name}, which a clean Windows lacks")


def standalone(tool, path):
    dump = objdump(tool, path)
    check_headers(dump, path)
    check(re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", dump, re.M), f"{path}: not a console program")
    check_runtime(imported_dlls(dump), path, SYSTEM_DLLS | {"shell32.dll"})


def imports(tool, path, tync_def, source_dir):
    expected = called_operations(def_ordinals(tync_def), source_dir)
    check(expected, f"{path}: the sources in {source_dir} call no operation of {tync_def}")
    dump = objdump(tool, path)
    check_headers(dump, path)
    check(re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", dump, re.M), f"{path}: not a console program")
    dlls = imported_dlls(dump)
    tync = dlls.get("TynC.dll")
    check(tync is not None, f"{path}: does not import TynC.dll")
    if tync is not None:
        by_name = [name for ordinal, name in tync if ordinal is None]
        ordinals = [ordinal for ordinal, name in tync if ordinal is not None]
        check(not by_name, f"{path}: imports from TynC.dll by name: {by_name}")
        check(sorted(ordinals) == sorted(expected),
              f"{path}: imports the TynC.dll ordinals {sorted(ordinals)}; the program calls {sorted(expected)}")
    check_runtime(dlls, path, SYSTEM_DLLS | {"tync.dll"})


def exports(tool, path, tync_def):
    expected = set(def_ordinals(tync_def).values()) | set(NAMED_EXPORTS.values())
    dump = objdump(tool, path)
    check_headers(dump, path)
    table = re.search(r"Export Address Table -- Ordinal Base \d+\n(.*?)\n\n", dump, re.S)
    check(table is not None, f"{path}: no export table")
    if table is not None:
        ordinals = {int(o) for o in re.findall(r"\+base\[\s*(\d+)\]", table.group(1))}
        check(ordinals == expected, f"{path}: exports the ordinals {sorted(ordinals)}, not {sorted(expected)}")
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:.+\n)*)", dump)
    named = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", names.group(1), re.M) if names else None
    check(named == sorted(NAMED_EXPORTS), f"{path}: exports the names {named}, not {sorted(NAMED_EXPORTS)}")
    check_runtime(imported_dlls(dump), path, SYSTEM_DLLS)


def resource(data, type_id, name_id):
    """The bytes of the first language of resource (type_id, name_id), or None."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_rva == 0:
        return None
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
            if address <= rva < address + max(size, 1):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} in no section")

    base = offset(rsrc_rva)

    def find(directory, wanted):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, directory + 16 + i * 8)
            if wanted is None or (not ident & 0x80000000 and ident == wanted):
                return target
        return None

    level = find(base, type_id)
    if level is None or not level & 0x80000000:
        return None
    level = find(base + (level & 0x7FFFFFFF), name_id)
    if level is None or not level & 0x80000000:
        return None
    entry = find(base + (level & 0x7FFFFFFF), None)
    if entry is None or entry & 0x80000000:
        return None
    rva, size = struct.unpack_from("<II", data, base + entry)
    start = offset(rva)
    return data[start:start + size]


def file_resource(path, type_id, name_id, what):
    """Resource (type_id, name_id) of the file at path; None, noted as a failure, when it has none."""
    with open(path, "rb") as f:
        found = resource(f.read(), type_id, name_id)
    check(found is not None, f"{path}: no {what} resource")
    return found


def manifest(path):
    xml = file_resource(path, 24, 1, "manifest")  # RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID
    if xml is None:
        return
    root = ET.fromstring(xml)
    levels = root.findall(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    check(len(levels) == 1, f"{path}: {len(levels)} requestedExecutionLevel elements")
    for level in levels:
        check(level.get("level") == "asInvoker", f"{path}: level {level.get('level')}")
        check(level.get("uiAccess") == "false", f"{path}: uiAccess {level.get('uiAccess')}")


def version_block(data, pos):
    """One block of a VS_VERSIONINFO tree: (key, value bytes, is text, children), and its length."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = data.index(b"\0\0", pos + 6)
    while (end - pos - 6) % 2:  # a UTF-16 zero lies on a character boundary
        end = data.index(b"\0\0", end + 1)
    key = data[pos + 6:end].decode("utf-16-le")
    at = (end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[at:at + size]
    at = (at + size + 3) & ~3
    children = []
    while at < pos + length:
        child, child_length = version_block(data, at)
        children.append(child)
        at = (at + child_length + 3) & ~3
    return (key, value, kind == 1, children), length


def version(path, description, expected):
    raw = file_resource(path, 16, 1, "version")  # RT_VERSION, VS_VERSION_INFO
    if raw is None:
        return
    (key, fixed, _, children), _ = version_block(raw, 0)
    check(key == "VS_VERSION_INFO", f"{path}: version resource key {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    check(signature == 0xFEEF04BD, f"{path}: no VS_FIXEDFILEINFO")
    numbers = [int(n) for n in expected.split(".")] + [0] * 4
    want_ms, want_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    check((file_ms, file_ls) == (want_ms, want_ls), f"{path}: file version {file_ms:#x}.{file_ls:#x}")
    check((product_ms, product_ls) == (want_ms, want_ls), f"{path}: product version {product_ms:#x}.{product_ls:#x}")
    strings = {}
    for block in children:
        if block[0] == "StringFileInfo":
            for table in block[3]:
                for name, value, _, _ in table[3]:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    for name, want in (("ProductName", "Sorvane"), ("FileDescription", description), ("FileVersion", expected),
                       ("ProductVersion", expected)):
        check(strings.get(name) == want, f"{path}: {name} is {strings.get(name)!r}, not {want!r}")


def main(argv):
    if len(argv) == 6 and argv[1] == "imports":
        imports(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 5 and argv[1] == "exports":
        exports(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "standalone":
        standalone(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "manifest":
        manifest(argv[2])
    elif len(argv) == 5 and argv[1] == "version":
        version(argv[2], argv[3], argv[4])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for failure in failures:
        print(failure)
    print(f"{argv[1]}: {'FAILED' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
