"""The binary contract of the shipped plugin.vellum.dll, read with pefile.

    dll_contract_test.py --dll DLL --lua-imports-def DEF --objects OBJS
                         --constructor-objects OBJS [unittest arguments...]

OBJS is a ';'-separated list of COFF object files: --objects are the module's
own, --constructor-objects were compiled from a static constructor and show
that the object reader sees one. Run one group with its class name, for
instance `... Exports`.
"""

import argparse
import fnmatch
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile


# The file the engine's Windows host loads for require "plugin.vellum".
DLL_NAME = "plugin.vellum.dll"

# Its one export: the Lua 5.1 opening function, found by name from the module name.
EXPORTS = [("luaopen_plugin_vellum", 1)]

# The DLLs it binds at load time, spelled as the import table spells them.
IMPORTED_DLLS = {"lua.dll", "USER32.dll", "KERNEL32.dll", "msvcrt.dll"}

# All of Lua comes from the host's lua.dll: these nine and no more.
LUA_IMPORTS = {
    "lua_createtable", "luaL_register",                    # opening the module
    "lua_settop", "lua_pushstring", "lua_pushboolean",     # GetText
    "lua_insert", "lua_gettop",
    "lua_objlen", "lua_tolstring",                         # SetText
}

# The clipboard calls of GetText and SetText.
USER32_IMPORTS = {
    "OpenClipboard", "GetClipboardData", "EmptyClipboard", "SetClipboardData", "CloseClipboard",
}

# The module's own global-memory calls: the CF_TEXT block (GlobalSize bounds a block
# that lacks its NUL, GlobalFree releases one the clipboard did not take).
KERNEL32_MODULE_IMPORTS = {"GlobalAlloc", "GlobalLock", "GlobalUnlock", "GlobalSize", "GlobalFree"}

# The module's own C library calls: SetText's copy, GetText's search for the NUL.
MSVCRT_MODULE_IMPORTS = {"memcpy", "memchr"}

# What mingw-w64's DLL start-up (dllcrt2.o and the libmingw32 parts it pulls in) needs
# from KERNEL32, as the DLL holds it today; a new name here is a new dependency to review.
KERNEL32_STARTUP_IMPORTS = {
    "Sleep",                                               # dllcrt2.o: waits out a concurrent start-up
    "VirtualQuery", "VirtualProtect", "GetLastError",      # pseudo-relocations: unprotect, patch, report
    "InitializeCriticalSection", "EnterCriticalSection",   # TLS support: the lock around thread-key
    "LeaveCriticalSection", "DeleteCriticalSection",       #   destructors
    "TlsGetValue",                                         # TLS support: thread-key destructors
}

# The same for msvcrt.
MSVCRT_STARTUP_IMPORTS = {
    "_initterm", "_amsg_exit",                             # dllcrt2.o: runs the initialiser tables
    "_lock", "_unlock", "calloc", "realloc", "free",       # atexit table and thread-key list
    "abort", "fwrite", "vfprintf", "_iob",                 # pseudo-relocations: fatal error report
    "strlen", "strncmp",                                   # looking up PE sections by name
}

EXPECTED_IMPORTS = {
    "lua.dll": LUA_IMPORTS,
    "USER32.dll": USER32_IMPORTS,
    "KERNEL32.dll": KERNEL32_MODULE_IMPORTS | KERNEL32_STARTUP_IMPORTS,
    "msvcrt.dll": MSVCRT_MODULE_IMPORTS | MSVCRT_STARTUP_IMPORTS,
}

# Every import is bound by the loader: nothing may look a library or function up later.
RUNTIME_LOOKUP_PATTERNS = [
    "LoadLibrary*", "GetProcAddress", "GetModuleHandle*", "LdrLoadDll",
    "LdrGetProcedureAddress", "FreeLibrary*",
]

# The compiler's own run-time DLLs, which the engine's host does not ship.
COMPILER_DLL_PATTERNS = ["libgcc*", "libstdc++*", "libwinpthread*"]

# Sections that would run code of the module's own at load or unload.
INITIALISER_SECTION_PREFIXES = (".ctors", ".dtors", ".init_array", ".fini_array", ".CRT$X", ".tls")

RT_VERSION = 16
RT_MANIFEST = 24
MANIFEST_ID = 2  # ISOLATIONAWARE_MANIFEST_RESOURCE_ID: the manifest of a DLL

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2  # a plugin of a windowed game, not of a console program
IMAGE_FILE_32BIT_MACHINE = 0x0100
IMAGE_FILE_DLL = 0x2000
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--lua-imports-def", required=True)
    parser.add_argument("--objects", required=True)
    parser.add_argument("--constructor-objects", required=True)
    return parser.parse_known_args()


ARGS = None  # set in main


def object_list(joined):
    return [path for path in joined.split(";") if path]


def def_file_exports(path):
    """The names under EXPORTS in a module-definition file."""
    names, in_exports = [], False
    with open(path, encoding="ascii") as lines:
        for line in lines:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                in_exports = True
            elif in_exports:
                names.append(line.split()[0])
    return names


def coff_section_names(path):
    """The section names of a COFF object file, long names resolved."""
    with open(path, "rb") as file:
        data = file.read()
    machine, count, _, symbols_at, symbol_count, optional_size, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if machine != IMAGE_FILE_MACHINE_I386:
        raise ValueError(f"{path}: not an i386 COFF object (machine {machine:#x})")
    strings_at = symbols_at + 18 * symbol_count
    names = []
    section_table = 20 + optional_size
    for index in range(count):
        start = section_table + 40 * index
        raw = data[start:start + 8].rstrip(b"\0")
        if raw.startswith(b"/"):  # "/n": offset n into the string table
            offset = strings_at + int(raw[1:])
            raw = data[offset:data.index(b"\0", offset)]
        names.append(raw.decode("ascii"))
    return names


def initialiser_sections(path):
    return [name for name in coff_section_names(path) if name.startswith(INITIALISER_SECTION_PREFIXES)]


def matching(names, patterns):
    return sorted(name for name in names
                  if any(fnmatch.fnmatchcase(name.lower(), pattern.lower()) for pattern in patterns))


class DllTest(unittest.TestCase):
    pe = None

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(ARGS.dll)

    def directory(self, entry):
        return self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[entry]]


class FileKind(DllTest):
    def test_is_a_32_bit_x86_dll(self):
        header = self.pe.FILE_HEADER
        self.assertEqual(header.Machine, IMAGE_FILE_MACHINE_I386)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        self.assertTrue(header.Characteristics & IMAGE_FILE_DLL, "not marked as a DLL")
        self.assertTrue(header.Characteristics & IMAGE_FILE_32BIT_MACHINE)

    def test_file_name_is_the_module_name(self):
        self.assertEqual(os.path.basename(ARGS.dll), DLL_NAME)


class Exports(DllTest):
    def test_export_directory_bears_the_file_name(self):
        self.assertEqual(self.pe.DIRECTORY_ENTRY_EXPORT.name.decode("ascii"), DLL_NAME)

    def test_only_the_opening_function_by_name(self):
        exports = self.pe.DIRECTORY_ENTRY_EXPORT
        found = [(symbol.name.decode("ascii") if symbol.name else None, symbol.ordinal)
                 for symbol in exports.symbols]
        self.assertEqual(found, EXPORTS)
        self.assertEqual(exports.struct.NumberOfFunctions, len(EXPORTS), "unnamed exports by ordinal")
        self.assertEqual(exports.struct.NumberOfNames, len(EXPORTS))

    def test_no_forwarders(self):
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            self.assertIsNone(symbol.forwarder, symbol.name)
            section = self.pe.get_section_by_rva(symbol.address)
            self.assertTrue(section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"],
                            f"{symbol.name} does not point at code")


class Imports(DllTest):
    def imports(self):
        """{dll: [names]} as the import table has them; ordinals show up as '#n'."""
        table = {}
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            dll = entry.dll.decode("ascii")
            self.assertNotIn(dll, table, "DLL named twice in the import table")
            table[dll] = [item.name.decode("ascii") if item.name else f"#{item.ordinal}"
                          for item in entry.imports]
        return table

    def all_names(self):
        return [name for names in self.imports().values() for name in names]

    def test_exactly_the_expected_dlls(self):
        self.assertEqual(set(self.imports()), IMPORTED_DLLS)

    def test_exactly_the_expected_names_from_each_dll(self):
        for dll, names in self.imports().items():
            with self.subTest(dll=dll):
                self.assertEqual(len(names), len(set(names)), "a name imported twice")
                self.assertEqual(set(names), EXPECTED_IMPORTS.get(dll, set()))

    def test_lua_imports_are_those_of_the_def_file(self):
        listed = def_file_exports(ARGS.lua_imports_def)
        self.assertEqual(len(listed), len(set(listed)), "a name listed twice")
        self.assertEqual(set(listed), LUA_IMPORTS)
        self.assertEqual(set(self.imports()["lua.dll"]), set(listed))

    def test_every_import_is_by_name(self):
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            for item in entry.imports:
                self.assertFalse(item.import_by_ordinal, f"{entry.dll} #{item.ordinal}")
                self.assertTrue(item.name)

    def test_no_delay_loaded_or_bound_imports(self):
        for entry in ("IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT", "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT"):
            with self.subTest(entry):
                directory = self.directory(entry)
                self.assertEqual((directory.VirtualAddress, directory.Size), (0, 0))
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            self.assertEqual(entry.struct.TimeDateStamp, 0, f"{entry.dll} is pre-bound")

    def test_nothing_looked_up_at_run_time(self):
        self.assertEqual(matching(self.all_names(), RUNTIME_LOOKUP_PATTERNS), [])

    def test_no_compiler_runtime_dll(self):
        self.assertEqual(matching(self.imports(), COMPILER_DLL_PATTERNS), [])


class Resources(DllTest):
    def types(self):
        return self.pe.DIRECTORY_ENTRY_RESOURCE.entries

    def manifest(self):
        (kind,) = [entry for entry in self.types() if entry.id == RT_MANIFEST]
        (name,) = kind.directory.entries
        (language,) = name.directory.entries
        data = language.data.struct
        return self.pe.get_data(data.OffsetToData, data.Size)

    def test_a_manifest_is_the_only_resource(self):
        self.assertEqual([(entry.id, entry.name) for entry in self.types()], [(RT_MANIFEST, None)])
        self.assertNotIn(RT_VERSION, [entry.id for entry in self.types()])

    def test_one_manifest_with_identifier_2_in_one_language(self):
        (kind,) = self.types()
        self.assertEqual([(entry.id, entry.name) for entry in kind.directory.entries], [(MANIFEST_ID, None)])
        self.assertEqual(len(kind.directory.entries[0].directory.entries), 1)

    def manifest_elements(self, local_name):
        root = ElementTree.fromstring(self.manifest())
        return [element for element in root.iter() if element.tag.rsplit("}", 1)[-1] == local_name]

    def test_runs_as_invoker_without_ui_access(self):
        (level,) = self.manifest_elements("requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")
        self.assertEqual(level.get("uiAccess"), "false")

    def test_names_no_dependent_assembly(self):
        for name in ("dependency", "dependentAssembly"):
            self.assertEqual(self.manifest_elements(name), [], name)


class Headers(DllTest):
    def test_runs_on_windows_xp_and_later(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual((header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion), (5, 1))
        self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion), (5, 1))

    def test_windows_subsystem(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI)

    def test_relocatable(self):
        self.assertGreater(self.directory("IMAGE_DIRECTORY_ENTRY_BASERELOC").Size, 0)
        self.assertTrue(any(block.entries for block in self.pe.DIRECTORY_ENTRY_BASERELOC))
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED)

    def test_dynamic_base_and_nx_compatible(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        self.assertTrue(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "no DYNAMIC_BASE")
        self.assertTrue(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "no NX_COMPAT")


class Stripped(DllTest):
    def test_no_symbol_table(self):
        self.assertEqual(self.pe.FILE_HEADER.PointerToSymbolTable, 0)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0)

    def test_no_debug_sections_or_directory(self):
        names = [section.Name.rstrip(b"\0").decode("ascii") for section in self.pe.sections]
        # In an image a long section name is "/n", which only the symbol table's strings resolve.
        self.assertEqual([name for name in names if name.startswith((".debug", "/"))], [])
        self.assertEqual(self.directory("IMAGE_DIRECTORY_ENTRY_DEBUG").Size, 0)


class ModuleInitialisers(unittest.TestCase):
    def test_module_objects_hold_no_initialiser_sections(self):
        objects = object_list(ARGS.objects)
        self.assertTrue(objects, "no object files given")
        for path in objects:
            with self.subTest(object=os.path.basename(path)):
                self.assertEqual(initialiser_sections(path), [])

    def test_reader_sees_a_static_constructor(self):
        objects = object_list(ARGS.constructor_objects)
        self.assertTrue(objects, "no object files given")
        found = [name for path in objects for name in initialiser_sections(path)]
        self.assertTrue(any(name.startswith(".ctors") for name in found), found)


def main():
    global ARGS
    ARGS, unittest_args = parse_arguments()
    unittest.main(argv=[sys.argv[0]] + unittest_args, verbosity=2)


if __name__ == "__main__":
    main()
