#!/usr/bin/env python3
"""Makes the calling-convention table: C function signatures drawn from a fixed seed,
each with its own argument values, as three files:

  abi_guest.c    the phone's side, compiled by clang for each processor: a callee per
                 signature that records every argument it saw and returns a value, a
                 caller per signature that calls the host's function of the same type
                 with the row's values and records what it got back, and variadic calls
                 of NSLog and snprintf whose formatting runs emulated code;
  abi_rows.cpp   the host's side: the same values as the host's types, the host
                 functions the callers call, and the table of rows with what each side
                 must see;
  *.tbd          the stubs the guest side links against.

Every value crosses as a "canonical" 64-bit word on both sides: integers extended by
their own type's signedness, float and double as their bits, pointers as offsets into
the guest's arena. A row holds the words the callee must record and the words of the
result, so the host compares each value on its own.

usage: generate.py --seed N --count N OUTDIR
"""

import argparse
import os
import random
import struct

# name: guest C type, host type on the typed path, host type on the encoded path,
# encoding, guest size on 32-bit ARM, signed
SCALARS = {
    "schar": ("signed char", "signed char", "signed char", "c", 4, True),
    "uchar": ("unsigned char", "unsigned char", "unsigned char", "C", 4, False),
    "short": ("short", "short", "short", "s", 4, True),
    "ushort": ("unsigned short", "unsigned short", "unsigned short", "S", 4, False),
    "int": ("int", "int", "int", "i", 4, True),
    "uint": ("unsigned", "unsigned", "unsigned", "I", 4, False),
    "long": ("long", "dyld::GuestSignedWord", "long", "q", 4, True),
    "ulong": ("unsigned long", "dyld::GuestWord", "unsigned long", "Q", 4, False),
    "llong": ("long long", "long long", "long long", "q", 8, True),
    "ullong": ("unsigned long long", "unsigned long long", "unsigned long long", "Q", 8, False),
    "float": ("float", "float", "float", "f", 4, True),
    "double": ("double", "double", "double", "d", 8, True),
    "ptr": ("void*", "dyld::GuestPtr<void>", "void*", "^v", 4, False),
    "bool": ("_Bool", "bool", "bool", "B", 4, False),
}
WIDE = {"llong", "ullong", "double"}  # 8 bytes on every processor
INTEGERS = ["schar", "uchar", "short", "ushort", "int", "uint", "long", "ulong", "llong", "ullong", "bool"]
FLOATING = ["float", "double"]

# Structures by size: their members. Sizes are the 32-bit guest's.
STRUCTS = [
    ("S1", ["schar"]),
    ("S2", ["uchar", "schar"]),
    ("S2h", ["short"]),
    ("S3", ["schar", "uchar", "schar"]),
    ("S4", ["short", "schar", "uchar"]),
    ("S4f", ["float"]),
    ("S8i", ["int", "float"]),
    ("S8d", ["double"]),
    ("S8f", ["float", "float"]),
    ("S8q", ["llong"]),
    ("S12i", ["int", "int", "int"]),
    ("S12f", ["float", "float", "float"]),
    ("S12m", ["schar", "double"]),
    ("S16d", ["double", "double"]),
    ("S16i", ["int", "uint", "int", "short"]),
    ("S16q", ["llong", "int", "float"]),
    ("S16f", ["float", "float", "float", "float"]),
    ("S32d", ["double", "double", "double", "double"]),
    ("S32i", ["int", "int", "int", "int", "int", "int", "int", "int"]),
    ("S32q", ["llong", "ullong", "int", "float", "double"]),
]
STRUCT_MEMBERS = dict(STRUCTS)

MASK = (1 << 64) - 1


def fbits(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def dbits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


class Value:
    """One scalar: its C literal on each side and its canonical word."""

    def __init__(self, kind, rng):
        self.kind = kind
        if kind == "schar":
            self.v = rng.choice([rng.randint(-128, -1), rng.randint(1, 127)])
        elif kind == "uchar":
            self.v = rng.randint(128, 255)
        elif kind == "short":
            self.v = rng.choice([rng.randint(-32768, -129), rng.randint(129, 32767)])
        elif kind == "ushort":
            self.v = rng.randint(0x8000, 0xFFFF)
        elif kind in ("int", "long"):
            self.v = rng.choice([rng.randint(-(1 << 31), -65537), rng.randint(65537, (1 << 31) - 1)])
        elif kind in ("uint", "ulong"):
            self.v = rng.randint(0x80000000, 0xFFFFFFFF)
        elif kind == "llong":
            self.v = rng.choice([-1, 1]) * rng.randint(1 << 40, (1 << 62) - 1) | rng.randint(1, 0xFFFF) << 4
        elif kind == "ullong":
            self.v = rng.randint(1 << 63, MASK) | 1
        elif kind == "float":
            self.v = rng.choice([-1, 1]) * rng.randint(9, 32000) / 8
        elif kind == "double":
            # not a float: its low bits are set
            self.v = rng.choice([-1, 1]) * (rng.randint(1 << 42, 1 << 50) | 1) / 1024
        elif kind == "ptr":
            self.v = 8 * rng.randint(1, 500)
        elif kind == "bool":
            self.v = rng.choice([0, 1, 1])

    def word(self):
        if self.kind == "float":
            return fbits(self.v)
        if self.kind == "double":
            return dbits(self.v)
        return self.v & MASK

    def guest(self):
        k, v = self.kind, self.v
        if k == "schar":
            return f"(signed char){v}"
        if k == "uchar":
            return f"(unsigned char){v}"
        if k == "short":
            return f"(short){v}"
        if k == "ushort":
            return f"(unsigned short){v}"
        if k == "int":
            return f"({v})" if v != -(1 << 31) else "(-2147483647 - 1)"
        if k == "uint":
            return f"{v:#x}u"
        if k == "long":
            return f"({v}L)" if v != -(1 << 31) else "(-2147483647L - 1)"
        if k == "ulong":
            return f"{v:#x}UL"
        if k == "llong":
            return f"({'-' if v < 0 else ''}{abs(v):#x}LL)"
        if k == "ullong":
            return f"{v:#x}ULL"
        if k == "float":
            return f"({v!r}f)"
        if k == "double":
            return f"({v!r})"
        if k == "ptr":
            return f"(void*)(abi_arena + {v})"
        if k == "bool":
            return str(v)
        raise ValueError(k)

    def host(self, typed):
        if self.kind == "ptr":
            return f"abitest::guestAt({self.v})" if typed else f"abitest::at({self.v})"
        if typed and self.kind in ("long", "ulong"):
            return f"{SCALARS[self.kind][1]}{{{self.guest()}}}"
        return self.guest()


class Arg:
    """A scalar or a structure of scalars."""

    def __init__(self, kind, rng):
        self.kind = kind
        self.struct = kind in STRUCT_MEMBERS
        members = STRUCT_MEMBERS.get(kind, [kind])
        self.values = [Value(m, rng) for m in members]

    def guest_type(self):
        return f"struct {self.kind}" if self.struct else SCALARS[self.kind][0]

    def host_type(self, typed):
        return self.kind if self.struct else SCALARS[self.kind][1 if typed else 2]

    def encoding(self, arm32=False):
        """Its type encoding, as the compiler gives it for arm64 or for 32-bit ARM (where
        a long, 4 bytes, is l)."""
        def letter(kind):
            return {"long": "l", "ulong": "L"}.get(kind, SCALARS[kind][3]) if arm32 else SCALARS[kind][3]
        if self.struct:
            return "{" + self.kind + "=" + "".join(letter(m) for m in STRUCT_MEMBERS[self.kind]) + "}"
        return letter(self.kind)

    def guest_literal(self):
        if self.struct:
            return f"(struct {self.kind}){{" + ", ".join(v.guest() for v in self.values) + "}"
        return self.values[0].guest()

    def host_literal(self, typed):
        if self.struct:
            return f"{self.kind}{{" + ", ".join(v.host(typed) for v in self.values) + "}"
        return self.values[0].host(typed)

    def words(self):
        return [v.word() for v in self.values]

    def kinds(self):
        return STRUCT_MEMBERS.get(self.kind, [self.kind])

    def guest_words(self):
        """Its size in 32-bit words as an argument."""
        if self.struct:
            size = 0
            for m in STRUCT_MEMBERS[self.kind]:
                s = 1 if m in ("schar", "uchar", "bool") else 2 if m in ("short", "ushort") else SCALARS[m][4]
                align = min(s, 4)
                size = (size + align - 1) // align * align + s
            return (size + 3) // 4
        return SCALARS[self.kind][4] // 4


def canonical(kind, expr):
    """Guest C for the canonical word of `expr`, a value of `kind`."""
    if kind == "float":
        return f"abi_fbits({expr})"
    if kind == "double":
        return f"abi_dbits({expr})"
    if kind == "ptr":
        return f"(unsigned long long)((char*)({expr}) - abi_arena)"
    if SCALARS[kind][5]:
        return f"(unsigned long long)(long long)({expr})"
    return f"(unsigned long long)({expr})"


def records(target, values):
    """Guest C that stores each (kind, expression) as the next word of `target`."""
    return [f"{target}[{k}] = {canonical(kind, expr)};" for k, (kind, expr) in enumerate(values)]


def scalars_of(arg, expr):
    """The (kind, expression) of each scalar in an argument or result."""
    if arg.struct:
        return [(m, f"{expr}.m{i}") for i, m in enumerate(arg.kinds())]
    return [(arg.kind, expr)]


class Signature:
    def __init__(self, index, result, args):
        self.name = f"s{index:03d}"
        self.result = result  # None: void
        self.args = args

    def structured(self):
        return self.result is not None and self.result.struct or any(a.struct for a in self.args)

    def wide(self):
        every = [k for a in self.args for k in a.kinds()]
        if self.result is not None:
            every += self.result.kinds()
        return any(k in WIDE for k in every)

    def split_at_r3(self):
        """A 64-bit scalar whose first word is r3 on 32-bit ARM."""
        word = 1 if self.result is not None and self.result.struct and self.result.guest_words() > 1 else 0
        for a in self.args:
            if not a.struct and a.guest_words() == 2 and word == 3:
                return True
            word += a.guest_words()
        return False

    def pointer_argument(self):
        return any("ptr" in a.kinds() for a in self.args)

    def pointer_result(self):
        return self.result is not None and "ptr" in self.result.kinds()

    def small_structure_result(self):
        """A structure result of up to 4 bytes that 32-bit ARM returns through memory:
        all but one integer alone (clang's integer-like rule for iOS's ARM)."""
        r = self.result
        if r is None or not r.struct or r.guest_words() > 1:
            return False
        members = r.kinds()
        return not (len(members) == 1 and members[0] in INTEGERS)

    def prototype(self):
        result = self.result.guest_type() if self.result else "void"
        return f"{result} ({', '.join(a.guest_type() for a in self.args) or 'void'})"

    def encoding(self, arm32=False):
        return (self.result.encoding(arm32) if self.result else "v") + "".join(a.encoding(arm32) for a in self.args)


def draw_signatures(rng, count):
    sigs = []
    scalars = INTEGERS + FLOATING + ["ptr"]
    structs = [name for name, _ in STRUCTS]

    def add(result, args):
        sigs.append(Signature(len(sigs), result, args))

    def result_of(kinds):
        k = rng.choice(kinds)
        return None if k is None else Arg(k, rng)

    for i in range(count):
        family = i % 8
        if family in (0, 1, 2):  # scalars of every kind, 0-10 of them
            n = rng.randint(0, 10)
            add(result_of(scalars + [None]), [Arg(rng.choice(scalars), rng) for _ in range(n)])
        elif family == 3:  # floating point that fills and overflows the registers
            n = rng.randint(6, 10)
            args = [Arg(rng.choice(FLOATING), rng) for _ in range(n)]
            for _ in range(rng.randint(0, 2)):
                args.insert(rng.randint(0, len(args)), Arg(rng.choice(INTEGERS), rng))
            add(result_of(FLOATING), args)
        elif family == 4:  # a 64-bit value whose first word is r3 on 32-bit ARM
            narrow = [k for k in scalars if k not in WIDE]
            lead = rng.choice([[rng.choice(narrow) for _ in range(3)], [rng.choice(["llong", "double"]), rng.choice(narrow)]])
            args = [Arg(k, rng) for k in lead] + [Arg(rng.choice(["llong", "ullong", "double"]), rng)]
            args += [Arg(rng.choice(scalars), rng) for _ in range(rng.randint(0, 3))]
            add(result_of(scalars + [None]), args)
        else:  # structures among scalars, as arguments and results
            n = rng.randint(1, 6)
            args = [Arg(rng.choice(structs if rng.random() < 0.4 else scalars), rng) for _ in range(n)]
            if not any(a.struct for a in args):
                args[rng.randrange(n)] = Arg(rng.choice(structs), rng)
            add(result_of(structs + scalars), args)
    return sigs


# ---- variadic calls -----------------------------------------------------------------
# (conversion, kind of the argument): the argument's value formats as Python does here.
CONVERSIONS = [
    ("%d", "int"), ("%u", "uint"), ("%x", "uint"), ("%ld", "long"), ("%lld", "llong"),
    ("%llx", "ullong"), ("%c", "char"), ("%.3f", "double"), ("%g", "double"), ("%e", "double"),
    ("%s", "text"), ("%@", "object"), ("%hd", "short"), ("%.2f", "float"),
]
DESCRIPTION = "described"


class Variadic:
    def __init__(self, index, rng):
        self.name = f"v{index:02d}"
        self.nslog = index % 2 == 0
        n = rng.randint(2, 7)
        # snprintf formats no object: C's formatting has no %@
        conversions = [c for c in CONVERSIONS if self.nslog or c[1] != "object"]
        picks = [rng.choice(conversions) for _ in range(n)]
        if self.nslog and index % 4 == 0:  # the object first: every later argument is read after emulated code ran
            picks.insert(0, ("%@", "object"))
        self.parts = []
        for conv, kind in picks:
            if kind == "char":
                v = rng.randint(65, 90)
                self.parts.append((conv, kind, str(v), chr(v)))
            elif kind == "text":
                s = "".join(rng.choice("abcdefgh") for _ in range(rng.randint(1, 6)))
                self.parts.append((conv, kind, f'"{s}"', s))
            elif kind == "object":
                self.parts.append((conv, kind, "abi_described()", DESCRIPTION))
            elif kind == "float":
                v = Value("float", rng).v
                self.parts.append((conv, kind, f"({v!r}f)", conv % v))
            elif kind == "short":
                v = Value("short", rng).v
                self.parts.append((conv, kind, f"(short){v}", str(v)))
            else:
                val = Value(kind, rng)
                v = val.v
                if conv in ("%x", "%llx"):
                    text = format(v & MASK, "x")
                elif conv in ("%d", "%u", "%ld", "%lld"):
                    text = str(v)
                else:
                    text = conv % v
                self.parts.append((conv, kind, val.guest(), text))
        self.format = "<" + " ".join(p[0] for p in self.parts) + ">"
        self.expected = "<" + " ".join(p[3] for p in self.parts) + ">"

    def object_before_register(self):
        """On 32-bit ARM: an argument of r1-r3 is read after a %@ ran emulated code."""
        word = 1 if self.nslog else 3
        seen_object = False
        for conv, kind, _, _ in self.parts:
            words = 2 if kind in ("llong", "ullong", "double", "float") else 1
            if seen_object and word < 4:
                return True
            if kind == "object":
                seen_object = True
            word += words
        return False


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---- output -------------------------------------------------------------------------
def guest_source(sigs, variadics):
    out = ["/* Generated by generate.py: the phone's side of the calling-convention table. */",
           "typedef unsigned long size_t;",
           "typedef struct objc_object* id;",
           "typedef struct objc_class* Class;",
           "typedef struct objc_selector* SEL;",
           "typedef void (*IMP)(void);",
           "#if __LP64__",
           "typedef _Bool BOOL;",
           "#else",
           "typedef signed char BOOL;",
           "#endif",
           "id objc_msgSend(id self, SEL op, ...);",
           "Class objc_getClass(const char* name);",
           "SEL sel_registerName(const char* name);",
           "Class objc_allocateClassPair(Class superclass, const char* name, size_t extra);",
           "void objc_registerClassPair(Class cls);",
           "BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);",
           "void NSLog(id format, ...);",
           "int snprintf(char* buffer, size_t size, const char* format, ...);",
           "",
           "char abi_arena[4096];",
           "unsigned long long abi_seen[64];",
           "unsigned abi_seen_count;",
           "unsigned long long abi_got[64];",
           "unsigned abi_got_count;",
           "char abi_text[512];",
           "unsigned abi_descriptions;",
           "static unsigned long long abi_fbits(float f) { union { float f; unsigned u; } v; v.f = f; return v.u; }",
           "static unsigned long long abi_dbits(double d) { union { double d; unsigned long long u; } v; v.d = d; return v.u; }",
           ""]
    for name, members in STRUCTS:
        fields = " ".join(f"{SCALARS[m][0]} m{i};" for i, m in enumerate(members))
        out.append(f"struct {name} {{ {fields} }};")
    out.append("")
    for s in sigs:
        params = ", ".join(f"{a.guest_type()} a{i}" for i, a in enumerate(s.args)) or "void"
        result = s.result.guest_type() if s.result else "void"
        # the callee: records what it saw
        out.append(f"/* {s.name}: {s.prototype()} */")
        out.append(f"{result} abi_callee_{s.name}({params})")
        out.append("{")
        seen = [v for i, a in enumerate(s.args) for v in scalars_of(a, f"a{i}")]
        out += ["    " + line for line in records("abi_seen", seen)]
        out.append(f"    abi_seen_count = {len(seen)};")
        if s.result:
            out.append(f"    return {s.result.guest_literal()};")
        out.append("}")
        # the callers: the host's functions of the same type, with the row's values
        for path in ("encoded", "typed"):
            if path == "typed" and s.structured():
                continue
            out.append(f"{result} abi_host_{path}_{s.name}({params});")
            out.append(f"void abi_caller_{path}_{s.name}(void)")
            out.append("{")
            call = f"abi_host_{path}_{s.name}({', '.join(a.guest_literal() for a in s.args)})"
            if s.result:
                out.append(f"    {result} r = {call};")
                out += ["    " + line for line in records("abi_got", scalars_of(s.result, "r"))]
                out.append(f"    abi_got_count = {len(s.result.values)};")
            else:
                out.append(f"    {call};")
                out.append("    abi_got_count = 0;")
            out.append("}")
        out.append("")
    # variadic calls, their formatting running emulated code for each %@
    out += ["static id abi_string(const char* text)",
            "{",
            '    return ((id(*)(id, SEL, const char*))objc_msgSend)((id)objc_getClass("NSString"),',
            '                                                     sel_registerName("stringWithUTF8String:"), text);',
            "}",
            "static id abi_describe(id self, SEL op)",
            "{",
            "    (void)self;",
            "    (void)op;",
            "    char scratch[64];",
            "    abi_descriptions++;",
            "    /* a host call of its own on the way, as a description method may make */",
            f'    snprintf(scratch, sizeof scratch, "%s", {c_string(DESCRIPTION)});',
            "    return abi_string(scratch);",
            "}",
            "static id abi_described(void)",
            "{",
            "    static id object;",
            "    if (!object) {",
            '        Class cls = objc_allocateClassPair(objc_getClass("NSObject"), ABI_CLASS, 0);',
            '        class_addMethod(cls, sel_registerName("description"), (IMP)abi_describe, "@@:");',
            "        objc_registerClassPair(cls);",
            '        object = ((id(*)(id, SEL))objc_msgSend)((id)cls, sel_registerName("new"));',
            "    }",
            "    return object;",
            "}",
            ""]
    for v in variadics:
        args = ", ".join(p[2] for p in v.parts)
        out.append(f"/* {v.name}: {'NSLog' if v.nslog else 'snprintf'}({c_string(v.format)}, ...) */")
        out.append(f"void abi_variadic_{v.name}(int pad)")
        out.append("{")
        out.append("    /* the call at another stack alignment for each pad */")
        out.append("    volatile char* room = __builtin_alloca(4 * pad + 1);")
        out.append("    room[0] = 0;")
        if v.nslog:
            out.append(f"    id format = abi_string({c_string(v.format)});")
            out.append(f"    NSLog(format, {args});")
        else:
            out.append(f"    abi_got[0] = (unsigned long long)snprintf(abi_text, sizeof abi_text, {c_string(v.format)}, {args});")
        out.append("}")
    return "\n".join(out) + "\n"


def words(values):
    return "{" + ", ".join(f"{w:#x}ull" for w in values) + "}"


def host_source(sigs, variadics, seed):
    out = [f"// Generated by generate.py --seed {seed}: the host's side of the calling-convention table.",
           '#include "AbiSupport.h"',
           "",
           "namespace abitest {",
           "namespace {",
           "",
           "using abitest::put;  // beside the structures' own",
           ""]
    for name, members in STRUCTS:
        fields = " ".join(f"{SCALARS[m][2]} m{i};" for i, m in enumerate(members))
        out.append(f"struct {name} {{ {fields} }};")
        out.append(f"[[maybe_unused]] void put(Words& w, const {name}& s)")
        out.append("{")
        for i, _ in enumerate(members):
            out.append(f"    put(w, s.m{i});")
        out.append("}")
    out.append("")
    for s in sigs:
        for typed in (False, True):
            if typed and s.structured():
                continue
            path = "typed" if typed else "encoded"
            result = s.result.host_type(typed) if s.result else "void"
            if typed and s.result and s.result.kind == "ptr":
                host_result = "dyld::GuestPtr<void>"
            else:
                host_result = result
            params = ", ".join(f"{a.host_type(typed)} a{i}" for i, a in enumerate(s.args))
            # the host function the guest's caller calls
            out.append(f"{host_result} host_{path}_{s.name}({params})")
            out.append("{")
            if s.args:
                out.append("    Words& w = hostSaw();")
            for i, _ in enumerate(s.args):
                out.append(f"    put(w, a{i});")
            if s.result:
                out.append(f"    return {s.result.host_literal(typed)};")
            out.append("}")
            # the host's call of the guest's callee
            out.append(f"void call_{path}_{s.name}()")
            out.append("{")
            literals = ", ".join(a.host_literal(typed) for a in s.args)
            if typed:
                guest_result = "dyld::GuestWord" if s.result and s.result.kind == "ptr" else result
                call = f"dyld::callGuest<{guest_result}>(machine(), entry(\"_abi_callee_{s.name}\"){', ' if literals else ''}{literals})"
            else:
                types = ", ".join(a.host_type(False) for a in s.args)
                call = (f"reinterpret_cast<{result} (*)({types})>(trampoline(\"_abi_callee_{s.name}\", "
                        f"\"{s.encoding()}\", \"{s.encoding(True)}\"))({literals})")
            if not s.result:
                out.append(f"    {call};")
            elif typed and s.result.kind == "ptr":
                out.append(f"    hostGot().push_back({call} - arena());")
            else:
                out.append(f"    put(hostGot(), {call});")
            out.append("}")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const std::vector<Row>& rows()")
    out.append("{")
    out.append("    static const std::vector<Row> table = {")
    for s in sigs:
        flags = []
        if s.wide():
            flags.append("kWide")
        if s.split_at_r3():
            flags.append("kSplitAtR3")
        if s.structured():
            flags.append("kStructure")
        if s.pointer_argument():
            flags.append("kPointerArgument")
        if s.pointer_result():
            flags.append("kPointerResult")
        if s.small_structure_result():
            flags.append("kSmallStructureResult")
        arg_words = [w for a in s.args for w in a.words()]
        result_words = s.result.words() if s.result else []
        typed = "nullptr" if s.structured() else f"call_typed_{s.name}"
        out.append(f'        {{"{s.name}", "{s.prototype()}", "{s.encoding()}", "{s.encoding(True)}", {" | ".join(flags) or "0"},')
        out.append(f"         {words(arg_words)}, {words(result_words)}, call_encoded_{s.name}, {typed}}},")
    out.append("    };")
    out.append("    return table;")
    out.append("}")
    out.append("")
    out.append("std::vector<dyld::Entry> hostFunctions()")
    out.append("{")
    out.append("    return {")
    for s in sigs:
        out.append(f'        encoded("_abi_host_encoded_{s.name}", "{s.encoding()}", "{s.encoding(True)}", '
                   f'host_encoded_{s.name}),')
        if not s.structured():
            out.append(f'        dyld::guest(kLibrary, "_abi_host_typed_{s.name}", host_typed_{s.name}),')
    out.append("    };")
    out.append("}")
    out.append("")
    out.append("const std::vector<VariadicRow>& variadicRows()")
    out.append("{")
    out.append("    static const std::vector<VariadicRow> table = {")
    for v in variadics:
        flags = "kObjectBeforeRegister" if v.object_before_register() else "0"
        out.append(f'        {{"{v.name}", {str(v.nslog).lower()}, {c_string(v.format)}, {c_string(v.expected)}, {flags}}},')
    out.append("    };")
    out.append("    return table;")
    out.append("}")
    out.append("")
    out.append("}  // namespace abitest")
    return "\n".join(out) + "\n"


def stub(install_name, symbols):
    return "\n".join([
        "--- !tapi-tbd",
        "tbd-version:     4",
        "targets:         [ armv7-ios, armv7s-ios, arm64-ios ]",
        f"install-name:    '{install_name}'",
        "current-version: 1",
        "exports:",
        "  - targets:         [ armv7-ios, armv7s-ios, arm64-ios ]",
        f"    symbols:         [ {', '.join(sorted(symbols))} ]",
        "...",
        ""])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--variadic", type=int, default=24)
    parser.add_argument("out")
    options = parser.parse_args()
    rng = random.Random(options.seed)
    sigs = draw_signatures(rng, options.count)
    variadics = [Variadic(i, rng) for i in range(options.variadic)]
    os.makedirs(options.out, exist_ok=True)
    files = {
        "abi_guest.c": guest_source(sigs, variadics),
        "abi_rows.cpp": host_source(sigs, variadics, options.seed),
        "libabihost.tbd": stub("/usr/lib/libabihost.dylib",
                               [f"_abi_host_encoded_{s.name}" for s in sigs] +
                               [f"_abi_host_typed_{s.name}" for s in sigs if not s.structured()]),
        "libSystem.tbd": stub("/usr/lib/libSystem.B.dylib", ["_snprintf", "_memcpy", "_memset", "dyld_stub_binder"]),
        "libobjc.tbd": stub("/usr/lib/libobjc.A.dylib", ["_objc_msgSend", "_objc_getClass", "_sel_registerName",
                                                         "_objc_allocateClassPair", "_objc_registerClassPair",
                                                         "_class_addMethod"]),
        "Foundation.tbd": stub("/System/Library/Frameworks/Foundation.framework/Foundation", ["_NSLog"]),
    }
    for name, text in files.items():
        path = os.path.join(options.out, name)
        # unchanged files keep their time, so nothing is rebuilt for nothing
        if os.path.exists(path) and open(path).read() == text:
            continue
        with open(path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
