"""qkld's tests: small objects of every relocation kind, compiled here for Thumb and ARM,
linked, and read back with LLVM's tools; the refusals; and archives of both kinds. (The
system's own sources are linked by the device build, whose slices device/check reads.)"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

QKLD = sys.argv.pop(1) if len(sys.argv) > 2 else os.environ.get("QKLD", "qkld")
SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("QKT_SOURCE_DIR", ".")
HERE = os.path.join(SOURCE, "device", "link", "tests")
CLANG = shutil.which("clang-14") or "clang"
OBJDUMP = shutil.which("llvm-objdump-14") or "llvm-objdump"
NM = shutil.which("llvm-nm-14") or "llvm-nm"
AR = shutil.which("llvm-ar-14") or "llvm-ar"

STUB = """--- !tapi-tbd
tbd-version:     4
targets:         [ armv7-ios, armv7s-ios ]
install-name:    '{name}'
current-version: 1.2.3
exports:
  - targets:         [ armv7-ios, armv7s-ios ]
    symbols:         [ {symbols} ]
...
"""


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


class Workspace:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qkld-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def compile(self, source, arch="armv7", extra=()):
        mode = "arm" if "-marm" in extra else "thumb"
        out = self.path(f"{os.path.basename(source)}.{arch}.{mode}.o")
        result = run(CLANG, "-target", f"{arch}-apple-ios7.0", "-Os", *extra, "-c", source, "-o", out)
        if result.returncode:
            raise AssertionError(result.stderr)
        return out

    def stub(self, name, install_name, symbols):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(STUB.format(name=install_name, symbols=", ".join(symbols)))
        return path

    def link(self, out, *args):
        return run(QKLD, "-o", self.path(out), *args)


class Image:
    """The linked file as LLVM's tools and its own bytes show it."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        result = run(OBJDUMP, "--macho", "--disassemble", "--bind", "--lazy-bind", "--rebase", "--exports-trie",
                     "--private-headers", "--data-in-code", path)
        self.objdump_errors = result.stderr
        self.text = result.stdout
        self.symbols = {}
        for line in run(NM, "-m", path).stdout.splitlines():
            fields = line.split()
            if fields and fields[0] != "(undefined)" and re.fullmatch(r"[0-9a-f]{8}", fields[0]):
                self.symbols[fields[-1]] = int(fields[0], 16)
        self.segments = []
        ncmds = struct.unpack_from("<I", self.data, 16)[0]
        at = 28
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<II", self.data, at)
            if cmd == 1:
                vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<IIII", self.data, at + 24)
                self.segments.append((vmaddr, filesize, fileoff))
            at += size

    def word(self, address):
        for vmaddr, filesize, fileoff in self.segments:
            if vmaddr <= address < vmaddr + filesize:
                return struct.unpack_from("<I", self.data, address - vmaddr + fileoff)[0]
        raise AssertionError(f"{address:#x} is in no segment")

    def function(self, name):
        """The disassembly of one function, line by line."""
        lines = self.text.splitlines()
        start = lines.index(f"{name}:")
        body = []
        for line in lines[start + 1:]:
            if re.match(r"^\S.*:$", line):
                break
            body.append(line)
        return body

    def bound(self, address):
        for line in self.text.splitlines():
            fields = line.split()
            if len(fields) >= 6 and fields[0] == "__DATA" and fields[2] == f"0x{address:08X}" and fields[3] == "pointer":
                return fields[-1]
        return None

    def rebased(self, address):
        return re.search(rf"__DATA\s+\S+\s+0x{address:08X}\s+pointer", self.text.split("Bind table")[0]) is not None

    def pc_relative_address(self, name):
        """What a movw/movt/add-pc sequence in a Thumb function computes."""
        body = self.function(name)
        low = high = None
        for line in body:
            m = re.search(r"movw\s+r0, #(\d+)", line)
            low = int(m.group(1)) if m else low
            m = re.search(r"movt\s+r0, #(\d+)", line)
            high = int(m.group(1)) if m else high
            m = re.match(r"\s*([0-9a-f]+):.*add\s+r0, pc", line)
            if m:
                return ((high << 16 | low) + int(m.group(1), 16) + 4) & 0xFFFFFFFF
        raise AssertionError(f"no pc-relative address in {name}")


class Fixtures(unittest.TestCase):
    """One library from Thumb, ARM and assembly objects, checked at every patched place."""

    @classmethod
    def setUpClass(cls):
        w = cls.w = Workspace()
        objects = [w.compile(os.path.join(HERE, "thumb.c")), w.compile(os.path.join(HERE, "twice.c")),
                   w.compile(os.path.join(HERE, "arm.c"), extra=("-marm",)),
                   w.compile(os.path.join(HERE, "literal.s"))]
        stub = w.stub("imports.tbd", "/usr/lib/libimports.dylib", ["_imported", "_importedData", "_importedFromArm"])
        result = w.link("fixture.dylib", "-arch", "armv7", "-dylib", "-install_name", "/usr/lib/libfixture.dylib",
                        "-current_version", "2.0", "-compatibility_version", "1.0", "-exported_symbol", "_callAll",
                        "-exported_symbol", "_counter", *objects, stub)
        if result.returncode:
            raise AssertionError(result.stderr)
        cls.image = Image(w.path("fixture.dylib"))

    def test_llvm_reads_the_library_without_complaint(self):
        self.assertEqual(self.image.objdump_errors, "")
        self.assertIn("DYLIB", self.image.text)
        self.assertIn("NOUNDEFS DYLDLINK TWOLEVEL", self.image.text)
        for command in ("LC_ID_DYLIB", "LC_DYLD_INFO_ONLY", "LC_SYMTAB", "LC_DYSYMTAB", "LC_UUID",
                        "LC_VERSION_MIN_IPHONEOS", "LC_LOAD_DYLIB", "LC_FUNCTION_STARTS", "LC_DATA_IN_CODE",
                        "LC_CODE_SIGNATURE"):
            self.assertIn(command, self.image.text)

    def test_branches(self):
        image = self.image
        cases = [  # function, what one of its branches must show
            ("_callAll", r"\tbl\t_helper\b"),                          # Thumb BL to a local Thumb function
            ("_callAll", r"\tbl\t0x[0-9a-f]+ @ symbol stub for: _imported$"),  # Thumb BL to an import
            ("_callAll", r"\tblx\t_armFunction\b"),                    # Thumb BL to ARM code becomes BLX
            ("_armFunction", r"\tblx\t_helperTwice\b"),                # ARM BL to Thumb code becomes BLX
            ("_armFunction", r"\tbl\t0x[0-9a-f]+ @ symbol stub for: _importedFromArm$"),  # ARM BL to an import
        ]
        for function, pattern in cases:
            with self.subTest(function=function, pattern=pattern):
                self.assertTrue(any(re.search(pattern, line) for line in image.function(function)),
                                "\n".join(image.function(function)))

    def test_stubs_load_the_bound_pointer(self):
        image = self.image
        for name in ("_imported", "_importedFromArm"):
            with self.subTest(name=name):
                stub = next(int(m.group(1), 16) for m in re.finditer(
                    r"\t(?:bl|blx)\t(0x[0-9a-f]+) @ symbol stub for: " + name + "$", image.text, re.M))
                pointer = self.stub_pointer(stub)
                self.assertEqual(image.bound(pointer), name)

    def stub_pointer(self, stub):
        first = self.image.word(stub)
        if first == 0xE59FC004:  # ARM: the word at +12 is the pointer's distance from +12
            return (stub + 12 + self.image.word(stub + 12)) & 0xFFFFFFFF
        value = 0
        for at, shift in ((stub, 0), (stub + 4, 16)):
            hw1, hw2 = first & 0xFFFF, first >> 16
            first = self.image.word(stub + 4)
            imm = (hw1 & 0xF) << 12 | ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF)
            value |= imm << shift
        return (stub + 12 + value) & 0xFFFFFFFF

    def test_addresses_of_code_carry_the_thumb_bit(self):
        image, s = self.image, self.image.symbols
        helper, twice, target = s["_helper"], s["_helperTwice"], s["_literalTarget"]
        pointers = s["_pointers"]
        cases = [  # what, value found, value expected
            ("movw/movt pair (HALF_SECTDIFF)", image.pc_relative_address("_helperAddress"), helper | 1),
            ("pointer in data (VANILLA, section)", image.word(pointers), helper | 1),
            ("pointer to data (VANILLA, section)", image.word(pointers + 8), s["_counter"]),
            ("literal-pool word (SECTDIFF)", image.word(s["_literalAddress"] + 8) + s["_literalAddress"] + 6,
             target | 1),
            ("difference in data (SECTDIFF)", (image.word(s["_difference"]) + s["_difference"]) & 0xFFFFFFFF,
             target | 1),
        ]
        self.assertNotEqual(twice & 1, 1)
        for what, found, expected in cases:
            with self.subTest(what=what):
                self.assertEqual(found & 0xFFFFFFFF, expected)
        self.assertTrue(image.rebased(pointers))
        self.assertTrue(image.rebased(pointers + 8))
        self.assertFalse(image.rebased(s["_difference"]))

    def test_imports_are_bound(self):
        image, pointers = self.image, self.image.symbols["_pointers"]
        self.assertEqual(image.bound(pointers + 4), "_imported")
        self.assertEqual(image.bound(pointers + 12), "_importedData")
        got = image.pc_relative_address("_importedDataAddress")  # the non-lazy pointer's own address
        self.assertEqual(image.bound(got), "_importedData")
        self.assertIn("/usr/lib/libimports.dylib (compatibility version 1.0.0, current version 1.2.3)", run(
            OBJDUMP, "--macho", "--dylibs-used", image.path).stdout)

    def test_initializer_points_at_thumb_code(self):
        m = re.search(r"__DATA\s+__mod_init_func\s+0x([0-9A-F]+)\s+pointer", self.image.text)
        self.assertIsNotNone(m)
        self.assertEqual(self.image.word(int(m.group(1), 16)), self.image.symbols["_initialize"] | 1)

    def test_only_the_requested_symbols_are_exported(self):
        exports = re.findall(r"^0x([0-9A-F]+)\s+(\S+)$", self.image.text.split("Exports trie:")[1], re.M)
        self.assertEqual(sorted(name for _, name in exports), ["_callAll", "_counter"])
        addresses = dict((name, int(a, 16)) for a, name in exports)
        self.assertEqual(addresses["_callAll"], self.image.symbols["_callAll"] | 1)
        self.assertEqual(addresses["_counter"], self.image.symbols["_counter"])
        self.assertEqual(run(NM, "-gU", "-j", self.image.path).stdout.split(), ["_callAll", "_counter"])

    def test_data_in_code_is_kept(self):
        table = self.image.text.split("Data in code table")[1]
        self.assertRegex(table, r"JUMP_TABLE8|JUMP_TABLE16|JUMP_TABLE32")
        word = self.image.symbols["_literalAddress"] + 8
        self.assertRegex(table, rf"0x{word:08x}\s+4 DATA")


class Program(unittest.TestCase):
    def test_a_program_enters_main_in_thumb(self):
        w = Workspace()
        stub = w.stub("imports.tbd", "/usr/lib/libimports.dylib", ["_imported"])
        result = w.link("program", "-arch", "armv7s", "-execute", "-e", "_main",
                        w.compile(os.path.join(HERE, "app.c"), arch="armv7s"), stub)
        self.assertEqual(result.returncode, 0, result.stderr)
        image = Image(w.path("program"))
        self.assertEqual(image.objdump_errors, "")
        self.assertRegex(image.text, r"MH_MAGIC\s+ARM\s+V7S\s+\S+\s+EXECUTE")
        self.assertIn("PIE", image.text)
        self.assertRegex(image.text, r"segname __PAGEZERO\s+vmaddr 0x00000000\s+vmsize 0x00004000")
        self.assertIn("name /usr/lib/dyld", image.text)
        entry = int(re.search(r"entryoff (\d+)", image.text).group(1))
        self.assertEqual(entry, image.symbols["_main"] - 0x4000 + 1)

    def test_the_dso_handle_is_the_images_header(self):
        w = Workspace()
        obj = w.compile(os.path.join(HERE, "dso.c"))
        cases = [  # how it is linked, where its header lies
            (("-execute",), 0x4000),
            (("-dylib", "-install_name", "/usr/lib/libdso.dylib"), 0),
        ]
        for kind, header in cases:
            with self.subTest(kind=kind[0]):
                result = w.link("dso", "-arch", "armv7", *kind, obj)
                self.assertEqual(result.returncode, 0, result.stderr)
                image = Image(w.path("dso"))
                self.assertEqual(image.objdump_errors, "")
                self.assertEqual(image.word(image.symbols["_handle"]), header)
                self.assertTrue(image.rebased(image.symbols["_handle"]))

    def test_the_same_inputs_give_the_same_file(self):
        w = Workspace()
        stub = w.stub("imports.tbd", "/usr/lib/libimports.dylib", ["_imported"])
        obj = w.compile(os.path.join(HERE, "app.c"))
        for out in ("a", "b"):
            self.assertEqual(w.link(out, "-arch", "armv7", "-execute", obj, stub).returncode, 0)
        with open(w.path("a"), "rb") as a, open(w.path("b"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class Refusals(unittest.TestCase):
    """What qkld does not handle it refuses in one line naming the place; no file is written."""

    def test_refusals(self):
        w = Workspace()
        stub = w.stub("imports.tbd", "/usr/lib/libimports.dylib", ["_imported", "_importedData", "_importedFromArm"])
        thumb = w.compile(os.path.join(HERE, "thumb.c"))
        arm = w.compile(os.path.join(HERE, "arm.c"), extra=("-marm",))
        twice = w.compile(os.path.join(HERE, "twice.c"))
        absolute = w.compile(os.path.join(HERE, "absolute.s"))
        tail = w.compile(os.path.join(HERE, "tailcall.s"))
        # One load command more than the commands' size holds: what follows them is no command.
        with open(twice, "rb") as f:
            data = bytearray(f.read())
        struct.pack_into("<I", data, 16, struct.unpack_from("<I", data, 16)[0] + 1)
        damaged = w.path("damaged.o")
        with open(damaged, "wb") as f:
            f.write(data)
        cases = [  # inputs, what the line must say
            ([absolute, thumb, arm, twice], r"absolute\.s\..*: __TEXT,__text offset 0x[04]: ARM_RELOC_HALF: "),
            ([tail, thumb, arm, twice], r"tailcall\.s\..*: __TEXT,__text offset 0x0: ARM_THUMB_RELOC_BR22: .*B\.W"),
            ([thumb, twice], r"undefined symbol _armFunction \(from .*thumb\.c"),
            ([thumb, arm, twice, w.compile(os.path.join(HERE, "twice.c"), arch="armv7s")],
             r"built for another ARM processor"),
            ([thumb, arm, damaged], r"damaged\.o: offset 0x[0-9a-f]+: load command \d+ runs past the load commands' size"),
        ]
        for inputs, pattern in cases:
            with self.subTest(pattern=pattern):
                out = w.path("refused.dylib")
                result = w.link("refused.dylib", "-arch", "armv7", "-dylib", "-install_name", "/x", *inputs, stub)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr, pattern)
                self.assertFalse(os.path.exists(out))


class Archives(unittest.TestCase):
    """Objects from an archive as either kind of ar tool writes one: GNU's (a table of long
    names) and Darwin's (each long name at its member's start)."""

    def test_members_are_linked_as_the_link_needs_them(self):
        w = Workspace()
        stub = w.stub("imports.tbd", "/usr/lib/libimports.dylib", ["_imported", "_importedData", "_importedFromArm"])
        thumb = w.compile(os.path.join(HERE, "thumb.c"))
        # _armFunction's member needs _helperTwice's, which the link learns only then; the
        # program's member defines nothing the library needs. Two names are past 15 bytes.
        members = {"armFunctionCallingThumb.o": w.compile(os.path.join(HERE, "arm.c"), extra=("-marm",)),
                   "helperTwiceForArmCode.o": w.compile(os.path.join(HERE, "twice.c")),
                   "app.o": w.compile(os.path.join(HERE, "app.c"))}
        named = []
        for name, path in members.items():
            shutil.copyfile(path, w.path(name))
            named.append(w.path(name))
        for kind in ("gnu", "darwin"):
            with self.subTest(kind=kind):
                archive = w.path(f"lib{kind}.a")
                subprocess.run([AR, "rcs", f"--format={kind}", archive, *named], check=True)
                result = w.link(f"{kind}.dylib", "-arch", "armv7", "-dylib", "-install_name", "/usr/lib/x.dylib",
                                thumb, archive, stub)
                self.assertEqual(result.returncode, 0, result.stderr)
                image = Image(w.path(f"{kind}.dylib"))
                self.assertEqual(image.objdump_errors, "")
                self.assertIn("_armFunction", image.symbols)
                self.assertIn("_helperTwice", image.symbols)
                self.assertNotIn("_main", image.symbols)


if __name__ == "__main__":
    unittest.main(verbosity=2)
