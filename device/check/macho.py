"""A reader of the phone's Mach-O files (32-bit ARM, arm64 and arm64e, thin or universal),
their chained fixups and their code signatures, for the checks.

Written from the file formats, apart from the signer: it shares no code with it."""

import hashlib
import struct
import subprocess

MH_MAGIC = 0xFEEDFACE
MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
CPU_TYPE_ARM = 12
CPU_TYPE_ARM64 = 0x0100000C
CPU_SUBTYPE_ARM_V7 = 9
CPU_SUBTYPE_ARM_V7S = 11
CPU_SUBTYPE_ARM64E = 2
CPU_SUBTYPE_PTRAUTH_ABI = 0x80000000  # arm64e of the versioned ABI (its version in bits 24-27)
ARCHITECTURES = {(CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7): "armv7", (CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7S): "armv7s",
                 (CPU_TYPE_ARM64, 0): "arm64", (CPU_TYPE_ARM64, CPU_SUBTYPE_ARM64E): "arm64e"}
MH_EXECUTE = 2
MH_DYLIB = 6
MH_NOUNDEFS = 0x1
MH_DYLDLINK = 0x4
MH_TWOLEVEL = 0x80
MH_PIE = 0x200000

LC_SEGMENT = 0x1
LC_SEGMENT_64 = 0x19
LC_ID_DYLIB = 0xD
LC_LOAD_DYLIB = 0xC
LC_LOAD_WEAK_DYLIB = 0x80000018
LC_REEXPORT_DYLIB = 0x8000001F
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_IPHONEOS = 0x25
LC_BUILD_VERSION = 0x32
LC_MAIN = 0x80000028
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = 0x80000022
LC_DYLD_EXPORTS_TRIE = 0x80000033
LC_DYLD_CHAINED_FIXUPS = 0x80000034
PLATFORM_IOS = 2


def _cstring(data, at):
    return data[at:data.index(b"\0", at)].decode()


class MachO:
    """One thin file, or one slice of a universal file (`data` then holds its bytes)."""

    def __init__(self, path, data=None):
        self.path = path
        if data is None:
            with open(path, "rb") as f:
                data = f.read()
        self.data = d = data
        self.magic = struct.unpack_from("<I", d, 0)[0]
        if self.magic not in (MH_MAGIC, MH_MAGIC_64):
            raise ValueError("%s: not a thin 32- or 64-bit Mach-O file: %#x" % (path, self.magic))
        self.wide = self.magic == MH_MAGIC_64
        (_, self.cputype, self.cpusubtype, self.filetype, ncmds, sizeofcmds, self.flags) = struct.unpack_from(
            "<IiIIIII", d, 0)
        self.commands = []  # (cmd, offset, size)
        at = 32 if self.wide else 28
        end = at + sizeofcmds
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<II", d, at)
            if size < 8 or at + size > end:
                raise ValueError("%s: load command at %d has a bad size %d" % (path, at, size))
            self.commands.append((cmd, at, size))
            at += size

    @property
    def architecture(self):
        return ARCHITECTURES.get((self.cputype, self.cpusubtype & 0xFFFFFF), "cpu %d/%d" % (
            self.cputype, self.cpusubtype))

    @property
    def pointer_size(self):
        return 8 if self.wide else 4

    def command(self, cmd):
        found = [c for c in self.commands if c[0] == cmd]
        return found

    def dylib_name(self, offset):
        name_offset = struct.unpack_from("<I", self.data, offset + 8)[0]
        return _cstring(self.data, offset + name_offset)

    @property
    def id_dylib(self):
        found = self.command(LC_ID_DYLIB)
        return self.dylib_name(found[0][1]) if found else None

    @property
    def load_dylibs(self):
        return [self.dylib_name(at) for cmd, at, _ in self.commands
                if cmd in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB)]

    def compatibility_version(self, name):
        """The version a loaded library must at least have, as recorded here (dyld checks it)."""
        for cmd, at, _ in self.commands:
            if cmd in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB) and self.dylib_name(at) == name:
                return struct.unpack_from("<I", self.data, at + 20)[0]
        return None

    @property
    def version_min(self):
        found = self.command(LC_VERSION_MIN_IPHONEOS)
        if not found:
            return None
        version = struct.unpack_from("<I", self.data, found[0][1] + 8)[0]
        return "%d.%d" % (version >> 16, (version >> 8) & 0xFF)

    @property
    def build_version(self):
        """(platform, lowest version) of LC_BUILD_VERSION, or None."""
        found = self.command(LC_BUILD_VERSION)
        if not found:
            return None
        platform, minos = struct.unpack_from("<II", self.data, found[0][1] + 8)
        return platform, "%d.%d" % (minos >> 16, (minos >> 8) & 0xFF)

    def segment_list(self):
        """[(name, vmaddr, fileoff, filesize)] in the file's order, as chained fixups number them."""
        out = []
        for cmd, at, _ in self.commands:
            if cmd == LC_SEGMENT_64 and self.wide:
                name = self.data[at + 8:at + 24].rstrip(b"\0").decode()
                vmaddr, _vmsize, fileoff, filesize = struct.unpack_from("<QQQQ", self.data, at + 24)
                out.append((name, vmaddr, fileoff, filesize))
        return out

    def section_at(self, address):
        """(segment, section) holding an address, or None."""
        for segment, info in self.segments().items():
            for name, (addr, size, _) in info["sections"].items():
                if addr <= address < addr + size:
                    return segment, name
        return None

    def segments(self):
        out = {}
        for cmd, at, _ in self.commands:
            if cmd not in (LC_SEGMENT, LC_SEGMENT_64) or (cmd == LC_SEGMENT_64) != self.wide:
                continue
            name = self.data[at + 8:at + 24].rstrip(b"\0").decode()
            layout, header, section, fields = (("<QQQQiiII", 72, 80, "<QQI") if self.wide else
                                               ("<IIIIiiII", 56, 68, "<III"))
            vmaddr, vmsize, fileoff, filesize, _maxprot, _initprot, nsects, _flags = struct.unpack_from(
                layout, self.data, at + 24)
            sections = {}
            for i in range(nsects):
                s = at + header + section * i
                sect = self.data[s:s + 16].rstrip(b"\0").decode()
                addr, size, offset = struct.unpack_from(fields, self.data, s + 32)
                sections[sect] = (addr, size, offset)
            out[name] = {"vmaddr": vmaddr, "fileoff": fileoff, "filesize": filesize, "vmsize": vmsize,
                         "sections": sections}
        return out

    def section_size(self, segment, section):
        return self.segments().get(segment, {}).get("sections", {}).get(section, (0, 0, 0))[1]

    @property
    def signature_range(self):
        found = self.command(LC_CODE_SIGNATURE)
        if not found:
            return None
        return struct.unpack_from("<II", self.data, found[0][1] + 8)


# ---- chained fixups (dyld's fixup-chains.h) ------------------------------------------

DYLD_CHAINED_PTR_ARM64E = 1
DYLD_CHAINED_PTR_64 = 2
POINTER_FORMATS = {DYLD_CHAINED_PTR_ARM64E: "DYLD_CHAINED_PTR_ARM64E", DYLD_CHAINED_PTR_64: "DYLD_CHAINED_PTR_64"}
KEYS = ("IA", "IB", "DA", "DB")


def _bits(value, low, count):
    return (value >> low) & ((1 << count) - 1)


def chained_imports(m, data, header):
    """[(library short name, symbol, weak)] of the imports table, by index."""
    _, _, imports_offset, symbols_offset, count, imports_format, _ = header
    width = {1: 4, 2: 8, 3: 16}.get(imports_format)
    if width is None:
        raise ValueError("imports format %d" % imports_format)
    libraries = [name.split("/")[-1].split(".")[0] for name in m.load_dylibs]
    out = []
    for i in range(count):
        at = data + imports_offset + width * i
        if imports_format == 3:
            word, name_offset = struct.unpack_from("<II", m.data, at)
            ordinal, weak = _bits(word, 0, 16), _bits(word, 16, 1)
            ordinal -= 0x10000 if ordinal >= 0xFFF0 else 0
        else:
            word = struct.unpack_from("<I", m.data, at)[0]
            ordinal, weak, name_offset = _bits(word, 0, 8), _bits(word, 8, 1), _bits(word, 9, 23)
            ordinal -= 0x100 if ordinal >= 0xF0 else 0
        library = libraries[ordinal - 1] if 0 < ordinal <= len(libraries) else "special %d" % ordinal
        out.append((library, _cstring(m.data, data + symbols_offset + name_offset), bool(weak)))
    return out


def chained_fixups(m):
    """(pointer formats by segment name, [fixup]) of LC_DYLD_CHAINED_FIXUPS, every chain
    walked. A fixup is a dict: address, kind ("rebase" or "bind"), auth, and then target
    (a rebase's address), or import (library, symbol, weak) and addend; an authenticated
    one's key, addr_div and diversity."""
    found = m.command(LC_DYLD_CHAINED_FIXUPS)
    if not found:
        return {}, []
    data, _size = struct.unpack_from("<II", m.data, found[0][1] + 8)
    header = struct.unpack_from("<7I", m.data, data)
    if header[0] != 0:
        raise ValueError("chained fixups version %d" % header[0])
    imports = chained_imports(m, data, header)
    starts = data + header[1]
    segments = m.segment_list()
    count = struct.unpack_from("<I", m.data, starts)[0]
    if count != len(segments):
        raise ValueError("the starts name %d segments of %d" % (count, len(segments)))
    base = next(vmaddr for name, vmaddr, _, _ in segments if name == "__TEXT")
    formats, fixups = {}, []
    for index, (name, vmaddr, fileoff, filesize) in enumerate(segments):
        offset = struct.unpack_from("<I", m.data, starts + 4 + 4 * index)[0]
        if not offset:
            continue
        at = starts + offset
        _size, page_size, pointer_format, _segment_offset, _max, page_count = struct.unpack_from(
            "<IHHQIH", m.data, at)
        formats[name] = pointer_format
        if pointer_format not in POINTER_FORMATS:
            raise ValueError("%s: pointer format %d" % (name, pointer_format))
        stride = 8 if pointer_format == DYLD_CHAINED_PTR_ARM64E else 4
        for page in range(page_count):
            start = struct.unpack_from("<H", m.data, at + 22 + 2 * page)[0]
            if start == 0xFFFF:
                continue
            within = page * page_size + start
            while True:
                if within + 8 > filesize:
                    raise ValueError("%s: a chain runs out of the segment" % name)
                value = struct.unpack_from("<Q", m.data, fileoff + within)[0]
                fixup = {"address": vmaddr + within}
                if pointer_format == DYLD_CHAINED_PTR_64:
                    next_ = _bits(value, 51, 12)
                    fixup["auth"] = False
                    if _bits(value, 63, 1):
                        fixup.update(kind="bind", import_=imports[_bits(value, 0, 24)], addend=_bits(value, 24, 8))
                    else:
                        fixup.update(kind="rebase", target=_bits(value, 0, 36), high8=_bits(value, 36, 8))
                else:
                    next_ = _bits(value, 51, 11)
                    bind, auth = _bits(value, 62, 1), _bits(value, 63, 1)
                    fixup["auth"] = bool(auth)
                    if auth:
                        fixup.update(diversity=_bits(value, 32, 16), addr_div=_bits(value, 48, 1),
                                     key=KEYS[_bits(value, 49, 2)])
                    if bind:
                        fixup.update(kind="bind", import_=imports[_bits(value, 0, 16)],
                                     addend=0 if auth else _bits(value, 32, 19))
                        if _bits(value, 16, 16):
                            raise ValueError("a bind at %#x with its zero field set" % fixup["address"])
                    elif auth:  # the target is an offset from the image's start
                        fixup.update(kind="rebase", target=base + _bits(value, 0, 32))
                    else:
                        fixup.update(kind="rebase", target=_bits(value, 0, 43), high8=_bits(value, 43, 8))
                fixups.append(fixup)
                if not next_:
                    break
                within += next_ * stride
    return formats, fixups


def _uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def personality_slots(m):
    """The addresses the unwinder reads a personality routine's pointer from: the indirect
    pointers of the __eh_frame CIEs and __unwind_info's personality array."""
    slots = set()
    segments = m.segments()
    text = segments.get("__TEXT", {}).get("sections", {})
    if "__unwind_info" in text:
        addr, _size, offset = text["__unwind_info"]
        array, count = struct.unpack_from("<II", m.data, offset + 12)
        base = segments["__TEXT"]["vmaddr"]
        slots.update(base + struct.unpack_from("<I", m.data, offset + array + 4 * i)[0] for i in range(count))
    if "__eh_frame" in text:
        addr, size, offset = text["__eh_frame"]
        at = offset
        while at + 4 <= offset + size:
            length = struct.unpack_from("<I", m.data, at)[0]
            if length == 0:
                break
            if struct.unpack_from("<I", m.data, at + 4)[0] == 0:  # a CIE
                p = at + 9
                end = m.data.index(b"\0", p)
                augmentation = m.data[p:end].decode()
                p = end + 1
                _, p = _uleb(m.data, p)  # code alignment
                _, p = _uleb(m.data, p)  # data alignment
                p += 1  # the return address register (version 1)
                if augmentation.startswith("z"):
                    _, p = _uleb(m.data, p)
                    for c in augmentation[1:]:
                        if c == "P":
                            encoding = m.data[p]
                            if encoding != 0x9B:  # indirect, pc-relative, signed 4 bytes
                                raise ValueError("a personality encoded as %#x" % encoding)
                            slots.add(addr + (p + 1 - offset) + struct.unpack_from("<i", m.data, p + 1)[0])
                            p += 5
                        elif c in "LR":
                            p += 1
            at += 4 + length
    return slots


def slices(path):
    """[(architecture, offset, align, MachO)] of a universal file, or the one thin file at 0."""
    with open(path, "rb") as f:
        data = f.read()
    if struct.unpack_from(">I", data, 0)[0] != FAT_MAGIC:
        m = MachO(path, data)
        return [(m.architecture, 0, None, m)]
    count = struct.unpack_from(">I", data, 4)[0]
    out = []
    for i in range(count):
        cputype, subtype, offset, size, align = struct.unpack_from(">iIIII", data, 8 + 20 * i)
        if offset + size > len(data):
            raise ValueError("%s: slice %d lies outside the file" % (path, i))
        m = MachO(path, data[offset:offset + size])
        if (m.cputype, m.cpusubtype) != (cputype, subtype):
            raise ValueError("%s: slice %d's table entry and header disagree" % (path, i))
        out.append((m.architecture, offset, align, m))
    return out


# ---- the code signature -------------------------------------------------------------

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSSLOT_CODEDIRECTORY = 0
CSSLOT_INFOSLOT = 1
CSSLOT_REQUIREMENTS = 2
CSSLOT_ALTERNATE_CODEDIRECTORIES = 0x1000
HASHES = {1: ("sha1", 20), 2: ("sha256", 32)}


def read_signature(macho):
    """The signature's blobs by slot, each as (magic, bytes); raises on a malformed one."""
    offset, size = macho.signature_range
    blob = macho.data[offset:offset + size]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise ValueError("not an embedded signature: %#x" % magic)
    if length > size:
        raise ValueError("the signature's length runs past its command's size")
    slots = {}
    for i in range(count):
        slot, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        bmagic, blength = struct.unpack_from(">II", blob, at)
        slots[slot] = (bmagic, blob[at:at + blength])
    return slots


def parse_code_directory(cd):
    (magic, length, version, flags, hash_offset, ident_offset, n_special, n_code, code_limit, hash_size,
     hash_type, platform, page_shift, _spare2) = struct.unpack_from(">IIIIIIIIIBBBBI", cd, 0)
    out = dict(magic=magic, length=length, version=version, flags=flags, hash_offset=hash_offset,
               n_special=n_special, n_code=n_code, code_limit=code_limit, hash_size=hash_size,
               hash_type=hash_type, platform=platform, page_size=1 << page_shift,
               identifier=_cstring(cd, ident_offset))
    if version >= 0x20400:
        out["exec_seg_base"], out["exec_seg_limit"], out["exec_seg_flags"] = struct.unpack_from(">QQQ", cd, 64)
    out["special"] = {slot: cd[hash_offset - slot * hash_size:hash_offset - (slot - 1) * hash_size]
                      for slot in range(1, n_special + 1)}
    out["pages"] = [cd[hash_offset + i * hash_size:hash_offset + (i + 1) * hash_size] for i in range(n_code)]
    return out


def verify_code_directory(macho, cd, info_plist=None, requirements=None):
    """Every mismatch between the code directory and the file, as text; empty when it holds."""
    problems = []
    name, size = HASHES.get(cd["hash_type"], (None, None))
    if name is None or cd["hash_size"] != size:
        return ["unknown hash type %d / size %d" % (cd["hash_type"], cd["hash_size"])]
    offset, _ = macho.signature_range
    if cd["code_limit"] != offset:
        problems.append("code limit %d is not the signature's offset %d" % (cd["code_limit"], offset))
    page = cd["page_size"]
    expected_pages = (cd["code_limit"] + page - 1) // page
    if cd["n_code"] != expected_pages:
        problems.append("%d page hashes for %d pages" % (cd["n_code"], expected_pages))
    for i, stored in enumerate(cd["pages"]):
        chunk = macho.data[i * page:min(cd["code_limit"], (i + 1) * page)]
        if hashlib.new(name, chunk).digest() != stored:
            problems.append("%s hash of page %d differs" % (name, i))
    if requirements is not None and cd["special"].get(CSSLOT_REQUIREMENTS) != hashlib.new(name, requirements).digest():
        problems.append("the requirements' %s hash differs" % name)
    if info_plist is not None and cd["special"].get(CSSLOT_INFOSLOT) != hashlib.new(name, info_plist).digest():
        problems.append("the Info.plist's %s hash differs" % name)
    return problems


# ---- through llvm's tools ------------------------------------------------------------

def _arch_options(arch):
    return ["--arch", arch] if arch else []


def imports(path, objdump="llvm-objdump", arch=None):
    """{(library short name, symbol)} from the bind and lazy-bind tables (of one slice)."""
    out = set()
    for table in ("--bind", "--lazy-bind"):
        text = subprocess.run([objdump, "--macho", table] + _arch_options(arch) + [path], check=True,
                              capture_output=True, text=True).stdout
        for line in text.splitlines():
            fields = line.split()
            if len(fields) < 4 or not fields[0].startswith("__"):
                continue
            out.add((fields[-2], fields[-1]))
    return out


def exports(path, nm="llvm-nm", arch=None):
    text = subprocess.run([nm, "--defined-only", "--extern-only", "-j"] + _arch_options(arch) + [path], check=True,
                          capture_output=True, text=True).stdout
    # A universal file's listing heads each slice's with "PATH (for architecture A):".
    return set(line.strip() for line in text.splitlines() if line.strip() and not line.endswith(":"))
