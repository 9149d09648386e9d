#!/usr/bin/env python3
"""Checks that the system's sources (settings/, hooks/, app/ and below) speak only
what a phone also has: they include only their own headers, the thin layer
QKRuntime.h, the device-real platform headers and the C and C++ standard headers,
and name nothing of the simulated platform's C++ side.

  check_system_sources.py ROOT            lists every violation; exit 1 when any
  check_system_sources.py --expect FILE ROOT
                                          exit 0 when the violations found are
                                          exactly those listed in FILE
"""
import argparse
import pathlib
import re
import sys

SYSTEM_DIRS = ["settings", "hooks", "app"]
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".mm", ".m"}

PLATFORM_HEADERS = {
    "QKRuntime.h",
    "objc/runtime.h",
    "objc/message.h",
    "Foundation/Foundation.h",
    "UIKit/UIKit.h",
    "CoreGraphics/CoreGraphics.h",
    "substrate.h",
}

CXX_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat
charconv chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts
condition_variable coroutine csetjmp csignal cstdarg cstdbool cstddef cstdint cstdio cstdlib
cstring ctgmath ctime cuchar cwchar cwctype deque exception execution filesystem format
forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional
ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
span sstream stack stdexcept stop_token streambuf string string_view syncstream system_error
thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version
""".split())

C_HEADERS = set("""
assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h
setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h
stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h wchar.h wctype.h
""".split())

# Names of the simulated platform's C++ side that a phone does not have.
FORBIDDEN = [
    (r"\bmsgSend\s*<", "msgSend<"),
    (r"\bRef\s*<", "Ref<"),
    (r"\bWeakRef\b", "WeakRef"),
    (r"::\s*make\b", "::make"),
    (r"\bobjc_registerClass\b", "objc_registerClass"),
    (r"\bobjc_makeInstance\b", "objc_makeInstance"),
    (r"\bobjc_cast\b", "objc_cast"),
    (r"\bobjc_loadWeak\b", "objc_loadWeak"),
    (r"\bobjc_hookMessage\b", "objc_hookMessage"),
    (r"\bclass_getMethodTypes\b", "class_getMethodTypes"),
    (r"\bclass_copyMethodList\b", "class_copyMethodList"),
    (r"\bNSDevicePath\b", "NSDevicePath"),
    (r"\bNSDeviceRoot\b", "NSDeviceRoot"),
    (r"\bNSDevice(?:Open|Stat|HostPath)\b", "device-file C++ helper"),
    (r"\bNSDescription\b", "NSDescription"),
    (r"\bNSStringValue\b", "NSStringValue"),
    (r"\bNSFormatText\b", "NSFormatText"),
    (r"\bNSWrite(?:Device)?File\b", "NSWriteFile"),
    (r"\bAutoreleasePool\b", "AutoreleasePool"),
    (r"\bimmortal\b", "immortal"),
    (r"\bentries\s*\(\s*\)", "entries()"),
    (r"\bNSPropertyList(?:From\w*|XMLData|ReadResult|Max\w*)\b", "NSPropertyList C++ helper"),
    (r"\bobjc\s*::", "objc::"),
    (r"\bfoundation\s*::", "foundation::"),
]

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)


def strip_comments_and_strings(text):
    """The code with every comment and string or character literal blanked (newlines
    kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delimiter = text[i + 2:k]
            j = text.find(")" + delimiter + '"', k)
            j = n if j < 0 else j + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def platform_classes(root):
    """The C++ classes (and scoped enums) the simulated platform's headers declare."""
    names = set()
    declaration = re.compile(r"^\s*(?:class|enum\s+class)\s+(?:OBJC_EXPORT\s+)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]", re.M)
    for header in (root / "platform").glob("**/include/**/*.h"):
        if header.name == "QKRuntime.h":
            continue  # the thin layer's own classes are what the system uses
        names.update(declaration.findall(header.read_text(errors="replace")))
    return names


def system_files(root):
    for directory in SYSTEM_DIRS:
        base = root / directory
        if base.is_dir():
            for path in sorted(base.rglob("*")):
                if path.is_file() and path.suffix in SOURCE_SUFFIXES:
                    yield path


def own_include_dirs(root):
    """The system's own include directories: every `include` folder in its trees."""
    dirs = []
    for directory in SYSTEM_DIRS:
        base = root / directory
        if base.is_dir():
            dirs.extend(p for p in base.rglob("include") if p.is_dir())
    return dirs


def check(root, platform_root=None):
    root = root.resolve()
    # Those with a rule of their own above are reported by it.
    classes = platform_classes((platform_root or root).resolve()) - {"Ref", "WeakRef", "AutoreleasePool"}
    include_dirs = own_include_dirs(root)
    violations = []
    for path in system_files(root):
        relative = path.relative_to(root).as_posix()
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            kind, name = match.groups()
            if kind == '"':
                allowed = (path.parent / name).is_file() or any((d / name).is_file() for d in include_dirs)
            else:
                allowed = (name in PLATFORM_HEADERS or name in CXX_HEADERS or name in C_HEADERS or
                           any((d / name).is_file() for d in include_dirs))
            if not allowed:
                violations.append((relative, line, "include " + kind + name + (">" if kind == "<" else '"')))
        code = strip_comments_and_strings(text)
        code = INCLUDE.sub(lambda m: "", code)
        lines = code.split("\n")
        for number, line_text in enumerate(lines, 1):
            for pattern, label in FORBIDDEN:
                if re.search(pattern, line_text):
                    violations.append((relative, number, label))
            for word in set(re.findall(r"\b[A-Za-z_]\w*\b", line_text)) & classes:
                violations.append((relative, number, "platform class " + word))
    return sorted(violations)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("--expect", type=pathlib.Path)
    parser.add_argument("--platform", type=pathlib.Path,
                        help="where platform/ is, when ROOT has none (a fixture)")
    args = parser.parse_args()
    # A fixture has its own system folders and the project's platform headers.
    violations = check(args.root, args.platform)
    found = ["%s:%d: %s" % v for v in violations]
    if args.expect:
        expected = [line.strip() for line in args.expect.read_text().splitlines()
                    if line.strip() and not line.startswith("#")]
        if sorted(expected) == sorted(found):
            print("the fixture's %d violations are found, and nothing else" % len(found))
            return 0
        print("expected:\n  " + "\n  ".join(sorted(expected)))
        print("found:\n  " + "\n  ".join(found))
        return 1
    for line in found:
        print(line)
    if found:
        print("%d uses of what a phone does not have in the system's sources" % len(found))
        return 1
    print("the system's sources use only the thin layer and the device's interfaces")
    return 0


if __name__ == "__main__":
    sys.exit(main())
