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
NM = os.environ.get("QKT_NM", "llvm-nm")
LD64 = os.environ.get("QKT_LD64", "/usr/lib/llvm-14/bin/ld64.lld")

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


def read_stubs():
    """{short name: (install name, symbols)} of the project's text stubs."""
    stubs = {}
    # Substrate's stub is made from a template with the package's path.
    paths = glob.glob(os.path.join(SOURCE, "device", "stubs", "*.tbd")) + \
        glob.glob(os.path.join(DEVICE, "stubs", "*.tbd"))
    for path in paths:
        with open(path) as f:
            text = f.read()
        name = re.search(r"install-name:\s*'([^']+)'", text).group(1)
        symbols = set()
        for listed in re.findall(r"symbols:\s*\[([^\]]*)\]", text):
            symbols |= {s.strip() for s in listed.split(",") if s.strip()}
        short = os.path.basename(name).split(".")[0]
        stubs[short] = (name, symbols)
    return stubs


# The icons and launch images the app's bundle carries, drawn by the build.
BUNDLE_ART = ["AppIcon29x29.png", "AppIcon29x29@2x.png", "AppIcon29x29@3x.png", "AppIcon40x40.png",
              "AppIcon40x40@2x.png", "AppIcon40x40@3x.png", "AppIcon60x60@2x.png", "AppIcon60x60@3x.png",
              "AppIcon76x76.png", "AppIcon76x76@2x.png", "Default@2x.png", "Default-568h@2x.png",
              "Default-667h@2x.png", "Default-736h@3x.png"]

class MachOFiles(unittest.TestCase):
    """The header, load commands, exports and imports of every binary."""

    def test_headers_and_load_commands(self):
        runtime = ["/usr/lib/libobjc.A.dylib", "/usr/lib/libSystem.B.dylib", "/usr/lib/libc++.1.dylib",
                   "/System/Library/Frameworks/UIKit.framework/UIKit",
                   "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics"]
        # Exactly these: a new dependency is a decision, not an accident of the link.
        linked = {"library": set(runtime) | {SUBSTRATE},
                  "app": set(runtime) | {"/System/Library/Frameworks/Foundation.framework/Foundation"}}
        for variant, kind, path in binaries():
            with self.subTest(variant=variant, kind=kind):
                m = macho.MachO(path)
                prefix = VARIANTS[variant][0]
                self.assertEqual(m.magic, macho.MH_MAGIC_64)
                self.assertEqual(m.cputype, macho.CPU_TYPE_ARM64)
                self.assertEqual(m.cpusubtype & 0xFFFFFF, 0)  # all arm64, not arm64e
                required = macho.MH_NOUNDEFS | macho.MH_DYLDLINK | macho.MH_TWOLEVEL
                self.assertEqual(m.flags & required, required)
                self.assertEqual(m.version_min, "7.0")
                self.assertFalse(m.command(macho.LC_BUILD_VERSION))
                self.assertEqual(len(m.command(macho.LC_CODE_SIGNATURE)), 1)
                offset, size = m.signature_range
                self.assertEqual(offset + size, len(m.data), "the signature ends the file")
                loads = set(m.load_dylibs)
                if kind == "library":
                    self.assertEqual(m.filetype, macho.MH_DYLIB)
                    self.assertEqual(m.id_dylib, prefix + LIBRARY)
                    self.assertFalse(m.command(macho.LC_MAIN))
                    self.assertEqual(loads, {prefix + p if p == SUBSTRATE else p for p in linked[kind]})
                    # Substrate's providers differ in version; none is asked of them.
                    self.assertEqual(m.compatibility_version(prefix + SUBSTRATE), 0)
                    # One module initializer: the hook installer.
                    self.assertEqual(m.section_size("__DATA", "__mod_init_func"), 8)
                else:
                    self.assertEqual(m.filetype, macho.MH_EXECUTE)
                    self.assertTrue(m.flags & macho.MH_PIE)
                    self.assertEqual(len(m.command(macho.LC_MAIN)), 1)
                    self.assertEqual(m.segments()["__PAGEZERO"]["vmsize"], 1 << 32)
                    self.assertIsNone(m.id_dylib)
                    self.assertEqual(loads, linked[kind])

    def test_exports(self):
        expected = {"library": {"_keyboardBackImage"}, "app": {"__mh_execute_header"}}
        for variant, kind, path in binaries():
            with self.subTest(variant=variant, kind=kind):
                self.assertEqual(macho.exports(path, NM), expected[kind])

    def test_imports_come_from_the_stubs_and_the_stubs_list_only_what_is_imported(self):
        stubs = read_stubs()
        used = {short: set() for short in stubs}
        for variant, kind, path in binaries():
            with self.subTest(variant=variant, kind=kind):
                found = macho.imports(path, OBJDUMP)
                self.assertTrue(found)
                for library, symbol in found:
                    self.assertIn(library, stubs, "%s binds %s to an unknown library" % (kind, symbol))
                    self.assertIn(symbol, stubs[library][1], "%s is not in %s's stub" % (symbol, library))
                    used[library].add(symbol)
        for short, (_, symbols) in stubs.items():
            self.assertEqual(symbols - used[short], set(), "stub %s lists what no binary imports" % short)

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
                 b"v@:@", b"@@:@", b"B@:"]
        for variant in VARIANTS:
            with open(staged(variant, LIBRARY), "rb") as f:
                data = f.read()
            for name in names:
                with self.subTest(variant=variant, name=name):
                    self.assertTrue(name + b"\0" in data, "%s is missing" % name.decode())


class Stubs(unittest.TestCase):
    """A link against the stubs takes what they list and refuses anything else."""

    def link(self, source, scratch):
        stubs = [path for path in glob.glob(os.path.join(SOURCE, "device", "stubs", "*.tbd"))]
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


class Signatures(unittest.TestCase):
    """Both code directories of every binary, recomputed page by page."""

    def test_every_page_hash_of_both_kinds(self):
        requirements = struct.pack(">III", macho.CSMAGIC_REQUIREMENTS, 12, 0)
        for variant, kind, path in binaries():
            m = macho.MachO(path)
            slots = macho.read_signature(m)
            info = None
            if kind == "app":
                with open(os.path.join(os.path.dirname(path), "Info.plist"), "rb") as f:
                    info = f.read()
            self.assertEqual(set(slots), {macho.CSSLOT_CODEDIRECTORY, macho.CSSLOT_REQUIREMENTS,
                                          macho.CSSLOT_ALTERNATE_CODEDIRECTORIES})  # no entitlements
            self.assertEqual(slots[macho.CSSLOT_REQUIREMENTS][1], requirements)
            for slot, hash_type in ((macho.CSSLOT_CODEDIRECTORY, 1), (macho.CSSLOT_ALTERNATE_CODEDIRECTORIES, 2)):
                with self.subTest(variant=variant, kind=kind, slot=slot):
                    magic, blob = slots[slot]
                    self.assertEqual(magic, macho.CSMAGIC_CODEDIRECTORY)
                    cd = macho.parse_code_directory(blob)
                    self.assertEqual(cd["hash_type"], hash_type)
                    self.assertEqual(cd["flags"] & 0x2, 0x2)  # ad hoc
                    self.assertEqual(cd["page_size"], 4096)
                    self.assertEqual(cd["identifier"], BUNDLE_ID if kind == "app" else "quartzKeyTints")
                    self.assertEqual(cd["exec_seg_flags"], 1 if kind == "app" else 0)
                    self.assertEqual(macho.verify_code_directory(m, cd, info, requirements), [])

    def test_a_changed_byte_fails_the_check(self):
        path = staged("rootful", LIBRARY)
        m = macho.MachO(path)
        m.data = bytearray(m.data)
        m.data[5000] ^= 0xFF
        for slot in (macho.CSSLOT_CODEDIRECTORY, macho.CSSLOT_ALTERNATE_CODEDIRECTORIES):
            cd = macho.parse_code_directory(macho.read_signature(m)[slot][1])
            self.assertEqual(len(macho.verify_code_directory(m, cd)), 1)

    def test_signer_refuses_what_it_cannot_sign_and_leaves_it(self):
        with open(staged("rootful", LIBRARY), "rb") as f:
            good = f.read()
        no_signature = bytearray(good)
        m = macho.MachO(staged("rootful", LIBRARY))
        cmd_at = m.command(macho.LC_CODE_SIGNATURE)[0][1]
        struct.pack_into("<I", no_signature, cmd_at, 0x26)  # now a function-starts command
        # __LINKEDIT from the file's start and the signature inside the load commands.
        signature_in_commands = bytearray(good)
        for cmd, at, _ in m.command(macho.LC_SEGMENT_64):
            if good[at + 8:at + 24].rstrip(b"\0") == b"__LINKEDIT":
                struct.pack_into("<Q", signature_in_commands, at + 40, 0)
        struct.pack_into("<I", signature_in_commands, cmd_at + 8, cmd_at + 10)
        cases = {
            "not Mach-O": (b"#!/bin/sh\necho hello\n", "not a 64-bit Mach-O file"),
            "32-bit": (struct.pack("<I", 0xFEEDFACE) + good[4:], "not a 64-bit Mach-O file"),
            "x86_64": (good[:4] + struct.pack("<I", 0x01000007) + good[8:], "not an arm64 Mach-O file"),
            "truncated": (good[:100], "load commands"),
            "no signature command": (bytes(no_signature), "no code signature command"),
            "signature in the load commands": (bytes(signature_in_commands), "not inside __LINKEDIT"),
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
            subprocess.run([SIGNER, "--identifier", "quartzKeyTints", target], check=True)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), good)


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
                self.assertEqual(info["UIRequiredDeviceCapabilities"], ["arm64"])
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
        device = self.system_files(DEVICE)
        self.assertTrue(device)
        self.assertEqual(device, self.system_files(HOST))


if __name__ == "__main__":
    unittest.main()
