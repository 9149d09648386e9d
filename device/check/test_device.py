"""Checks of the phone's binaries and packages, as the device build made them.

Run by ctest from the host build (see CMakeLists.txt); the device build
(scripts/device) comes first."""

import glob
import json
import os
import plistlib
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import macho

SOURCE = os.environ["QKT_SOURCE_DIR"]
DEVICE = os.environ["QKT_DEVICE_BUILD"]
HOST = os.environ["QKT_HOST_BUILD"]
SIGNER = os.environ["QKT_SIGNER"]
OBJDUMP = os.environ.get("QKT_OBJDUMP", "llvm-objdump")
# The arm64e slice's reader: LLVM 22, which knows its chained fixups and its instructions.
OBJDUMP_ARM64E = os.environ.get("QKT_OBJDUMP_ARM64E", "llvm-objdump-22")
NM = os.environ.get("QKT_NM", "llvm-nm")
LD64 = os.environ.get("QKT_LD64", "/usr/lib/llvm-14/bin/ld64.lld")
LIPO = os.environ.get("QKT_LIPO", "llvm-lipo-14")
LD64_ARM64E = os.environ.get("QKT_LD64_ARM64E", "/usr/lib/llvm-22/bin/ld64.lld")
ARM64E_REWRITER = os.environ["QKT_ARM64E_REWRITER"]

BUNDLE_ID = "com.larkspur.quartzkeytints"
LIBRARY = "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib"
SUBSTRATE = "/Library/Frameworks/CydiaSubstrate.framework/CydiaSubstrate"
SETTINGS = "/var/mobile/Library/Preferences/com.larkspur.quartzkeytints.plist"


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(quartzKeyTints VERSION ([0-9.]+)", f.read()).group(1)


VERSION = project_version()

# variant: (stage prefix, architecture, lowest firmware)
VARIANTS = {
    "rootful": ("", "iphoneos-arm", "7.0"),
    "rootless": ("/var/jb", "iphoneos-arm64", "15.0"),
}


def staged(variant, path):
    return os.path.join(DEVICE, "stage", variant) + VARIANTS[variant][0] + path


def package(variant):
    return os.path.join(DEVICE, "%s_%s_%s.deb" % (BUNDLE_ID, VERSION, VARIANTS[variant][1]))


def binaries():
    """(variant, kind, path) of every Mach-O file the packages hold."""
    for variant in VARIANTS:
        yield variant, "library", staged(variant, LIBRARY)
        yield variant, "app", staged(variant, "/Applications/quartzkeytints.app/quartzkeytints")


# The processors of each binary's slices.
SLICES = {
    ("rootful", "library"): ["armv7", "armv7s", "arm64"],
    ("rootful", "app"): ["armv7", "arm64"],
    ("rootless", "library"): ["arm64", "arm64e"],
    ("rootless", "app"): ["arm64"],
}
STUB_TARGETS = {"armv7-ios": "armv7", "armv7s-ios": "armv7s", "arm64-ios": "arm64"}
# The processor whose stub lists a slice links against: the arm64e slice links as arm64.
STUB_ARCHITECTURE = {"arm64e": "arm64"}


def slices():
    """(variant, kind, path, architecture, MachO) of every slice of every binary."""
    for variant, kind, path in binaries():
        for architecture, _, _, m in macho.slices(path):
            yield variant, kind, path, architecture, m


def read_stubs():
    """{short name: (install name, {architecture: symbols})} of the project's text stubs."""
    stubs = {}
    # Substrate's stub is made from a template with the package's path.
    paths = glob.glob(os.path.join(SOURCE, "device", "stubs", "*.tbd")) + \
        glob.glob(os.path.join(DEVICE, "stubs", "*.tbd"))
    for path in paths:
        with open(path) as f:
            text = f.read()
        name = re.search(r"install-name:\s*'([^']+)'", text).group(1)
        symbols = {}
        for targets, listed in re.findall(r"- targets:\s*\[([^\]]*)\]\s*symbols:\s*\[([^\]]*)\]", text):
            for target in targets.split(","):
                symbols.setdefault(STUB_TARGETS[target.strip()], set()).update(
                    s.strip() for s in listed.split(",") if s.strip())
        short = os.path.basename(name).split(".")[0]
        stubs[short] = (name, symbols)
    return stubs


# The icons and launch images the app's bundle carries, drawn by the build.
BUNDLE_ART = ["AppIcon29x29.png", "AppIcon29x29@2x.png", "AppIcon29x29@3x.png", "AppIcon40x40.png",
              "AppIcon40x40@2x.png", "AppIcon40x40@3x.png", "AppIcon60x60@2x.png", "AppIcon60x60@3x.png",
              "AppIcon76x76.png", "AppIcon76x76@2x.png", "Default@2x.png", "Default-568h@2x.png",
              "Default-667h@2x.png", "Default-736h@3x.png"]

class MachOFiles(unittest.TestCase):
    """The header, load commands, exports and imports of every slice of every binary."""

    def test_slices(self):
        for variant, kind, path in binaries():
            with self.subTest(variant=variant, kind=kind):
                found = macho.slices(path)
                self.assertEqual([a for a, _, _, _ in found], SLICES[(variant, kind)])
                for architecture, offset, align, _ in found:
                    if align is not None:  # where lipo puts a slice: at 2^14 for ARM
                        self.assertEqual(align, 14, architecture)
                        self.assertEqual(offset % (1 << align), 0, architecture)

    def test_llvm_reads_every_slice_without_complaint(self):
        for variant, kind, path, architecture, _ in slices():
            with self.subTest(variant=variant, kind=kind, architecture=architecture):
                # LLVM 22 prints arm64e's chains only through --chained-fixups.
                objdump, fixups = ((OBJDUMP_ARM64E, ["--chained-fixups", "--unwind-info"]) if architecture == "arm64e"
                                   else (OBJDUMP, ["--rebase", "--bind", "--lazy-bind"]))
                run = subprocess.run([objdump, "--macho", "--arch", architecture, "--private-headers", "-d"] + fixups +
                                     ["--exports-trie", "--data-in-code", path], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                self.assertNotIn("truncated or malformed", run.stdout)

    def test_headers_and_load_commands(self):
        runtime = ["/usr/lib/libobjc.A.dylib", "/usr/lib/libSystem.B.dylib", "/usr/lib/libc++.1.dylib",
                   "/System/Library/Frameworks/UIKit.framework/UIKit",
                   "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics"]
        # Exactly these: a new dependency is a decision, not an accident of the link. The
        # 32-bit slices bind what their libc++ does not re-export to libc++abi itself.
        linked = {"library": set(runtime) | {SUBSTRATE},
                  "app": set(runtime) | {"/System/Library/Frameworks/Foundation.framework/Foundation"}}
        # The header's processor, exactly: arm64 is not arm64e, and arm64e is of the versioned
        # pointer-authentication ABI, version 0, which iOS 14 and later load.
        cpu = {"armv7": (macho.CPU_TYPE_ARM, macho.CPU_SUBTYPE_ARM_V7),
               "armv7s": (macho.CPU_TYPE_ARM, macho.CPU_SUBTYPE_ARM_V7S), "arm64": (macho.CPU_TYPE_ARM64, 0),
               "arm64e": (macho.CPU_TYPE_ARM64, macho.CPU_SUBTYPE_ARM64E | macho.CPU_SUBTYPE_PTRAUTH_ABI)}
        for variant, kind, path, architecture, m in slices():
            with self.subTest(variant=variant, kind=kind, architecture=architecture):
                prefix = VARIANTS[variant][0]
                wide = architecture.startswith("arm64")
                self.assertEqual(m.magic, macho.MH_MAGIC_64 if wide else macho.MH_MAGIC)
                self.assertEqual((m.cputype, m.cpusubtype), cpu[architecture])
                required = macho.MH_NOUNDEFS | macho.MH_DYLDLINK | macho.MH_TWOLEVEL
                self.assertEqual(m.flags & required, required)
                if architecture == "arm64e":
                    self.assertIsNone(m.version_min)
                    self.assertEqual(m.build_version, (macho.PLATFORM_IOS, "14.0"))
                    # Chained fixups and an exports trie: no opcodes, which arm64e would read
                    # as the older threaded format.
                    self.assertEqual(len(m.command(macho.LC_DYLD_CHAINED_FIXUPS)), 1)
                    self.assertEqual(len(m.command(macho.LC_DYLD_EXPORTS_TRIE)), 1)
                    self.assertFalse(m.command(macho.LC_DYLD_INFO) + m.command(macho.LC_DYLD_INFO_ONLY))
                else:
                    self.assertEqual(m.version_min, "7.0")
                    self.assertFalse(m.command(macho.LC_BUILD_VERSION))
                self.assertEqual(len(m.command(macho.LC_CODE_SIGNATURE)), 1)
                offset, size = m.signature_range
                self.assertEqual(offset + size, len(m.data), "the signature ends the file")
                expected = set(linked[kind]) | (set() if wide else {"/usr/lib/libc++abi.dylib"})
                loads = set(m.load_dylibs)
                if kind == "library":
                    self.assertEqual(m.filetype, macho.MH_DYLIB)
                    self.assertEqual(m.id_dylib, prefix + LIBRARY)
                    self.assertFalse(m.command(macho.LC_MAIN))
                    self.assertEqual(loads, {prefix + p if p == SUBSTRATE else p for p in expected})
                    # Substrate's providers differ in version; none is asked of them.
                    self.assertEqual(m.compatibility_version(prefix + SUBSTRATE), 0)
                    # One module initializer: the hook installer; with chained fixups as a
                    # 32-bit offset, which needs no fixup (dyld signs what it calls).
                    if architecture == "arm64e":
                        self.assertEqual(m.section_size("__DATA", "__mod_init_func"), 0)
                        self.assertEqual(m.section_size("__TEXT", "__init_offsets"), 4)
                    else:
                        self.assertEqual(m.section_size("__DATA", "__mod_init_func"), m.pointer_size)
                else:
                    self.assertEqual(m.filetype, macho.MH_EXECUTE)
                    self.assertTrue(m.flags & macho.MH_PIE)
                    self.assertEqual(len(m.command(macho.LC_MAIN)), 1)
                    self.assertEqual(m.segments()["__PAGEZERO"]["vmsize"], 1 << 32 if wide else 0x4000)
                    self.assertIsNone(m.id_dylib)
                    self.assertEqual(loads, expected)

    def test_exports(self):
        # lld exports the program's header; qkld exports nothing from a program.
        expected = {"library": {"_keyboardBackImage"}, "app": {"__mh_execute_header"}}
        for variant, kind, path, architecture, _ in slices():
            with self.subTest(variant=variant, kind=kind, architecture=architecture):
                wanted = expected[kind] if kind == "library" or architecture.startswith("arm64") else set()
                self.assertEqual(macho.exports(path, NM, architecture), wanted)

    def test_imports_come_from_the_stubs_and_the_stubs_list_only_what_is_imported(self):
        stubs = read_stubs()
        used = {(short, architecture): set() for short, (_, listed) in stubs.items() for architecture in listed}
        for variant, kind, path, architecture, m in slices():
            with self.subTest(variant=variant, kind=kind, architecture=architecture):
                if m.command(macho.LC_DYLD_CHAINED_FIXUPS):
                    found = {f["import_"][:2] for f in macho.chained_fixups(m)[1] if f["kind"] == "bind"}
                else:
                    found = macho.imports(path, OBJDUMP, architecture)
                self.assertTrue(found)
                listed_for = STUB_ARCHITECTURE.get(architecture, architecture)
                for library, symbol in found:
                    self.assertIn(library, stubs, "%s binds %s to an unknown library" % (kind, symbol))
                    self.assertIn(symbol, stubs[library][1].get(listed_for, set()),
                                  "%s is not in %s's stub for %s" % (symbol, library, listed_for))
                    used[(library, listed_for)].add(symbol)
        for short, (_, listed) in stubs.items():
            for architecture, symbols in listed.items():
                with self.subTest(stub=short, architecture=architecture):
                    self.assertEqual(symbols - used[(short, architecture)], set(), "listed but imported by no slice")

    def test_rootless_binaries_hold_only_rootless_paths(self):
        for variant, kind, path in binaries():
            with open(path, "rb") as f:
                data = f.read()
            with self.subTest(variant=variant, kind=kind):
                for place in (b"/Library/MobileSubstrate/", b"/Library/Frameworks/CydiaSubstrate"):
                    for found in re.finditer(re.escape(place), data):
                        before = data[max(0, found.start() - 7):found.start()]
                        self.assertEqual(before == b"/var/jb", variant == "rootless", place)
                # The settings file stays where the system keeps it.
                if kind == "library":
                    self.assertTrue(SETTINGS.encode() + b"\0" in data, "no settings path")

    def test_library_holds_the_installation_table(self):
        names = [b"UIKBRenderFactory", b"UIPeripheralHostView", b"UIKBRenderConfig", b"UITextInputTraits",
                 b"SBControlCenterContentContainerView", b"SBHUDView",
                 b"backgroundTraitsForKeyplane:", b"debugWithobj:", b"layoutSubviews", b"inputBackdropView",
                 b"createImageWithColor:", b"isOpen", b"setLightKeyboard:", b"keyboardAppearance",
                 b"v@:@", b"@@:@"]
        for variant, kind, _, architecture, m in slices():
            if kind != "library":
                continue
            # isOpen's encoding: the boolean is a signed char on 32-bit ARM, a bool on arm64
            # and arm64e.
            boolean, other = (b"B@:", b"c@:") if architecture.startswith("arm64") else (b"c@:", b"B@:")
            for name in names + [boolean]:
                with self.subTest(variant=variant, architecture=architecture, name=name):
                    self.assertTrue(name + b"\0" in m.data, "%s is missing" % name.decode())
            self.assertFalse(other + b"\0" in m.data, "%s in the %s slice" % (other.decode(), architecture))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def arm64e_slice(path):
    return [m for architecture, _, _, m in macho.slices(path) if architecture == "arm64e"][0]


def check_arm64e_fixups(test, m):
    """Every chained pointer of an arm64e slice: the format, each one's place and target,
    and the authenticated ones, which are exactly the personality slots."""
    formats, fixups = macho.chained_fixups(m)
    test.assertTrue(fixups)
    test.assertEqual(set(formats.values()), {macho.DYLD_CHAINED_PTR_ARM64E})
    personality = macho.personality_slots(m)
    test.assertEqual({f["address"] for f in fixups if f["auth"]}, personality)
    for f in fixups:
        with test.subTest(address=hex(f["address"])):
            place = m.section_at(f["address"])
            test.assertIsNotNone(place, "a fixup outside every section")
            test.assertEqual(f["address"] % 8, 0)
            if f["kind"] == "rebase":
                test.assertIsNotNone(m.section_at(f["target"]), "a rebase to %#x, outside the image" % f["target"])
                test.assertEqual(f.get("high8", 0), 0)
            if f["auth"]:
                # As the unwinder authenticates it: key IA, the slot's address, discriminator 0.
                test.assertEqual((f["key"], f["addr_div"], f["diversity"]), ("IA", 1, 0))
                test.assertEqual(place, ("__DATA_CONST", "__auth_got"))
            else:
                test.assertNotEqual(place[1], "__auth_got")
    # Every slot of both tables is filled by a fixup, and __auth_got holds the personality alone.
    filled = {f["address"] for f in fixups}
    for name in ("__got", "__auth_got"):
        addr, size, _ = m.segments()["__DATA_CONST"]["sections"][name]
        test.assertEqual(set(range(addr, addr + size, 8)) - filled, set(), name)
    test.assertEqual(m.section_size("__DATA_CONST", "__auth_got"), 8 * len(personality))
    return fixups


class Arm64e(unittest.TestCase):
    """The rootless library's arm64e slice: its chained pointers, its code and qkarm64e,
    which makes lld's arm64 link of arm64e code an arm64e image."""

    def test_every_chained_pointer(self):
        m = arm64e_slice(staged("rootless", LIBRARY))
        fixups = check_arm64e_fixups(self, m)
        # The library's are binds to the system alone, none weak, none past the symbol.
        self.assertEqual({(f["kind"], f["import_"][2], f["addend"]) for f in fixups}, {("bind", False, 0)})
        authenticated = [f["import_"] for f in fixups if f["auth"]]
        self.assertEqual(authenticated, [("libc++", "___gxx_personality_v0", False)])

    def test_code_authenticates_its_pointers(self):
        # Return addresses signed with IB, the hooks' implementations signed IA/0 in code
        # and the replaced ones called authenticated: what a compiler without arm64e's
        # defaults would leave out without a word.
        text = subprocess.run([OBJDUMP_ARM64E, "--macho", "--arch", "arm64e", "-d", staged("rootless", LIBRARY)],
                              check=True, capture_output=True, text=True).stdout
        mnemonics = {line.split("\t")[2] for line in text.splitlines() if line.count("\t") >= 2}
        for wanted in ("pacibsp", "retab", "paciza"):
            self.assertIn(wanted, mnemonics)
        self.assertTrue(mnemonics & {"blraaz", "braaz"}, "no authenticated call")
        self.assertNotIn(".long", mnemonics, "an instruction LLVM does not know")

    def probe(self, scratch, source):
        """lld 22's arm64 link of an arm64e object, as the device build links the slice."""
        path = os.path.join(scratch, "probe.cpp")
        with open(path, "w") as f:
            f.write(source)
        objects = os.path.join(scratch, "probe.o")
        subprocess.run(["clang++-22", "-target", "arm64e-apple-ios14.0", "-nostdlibinc", "-fexceptions", "-Os", "-c",
                        path, "-o", objects], check=True)
        stubs = [os.path.join(SOURCE, "device", "stubs", name) for name in ("libSystem.tbd", "libc++.tbd")]
        out = os.path.join(scratch, "probe.dylib")
        subprocess.run([LD64_ARM64E, "-arch", "arm64", "-platform_version", "ios", "14.0", "14.0", "-dylib",
                        "-fixup_chains", "-adhoc_codesign", "-o", out, objects] + stubs, check=True)
        return out

    def test_rewrite_keeps_every_target(self):
        # Rebases (a table of strings), binds with and without an addend, and the
        # personality of a function that catches: __got, then __const in the same segment.
        source = """
            extern "C" unsigned long strlen(const char*);
            extern "C" char __stack_chk_guard[];
            extern "C" const char* const names[] = {"first", "second", "third"};
            extern "C" void* const guard = __stack_chk_guard;
            extern "C" void* const inside = __stack_chk_guard + 8;
            int call(void (*f)()) { try { f(); } catch (...) { return int(strlen(names[1])); } return 0; }
        """
        with tempfile.TemporaryDirectory() as scratch:
            path = self.probe(scratch, source)
            with open(path, "rb") as f:
                before = macho.MachO(path, f.read())
            run = subprocess.run([ARM64E_REWRITER, path], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(path, "rb") as f:
                after = macho.MachO(path, f.read())
            self.assertEqual(after.cpusubtype, macho.CPU_SUBTYPE_ARM64E | macho.CPU_SUBTYPE_PTRAUTH_ABI)
            old_formats, old = macho.chained_fixups(before)
            self.assertEqual(set(old_formats.values()), {macho.DYLD_CHAINED_PTR_64})
            new = check_arm64e_fixups(self, after)
            strip = lambda fixups: [{k: v for k, v in f.items() if k not in ("auth", "key", "addr_div", "diversity")}
                                    for f in fixups]
            self.assertEqual(strip(new), strip(old))
            kinds = {(f["kind"], f["auth"], bool(f.get("addend"))) for f in new}
            self.assertEqual(kinds, {("rebase", False, False), ("bind", False, False), ("bind", False, True),
                                     ("bind", True, False)})
            self.assertIn("%d rebases" % sum(f["kind"] == "rebase" for f in new), run.stdout)
            # The sections after __auth_got keep their symbols: the header gained a section.
            self.assertEqual(subprocess.run([OBJDUMP_ARM64E, "--macho", "--syms", path], capture_output=True,
                                            text=True).stderr, "")
            for name in ("_names", "_guard", "_inside"):
                symbols = subprocess.run([OBJDUMP_ARM64E, "--macho", "--syms", path], capture_output=True,
                                         text=True).stdout
                line = [l for l in symbols.splitlines() if l.endswith(" " + name)]
                self.assertEqual(len(line), 1, name)
                self.assertEqual(after.section_at(int(line[0].split()[0], 16)), before.section_at(
                    int(line[0].split()[0], 16)), name)

    def test_rewrite_refuses_what_it_cannot_make_arm64e_and_leaves_it(self):
        arm64 = [m for _, _, _, m in macho.slices(staged("rootful", LIBRARY)) if m.architecture == "arm64"][0]
        cases = {
            "32-bit ARM": (thin32(macho.CPU_SUBTYPE_ARM_V7), "not a thin arm64 Mach-O file"),
            "already arm64e": (arm64e_slice(staged("rootless", LIBRARY)).data, "already an arm64e file"),
            "fixups as opcodes": (arm64.data, "link with -fixup_chains"),
            "universal": (read(staged("rootless", LIBRARY)), "not a thin arm64 Mach-O file"),
            "truncated": (arm64.data[:200], "load commands"),
        }
        with tempfile.TemporaryDirectory() as scratch:
            for name, (content, message) in cases.items():
                with self.subTest(case=name):
                    target = os.path.join(scratch, "file")
                    with open(target, "wb") as f:
                        f.write(content)
                    run = subprocess.run([ARM64E_REWRITER, target], capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(message, run.stderr)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), content)


class Stubs(unittest.TestCase):
    """A link against the stubs takes what they list and refuses anything else."""

    def link(self, source, scratch):
        # arm64's link: the stubs that serve arm64 (libc++abi's serves only 32-bit ARM).
        stubs = [path for path in glob.glob(os.path.join(SOURCE, "device", "stubs", "*.tbd"))
                 if "arm64-ios" in open(path).read()]
        c_file = os.path.join(scratch, "probe.c")
        with open(c_file, "w") as f:
            f.write(source)
        env = dict(os.environ)
        env.pop("LIBRARY_PATH", None)
        return subprocess.run(["clang", "-target", "arm64-apple-ios7.0", "-nostdlibinc", "-fuse-ld=lld",
                               "--ld-path=" + LD64, "-mlinker-version=609", "-nostdlib", "-dynamiclib",
                               "-o", os.path.join(scratch, "probe.dylib"), c_file] + stubs,
                              capture_output=True, text=True, env=env)

    def test_only_listed_symbols_link(self):
        cases = {
            # symbol the probe calls: whether the link succeeds
            "objc_msgSend": True,
            "UIApplicationMain": True,
            "objc_setAssociatedObject": False,  # the runtime has it, the system does not use it
            "NSStringFromClass": False,
            "printf": False,
        }
        with tempfile.TemporaryDirectory() as scratch:
            for symbol, links in cases.items():
                with self.subTest(symbol=symbol):
                    run = self.link("extern void %s(void);\nvoid probe(void) { %s(); }\n" % (symbol, symbol),
                                    scratch)
                    self.assertEqual(run.returncode == 0, links, run.stderr)
                    if not links:
                        self.assertIn("undefined symbol: _" + symbol, run.stderr)


def thin32(subtype, filetype=macho.MH_DYLIB, code=b"\x70\x47"):
    """A small 32-bit ARM file as a link leaves it for signing: __TEXT (the header and
    `code`), __LINKEDIT and an empty code signature at its end."""
    text_size = 0x1000
    linkedit = b"\xAB" * 16
    commands = [
        struct.pack("<II16sIIIIiiII", macho.LC_SEGMENT, 56, b"__TEXT", 0x4000, text_size, 0, text_size, 5, 5, 0, 0),
        struct.pack("<II16sIIIIiiII", macho.LC_SEGMENT, 56, b"__LINKEDIT", 0x4000 + text_size, 0x1000,
                    text_size, len(linkedit), 1, 1, 0, 0),
        struct.pack("<IIII", macho.LC_CODE_SIGNATURE, 16, text_size + len(linkedit), 0),
    ]
    if filetype == macho.MH_DYLIB:
        commands.append(struct.pack("<IIIIII", macho.LC_ID_DYLIB, 32, 24, 0, 1 << 16, 1 << 16) + b"/probe\0\0")
    header = struct.pack("<IiiIIII", macho.MH_MAGIC, macho.CPU_TYPE_ARM, subtype, filetype, len(commands),
                         sum(map(len, commands)), macho.MH_NOUNDEFS | macho.MH_DYLDLINK | macho.MH_TWOLEVEL)
    body = header + b"".join(commands) + code
    return body + b"\0" * (text_size - len(body)) + linkedit


class Signatures(unittest.TestCase):
    """Both code directories of every binary, recomputed page by page."""

    REQUIREMENTS = struct.pack(">III", macho.CSMAGIC_REQUIREMENTS, 12, 0)

    def check_signature(self, m, identifier, info=None, main=False):
        slots = macho.read_signature(m)
        self.assertEqual(set(slots), {macho.CSSLOT_CODEDIRECTORY, macho.CSSLOT_REQUIREMENTS,
                                      macho.CSSLOT_ALTERNATE_CODEDIRECTORIES})  # no entitlements
        self.assertEqual(slots[macho.CSSLOT_REQUIREMENTS][1], self.REQUIREMENTS)
        offset, size = m.signature_range
        self.assertEqual(offset + size, len(m.data), "the signature ends the file")
        linkedit = m.segments()["__LINKEDIT"]
        self.assertEqual(linkedit["fileoff"] + linkedit["filesize"], len(m.data))
        self.assertGreaterEqual(linkedit["vmsize"], linkedit["filesize"])
        for slot, hash_type in ((macho.CSSLOT_CODEDIRECTORY, 1), (macho.CSSLOT_ALTERNATE_CODEDIRECTORIES, 2)):
            with self.subTest(architecture=m.architecture, slot=slot):
                magic, blob = slots[slot]
                self.assertEqual(magic, macho.CSMAGIC_CODEDIRECTORY)
                cd = macho.parse_code_directory(blob)
                self.assertEqual(cd["hash_type"], hash_type)
                self.assertEqual(cd["flags"] & 0x2, 0x2)  # ad hoc
                self.assertEqual(cd["page_size"], 4096)
                self.assertEqual(cd["identifier"], identifier)
                self.assertEqual(cd["exec_seg_flags"], 1 if main else 0)
                self.assertEqual(macho.verify_code_directory(m, cd, info, self.REQUIREMENTS), [])

    def test_every_page_hash_of_both_kinds(self):
        for variant, kind, path in binaries():
            info = None
            if kind == "app":
                with open(os.path.join(os.path.dirname(path), "Info.plist"), "rb") as f:
                    info = f.read()
            for _, _, _, m in macho.slices(path):
                with self.subTest(variant=variant, kind=kind, architecture=m.architecture):
                    self.check_signature(m, BUNDLE_ID if kind == "app" else "quartzKeyTints", info, kind == "app")

    def sign(self, path, identifier, info=None):
        command = [SIGNER, "--identifier", identifier] + (["--info-plist", info] if info else []) + [path]
        subprocess.run(command, check=True)
        with open(path, "rb") as f:
            return f.read()

    def test_32_bit_and_universal_files(self):
        with tempfile.TemporaryDirectory() as scratch:
            def write(name, data):
                path = os.path.join(scratch, name)
                with open(path, "wb") as f:
                    f.write(data)
                return path
            info = write("Info.plist", b"<plist><dict/></plist>\n")
            armv7 = write("armv7", thin32(macho.CPU_SUBTYPE_ARM_V7))
            armv7s_app = write("armv7s", thin32(macho.CPU_SUBTYPE_ARM_V7S, macho.MH_EXECUTE, b"\x00\xbf" * 3000))
            arm64 = os.path.join(scratch, "arm64")
            subprocess.run([LIPO, staged("rootful", LIBRARY), "-thin", "arm64", "-output", arm64], check=True)
            universal = os.path.join(scratch, "universal")
            subprocess.run([LIPO, "-create", armv7, armv7s_app, arm64, "-output", universal], check=True)
            cases = {
                # name: (file, Info.plist, architectures)
                "armv7 library": (armv7, None, ["armv7"]),
                "armv7s app, its code past the first page": (armv7s_app, info, ["armv7s"]),
                "universal, arm64 signed before": (universal, info, ["armv7", "armv7s", "arm64"]),
            }
            for name, (path, plist, architectures) in cases.items():
                with self.subTest(case=name):
                    signed = self.sign(path, "com.example.probe", plist)
                    with open(info, "rb") as f:
                        info_bytes = f.read() if plist else None
                    found = macho.slices(path)
                    self.assertEqual([a for a, _, _, _ in found], architectures)
                    for _, _, _, m in found:
                        main = m.filetype == macho.MH_EXECUTE
                        self.check_signature(m, "com.example.probe", info_bytes, main)
                    self.assertEqual(self.sign(path, "com.example.probe", plist), signed, "signing again")
            # The signed slices lie where lipo puts them.
            parts = []
            for architecture, offset, align, m in macho.slices(universal):
                self.assertEqual(offset % (1 << align), 0)
                parts.append(write("slice-" + architecture, m.data))
            again = os.path.join(scratch, "again")
            subprocess.run([LIPO, "-create"] + parts + ["-output", again], check=True)
            with open(again, "rb") as a, open(universal, "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_a_changed_byte_fails_the_check(self):
        path = staged("rootful", LIBRARY)
        for _, _, _, m in macho.slices(path):
            m.data = bytearray(m.data)
            m.data[5000] ^= 0xFF
            for slot in (macho.CSSLOT_CODEDIRECTORY, macho.CSSLOT_ALTERNATE_CODEDIRECTORIES):
                with self.subTest(architecture=m.architecture, slot=slot):
                    cd = macho.parse_code_directory(macho.read_signature(m)[slot][1])
                    self.assertEqual(len(macho.verify_code_directory(m, cd)), 1)

    def test_signer_refuses_what_it_cannot_sign_and_leaves_it(self):
        arm64 = [m for _, _, _, m in macho.slices(staged("rootful", LIBRARY)) if m.architecture == "arm64"][0]
        good = bytes(arm64.data)
        armv7 = thin32(macho.CPU_SUBTYPE_ARM_V7)
        no_signature = bytearray(good)
        cmd_at = arm64.command(macho.LC_CODE_SIGNATURE)[0][1]
        struct.pack_into("<I", no_signature, cmd_at, 0x26)  # now a function-starts command
        # __LINKEDIT from the file's start and the signature inside the load commands.
        signature_in_commands = bytearray(good)
        for cmd, at, _ in arm64.command(macho.LC_SEGMENT_64):
            if good[at + 8:at + 24].rstrip(b"\0") == b"__LINKEDIT":
                struct.pack_into("<Q", signature_in_commands, at + 40, 0)
        struct.pack_into("<I", signature_in_commands, cmd_at + 8, cmd_at + 10)
        fat = lambda *entries: struct.pack(">II", macho.FAT_MAGIC, len(entries)) + b"".join(
            struct.pack(">iIIII", *entry) for entry in entries)
        cases = {
            "not Mach-O": (b"#!/bin/sh\necho hello\n", "not a Mach-O file for the phone"),
            "32-bit, not ARM": (armv7[:4] + struct.pack("<I", 7) + armv7[8:], "not a 32-bit ARM Mach-O file"),
            "32-bit header, arm64 inside": (struct.pack("<I", 0xFEEDFACE) + good[4:], "not a 32-bit ARM Mach-O file"),
            "x86_64": (good[:4] + struct.pack("<I", 0x01000007) + good[8:], "not an arm64 Mach-O file"),
            "truncated": (good[:100], "load commands"),
            "32-bit truncated": (armv7[:60], "load commands"),
            "no signature command": (bytes(no_signature), "no code signature command"),
            "signature in the load commands": (bytes(signature_in_commands), "not inside __LINKEDIT"),
            "universal, a slice past the end": (fat((12, 9, 4096, 1 << 20, 14)), "its armv7 slice lies outside the file"),
            "universal, no slices": (fat(), "holds 0 slices"),
            "universal, one slice unsigned": (fat((12, 9, 4096, len(armv7), 12), (12, 11, 8192, 100, 12)) +
                                              b"\0" * (4096 - 48) + armv7 + b"\0" * 100,
                                              "its armv7s slice: not a Mach-O file"),
        }
        with tempfile.TemporaryDirectory() as scratch:
            for name, (content, message) in cases.items():
                with self.subTest(case=name):
                    target = os.path.join(scratch, "file")
                    with open(target, "wb") as f:
                        f.write(content)
                    run = subprocess.run([SIGNER, "--identifier", "x", target], capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(message, run.stderr)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), content)
            # Signing again gives the same bytes: the signer replaces a signature it made.
            target = os.path.join(scratch, "again.dylib")
            shutil.copyfile(staged("rootful", LIBRARY), target)
            with open(target, "rb") as f:
                before = f.read()
            self.assertEqual(self.sign(target, "quartzKeyTints"), before)


class Packages(unittest.TestCase):
    """Both packages' control fields, paths, owners and modes."""

    def test_control_fields(self):
        for variant, (_, arch, firmware) in VARIANTS.items():
            with self.subTest(variant=variant):
                text = subprocess.run(["dpkg-deb", "-f", package(variant)], check=True, capture_output=True,
                                      text=True).stdout
                fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", text, re.M))
                self.assertEqual(set(fields), {"Package", "Name", "Version", "Architecture", "Maintainer", "Author",
                                               "Section", "Depends", "Description"})
                self.assertEqual(fields["Package"], BUNDLE_ID)
                self.assertEqual(fields["Name"], "QuartzKeyTints")
                self.assertEqual(fields["Version"], VERSION)
                self.assertEqual(fields["Architecture"], arch)
                self.assertEqual(fields["Section"], "Tweaks")
                self.assertEqual(fields["Depends"], "mobilesubstrate (>= 0.9.5000), firmware (>= %s)" % firmware)
                members = subprocess.run(["dpkg-deb", "--ctrl-tarfile", package(variant)], check=True,
                                         capture_output=True).stdout
                listing = subprocess.run(["tar", "-t"], input=members, check=True, capture_output=True).stdout
                self.assertEqual(set(listing.decode().split()) - {"./"}, {"./control"}, "no maintainer scripts")

    def test_paths_owners_and_modes(self):
        for variant, (prefix, _, _) in VARIANTS.items():
            with self.subTest(variant=variant):
                listing = subprocess.run(["dpkg-deb", "-c", package(variant)], check=True, capture_output=True,
                                         text=True).stdout
                files = {}
                for line in listing.splitlines():
                    mode, owner, _size, _date, _time, path = line.split(None, 5)
                    self.assertEqual(owner, "root/root", path)
                    files[path.lstrip(".").rstrip("/") or "/"] = mode
                expected = {
                    prefix + LIBRARY: "-rwxr-xr-x",
                    prefix + "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist": "-rw-r--r--",
                    prefix + "/Applications/quartzkeytints.app/quartzkeytints": "-rwxr-xr-x",
                    prefix + "/Applications/quartzkeytints.app/Info.plist": "-rw-r--r--",
                }
                expected.update({prefix + "/Applications/quartzkeytints.app/" + name: "-rw-r--r--"
                                 for name in BUNDLE_ART})
                self.assertEqual({p: m for p, m in files.items() if not m.startswith("d")}, expected)
                self.assertTrue(all(m == "drwxr-xr-x" for m in files.values() if m.startswith("d")))

    def test_package_contents_are_the_staged_files(self):
        for variant in VARIANTS:
            with tempfile.TemporaryDirectory() as root, self.subTest(variant=variant):
                subprocess.run(["dpkg-deb", "-x", package(variant), root], check=True)
                for _, kind, path in binaries():
                    if not path.startswith(os.path.join(DEVICE, "stage", variant)):
                        continue
                    inside = root + path[len(os.path.join(DEVICE, "stage", variant)):]
                    with open(inside, "rb") as a, open(path, "rb") as b:
                        self.assertEqual(a.read(), b.read(), kind)
                filter_path = root + VARIANTS[variant][0] + "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist"
                with open(filter_path, "rb") as a, open(os.path.join(SOURCE, "hooks", "quartzKeyTints.plist"), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_app_info_plist(self):
        for variant in VARIANTS:
            with open(staged(variant, "/Applications/quartzkeytints.app/Info.plist"), "rb") as f:
                info = plistlib.load(f)
            with self.subTest(variant=variant):
                self.assertEqual(info["CFBundleExecutable"], "quartzkeytints")
                self.assertEqual(info["CFBundleIdentifier"], BUNDLE_ID)
                self.assertEqual(info["CFBundleName"], "QuartzKeyTints")
                self.assertEqual(info["CFBundleDisplayName"], "QuartzKeyTints")
                self.assertEqual(info["CFBundleVersion"], VERSION)
                self.assertEqual(info["CFBundleShortVersionString"], VERSION)
                self.assertEqual(info["CFBundlePackageType"], "APPL")
                self.assertEqual(info["CFBundleSupportedPlatforms"], ["iPhoneOS"])
                self.assertEqual(info["MinimumOSVersion"], "7.0")
                self.assertEqual(info["UIDeviceFamily"], [1, 2])
                # The oldest processor the package's app carries.
                self.assertEqual(info["UIRequiredDeviceCapabilities"], ["armv7" if variant == "rootful" else "arm64"])
                self.assertIs(info["LSRequiresIPhoneOS"], True)
                self.assertEqual(info["CFBundleIcons"]["CFBundlePrimaryIcon"]["CFBundleIconFiles"],
                                 ["AppIcon29x29", "AppIcon40x40", "AppIcon60x60"])
                self.assertEqual([(i["UILaunchImageName"], i["UILaunchImageSize"]) for i in info["UILaunchImages"]],
                                 [("Default", "{320, 480}"), ("Default-568h", "{320, 568}"),
                                  ("Default-667h", "{375, 667}"), ("Default-736h", "{414, 736}")])


class Sources(unittest.TestCase):
    """The device build compiles the very files the simulated build compiles."""

    def system_files(self, build):
        with open(os.path.join(build, "compile_commands.json")) as f:
            entries = json.load(f)
        folders = tuple(os.path.join(SOURCE, d) + os.sep for d in ("settings", "hooks", "app"))
        return {os.path.relpath(e["file"], SOURCE) for e in entries
                if os.path.realpath(e["file"]).startswith(tuple(os.path.realpath(f) for f in folders))}

    def test_same_system_sources(self):
        host = self.system_files(HOST)
        self.assertTrue(host)
        # arm64's build and each 32-bit slice's compile them all.
        for build in (DEVICE, os.path.join(DEVICE, "armv7"), os.path.join(DEVICE, "armv7s")):
            with self.subTest(build=os.path.basename(build)):
                self.assertEqual(self.system_files(build), host)
        # arm64e's configures them all and builds the hook library's.
        self.assertEqual(self.system_files(os.path.join(DEVICE, "arm64e")), host)


if __name__ == "__main__":
    unittest.main()
