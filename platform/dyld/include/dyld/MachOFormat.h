// The Mach-O file format as structures and constants, named as the format's own
// headers name them, for every program here that reads or writes one (the loader,
// the signer, the linker). Header-only and free of the loader: a host tool includes
// it alone. Every structure is the file's little-endian layout except the code
// signature's blobs, which lie big-endian on disk (use `bigEndian` to read and write
// their fields). The constants are plain integers of the fields' widths, so that they
// combine with `|` as the format combines them (a section type with its attributes).
#pragma once

#include <cstdint>

namespace macho {

// ---- magics, processors, file types and header flags ------------------------------

inline constexpr std::uint32_t MH_MAGIC = 0xfeedface;
inline constexpr std::uint32_t MH_CIGAM = 0xcefaedfe;
inline constexpr std::uint32_t MH_MAGIC_64 = 0xfeedfacf;
inline constexpr std::uint32_t MH_CIGAM_64 = 0xcffaedfe;
inline constexpr std::uint32_t FAT_MAGIC = 0xcafebabe;  // the universal header is big-endian
inline constexpr std::uint32_t FAT_CIGAM = 0xbebafeca;
inline constexpr std::uint32_t FAT_MAGIC_64 = 0xcafebabf;
inline constexpr std::uint32_t FAT_CIGAM_64 = 0xbfbafeca;

inline constexpr std::uint32_t CPU_ARCH_MASK = 0xff000000;
inline constexpr std::uint32_t CPU_ARCH_ABI64 = 0x01000000;
inline constexpr std::uint32_t CPU_ARCH_ABI64_32 = 0x02000000;

inline constexpr std::int32_t CPU_TYPE_ANY = -1;
inline constexpr std::int32_t CPU_TYPE_X86 = 7;
inline constexpr std::int32_t CPU_TYPE_I386 = CPU_TYPE_X86;
inline constexpr std::int32_t CPU_TYPE_X86_64 = CPU_TYPE_X86 | CPU_ARCH_ABI64;
inline constexpr std::int32_t CPU_TYPE_ARM = 12;
inline constexpr std::int32_t CPU_TYPE_ARM64 = CPU_TYPE_ARM | CPU_ARCH_ABI64;
inline constexpr std::int32_t CPU_TYPE_ARM64_32 = CPU_TYPE_ARM | CPU_ARCH_ABI64_32;
inline constexpr std::int32_t CPU_TYPE_POWERPC = 18;
inline constexpr std::int32_t CPU_TYPE_POWERPC64 = CPU_TYPE_POWERPC | CPU_ARCH_ABI64;

inline constexpr std::uint32_t CPU_SUBTYPE_MASK = 0xff000000;
inline constexpr std::uint32_t CPU_SUBTYPE_LIB64 = 0x80000000;
inline constexpr std::uint32_t CPU_SUBTYPE_MULTIPLE = 0xffffffff;

inline constexpr std::uint32_t CPU_SUBTYPE_ARM_ALL = 0;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V4T = 5;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V6 = 6;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V5TEJ = 7;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_XSCALE = 8;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V7 = 9;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V7F = 10;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V7S = 11;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V7K = 12;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V6M = 14;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V7M = 15;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM_V7EM = 16;

inline constexpr std::uint32_t CPU_SUBTYPE_ARM64_ALL = 0;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM64_V8 = 1;
inline constexpr std::uint32_t CPU_SUBTYPE_ARM64E = 2;

inline constexpr std::uint32_t CPU_SUBTYPE_I386_ALL = 3;
inline constexpr std::uint32_t CPU_SUBTYPE_X86_64_ALL = 3;
inline constexpr std::uint32_t CPU_SUBTYPE_X86_64_H = 8;

inline constexpr std::uint32_t MH_OBJECT = 0x1;
inline constexpr std::uint32_t MH_EXECUTE = 0x2;
inline constexpr std::uint32_t MH_FVMLIB = 0x3;
inline constexpr std::uint32_t MH_CORE = 0x4;
inline constexpr std::uint32_t MH_PRELOAD = 0x5;
inline constexpr std::uint32_t MH_DYLIB = 0x6;
inline constexpr std::uint32_t MH_DYLINKER = 0x7;
inline constexpr std::uint32_t MH_BUNDLE = 0x8;
inline constexpr std::uint32_t MH_DYLIB_STUB = 0x9;
inline constexpr std::uint32_t MH_DSYM = 0xa;
inline constexpr std::uint32_t MH_KEXT_BUNDLE = 0xb;
inline constexpr std::uint32_t MH_FILESET = 0xc;

inline constexpr std::uint32_t MH_NOUNDEFS = 0x00000001;
inline constexpr std::uint32_t MH_INCRLINK = 0x00000002;
inline constexpr std::uint32_t MH_DYLDLINK = 0x00000004;
inline constexpr std::uint32_t MH_BINDATLOAD = 0x00000008;
inline constexpr std::uint32_t MH_PREBOUND = 0x00000010;
inline constexpr std::uint32_t MH_SPLIT_SEGS = 0x00000020;
inline constexpr std::uint32_t MH_LAZY_INIT = 0x00000040;
inline constexpr std::uint32_t MH_TWOLEVEL = 0x00000080;
inline constexpr std::uint32_t MH_FORCE_FLAT = 0x00000100;
inline constexpr std::uint32_t MH_NOMULTIDEFS = 0x00000200;
inline constexpr std::uint32_t MH_NOFIXPREBINDING = 0x00000400;
inline constexpr std::uint32_t MH_PREBINDABLE = 0x00000800;
inline constexpr std::uint32_t MH_ALLMODSBOUND = 0x00001000;
inline constexpr std::uint32_t MH_SUBSECTIONS_VIA_SYMBOLS = 0x00002000;
inline constexpr std::uint32_t MH_CANONICAL = 0x00004000;
inline constexpr std::uint32_t MH_WEAK_DEFINES = 0x00008000;
inline constexpr std::uint32_t MH_BINDS_TO_WEAK = 0x00010000;
inline constexpr std::uint32_t MH_ALLOW_STACK_EXECUTION = 0x00020000;
inline constexpr std::uint32_t MH_ROOT_SAFE = 0x00040000;
inline constexpr std::uint32_t MH_SETUID_SAFE = 0x00080000;
inline constexpr std::uint32_t MH_NO_REEXPORTED_DYLIBS = 0x00100000;
inline constexpr std::uint32_t MH_PIE = 0x00200000;
inline constexpr std::uint32_t MH_DEAD_STRIPPABLE_DYLIB = 0x00400000;
inline constexpr std::uint32_t MH_HAS_TLV_DESCRIPTORS = 0x00800000;
inline constexpr std::uint32_t MH_NO_HEAP_EXECUTION = 0x01000000;
inline constexpr std::uint32_t MH_APP_EXTENSION_SAFE = 0x02000000;
inline constexpr std::uint32_t MH_NLIST_OUTOFSYNC_WITH_DYLDINFO = 0x04000000;
inline constexpr std::uint32_t MH_SIM_SUPPORT = 0x08000000;
inline constexpr std::uint32_t MH_DYLIB_IN_CACHE = 0x80000000;

struct mach_header {
    std::uint32_t magic;
    std::int32_t cputype;
    std::uint32_t cpusubtype;
    std::uint32_t filetype;
    std::uint32_t ncmds;
    std::uint32_t sizeofcmds;
    std::uint32_t flags;
};

struct mach_header_64 {
    std::uint32_t magic;
    std::int32_t cputype;
    std::uint32_t cpusubtype;
    std::uint32_t filetype;
    std::uint32_t ncmds;
    std::uint32_t sizeofcmds;
    std::uint32_t flags;
    std::uint32_t reserved;
};

// The universal file's header and its table: big-endian on disk.
struct fat_header {
    std::uint32_t magic;
    std::uint32_t nfat_arch;
};

struct fat_arch {
    std::int32_t cputype;
    std::uint32_t cpusubtype;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t align;  // a power of 2, as its exponent
};

struct fat_arch_64 {
    std::int32_t cputype;
    std::uint32_t cpusubtype;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t align;
    std::uint32_t reserved;
};

// ---- load commands ------------------------------------------------------------------

inline constexpr std::uint32_t LC_REQ_DYLD = 0x80000000;

inline constexpr std::uint32_t LC_SEGMENT = 0x1;
inline constexpr std::uint32_t LC_SYMTAB = 0x2;
inline constexpr std::uint32_t LC_SYMSEG = 0x3;
inline constexpr std::uint32_t LC_THREAD = 0x4;
inline constexpr std::uint32_t LC_UNIXTHREAD = 0x5;
inline constexpr std::uint32_t LC_LOADFVMLIB = 0x6;
inline constexpr std::uint32_t LC_IDFVMLIB = 0x7;
inline constexpr std::uint32_t LC_IDENT = 0x8;
inline constexpr std::uint32_t LC_FVMFILE = 0x9;
inline constexpr std::uint32_t LC_PREPAGE = 0xa;
inline constexpr std::uint32_t LC_DYSYMTAB = 0xb;
inline constexpr std::uint32_t LC_LOAD_DYLIB = 0xc;
inline constexpr std::uint32_t LC_ID_DYLIB = 0xd;
inline constexpr std::uint32_t LC_LOAD_DYLINKER = 0xe;
inline constexpr std::uint32_t LC_ID_DYLINKER = 0xf;
inline constexpr std::uint32_t LC_PREBOUND_DYLIB = 0x10;
inline constexpr std::uint32_t LC_ROUTINES = 0x11;
inline constexpr std::uint32_t LC_SUB_FRAMEWORK = 0x12;
inline constexpr std::uint32_t LC_SUB_UMBRELLA = 0x13;
inline constexpr std::uint32_t LC_SUB_CLIENT = 0x14;
inline constexpr std::uint32_t LC_SUB_LIBRARY = 0x15;
inline constexpr std::uint32_t LC_TWOLEVEL_HINTS = 0x16;
inline constexpr std::uint32_t LC_PREBIND_CKSUM = 0x17;
inline constexpr std::uint32_t LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_SEGMENT_64 = 0x19;
inline constexpr std::uint32_t LC_ROUTINES_64 = 0x1a;
inline constexpr std::uint32_t LC_UUID = 0x1b;
inline constexpr std::uint32_t LC_RPATH = 0x1c | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_CODE_SIGNATURE = 0x1d;
inline constexpr std::uint32_t LC_SEGMENT_SPLIT_INFO = 0x1e;
inline constexpr std::uint32_t LC_REEXPORT_DYLIB = 0x1f | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
inline constexpr std::uint32_t LC_ENCRYPTION_INFO = 0x21;
inline constexpr std::uint32_t LC_DYLD_INFO = 0x22;
inline constexpr std::uint32_t LC_DYLD_INFO_ONLY = 0x22 | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_VERSION_MIN_MACOSX = 0x24;
inline constexpr std::uint32_t LC_VERSION_MIN_IPHONEOS = 0x25;
inline constexpr std::uint32_t LC_FUNCTION_STARTS = 0x26;
inline constexpr std::uint32_t LC_DYLD_ENVIRONMENT = 0x27;
inline constexpr std::uint32_t LC_MAIN = 0x28 | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_DATA_IN_CODE = 0x29;
inline constexpr std::uint32_t LC_SOURCE_VERSION = 0x2a;
inline constexpr std::uint32_t LC_DYLIB_CODE_SIGN_DRS = 0x2b;
inline constexpr std::uint32_t LC_ENCRYPTION_INFO_64 = 0x2c;
inline constexpr std::uint32_t LC_LINKER_OPTION = 0x2d;
inline constexpr std::uint32_t LC_LINKER_OPTIMIZATION_HINT = 0x2e;
inline constexpr std::uint32_t LC_VERSION_MIN_TVOS = 0x2f;
inline constexpr std::uint32_t LC_VERSION_MIN_WATCHOS = 0x30;
inline constexpr std::uint32_t LC_NOTE = 0x31;
inline constexpr std::uint32_t LC_BUILD_VERSION = 0x32;
inline constexpr std::uint32_t LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD;
inline constexpr std::uint32_t LC_FILESET_ENTRY = 0x35 | LC_REQ_DYLD;

struct load_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
};

// A string inside a load command, as its offset from the command's start.
struct lc_str {
    std::uint32_t offset;
};

inline constexpr std::uint32_t VM_PROT_NONE = 0x0;
inline constexpr std::uint32_t VM_PROT_READ = 0x1;
inline constexpr std::uint32_t VM_PROT_WRITE = 0x2;
inline constexpr std::uint32_t VM_PROT_EXECUTE = 0x4;

inline constexpr std::uint32_t SG_HIGHVM = 0x1;
inline constexpr std::uint32_t SG_FVMLIB = 0x2;
inline constexpr std::uint32_t SG_NORELOC = 0x4;
inline constexpr std::uint32_t SG_PROTECTED_VERSION_1 = 0x8;
inline constexpr std::uint32_t SG_READ_ONLY = 0x10;

struct segment_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    char segname[16];
    std::uint32_t vmaddr;
    std::uint32_t vmsize;
    std::uint32_t fileoff;
    std::uint32_t filesize;
    std::uint32_t maxprot;
    std::uint32_t initprot;
    std::uint32_t nsects;
    std::uint32_t flags;
};

struct segment_command_64 {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    char segname[16];
    std::uint64_t vmaddr;
    std::uint64_t vmsize;
    std::uint64_t fileoff;
    std::uint64_t filesize;
    std::uint32_t maxprot;
    std::uint32_t initprot;
    std::uint32_t nsects;
    std::uint32_t flags;
};

struct section {
    char sectname[16];
    char segname[16];
    std::uint32_t addr;
    std::uint32_t size;
    std::uint32_t offset;
    std::uint32_t align;  // a power of 2, as its exponent
    std::uint32_t reloff;
    std::uint32_t nreloc;
    std::uint32_t flags;
    std::uint32_t reserved1;  // first indirect symbol of a pointer or stub section
    std::uint32_t reserved2;  // a stub section's stub size
};

struct section_64 {
    char sectname[16];
    char segname[16];
    std::uint64_t addr;
    std::uint64_t size;
    std::uint32_t offset;
    std::uint32_t align;
    std::uint32_t reloff;
    std::uint32_t nreloc;
    std::uint32_t flags;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
    std::uint32_t reserved3;
};

inline constexpr std::uint32_t SECTION_TYPE = 0x000000ff;
inline constexpr std::uint32_t SECTION_ATTRIBUTES = 0xffffff00;
inline constexpr std::uint32_t SECTION_ATTRIBUTES_USR = 0xff000000;
inline constexpr std::uint32_t SECTION_ATTRIBUTES_SYS = 0x00ffff00;

inline constexpr std::uint32_t S_REGULAR = 0x00;
inline constexpr std::uint32_t S_ZEROFILL = 0x01;
inline constexpr std::uint32_t S_CSTRING_LITERALS = 0x02;
inline constexpr std::uint32_t S_4BYTE_LITERALS = 0x03;
inline constexpr std::uint32_t S_8BYTE_LITERALS = 0x04;
inline constexpr std::uint32_t S_LITERAL_POINTERS = 0x05;
inline constexpr std::uint32_t S_NON_LAZY_SYMBOL_POINTERS = 0x06;
inline constexpr std::uint32_t S_LAZY_SYMBOL_POINTERS = 0x07;
inline constexpr std::uint32_t S_SYMBOL_STUBS = 0x08;
inline constexpr std::uint32_t S_MOD_INIT_FUNC_POINTERS = 0x09;
inline constexpr std::uint32_t S_MOD_TERM_FUNC_POINTERS = 0x0a;
inline constexpr std::uint32_t S_COALESCED = 0x0b;
inline constexpr std::uint32_t S_GB_ZEROFILL = 0x0c;
inline constexpr std::uint32_t S_INTERPOSING = 0x0d;
inline constexpr std::uint32_t S_16BYTE_LITERALS = 0x0e;
inline constexpr std::uint32_t S_DTRACE_DOF = 0x0f;
inline constexpr std::uint32_t S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10;
inline constexpr std::uint32_t S_THREAD_LOCAL_REGULAR = 0x11;
inline constexpr std::uint32_t S_THREAD_LOCAL_ZEROFILL = 0x12;
inline constexpr std::uint32_t S_THREAD_LOCAL_VARIABLES = 0x13;
inline constexpr std::uint32_t S_THREAD_LOCAL_VARIABLE_POINTERS = 0x14;
inline constexpr std::uint32_t S_THREAD_LOCAL_INIT_FUNCTION_POINTERS = 0x15;
inline constexpr std::uint32_t S_INIT_FUNC_OFFSETS = 0x16;

inline constexpr std::uint32_t S_ATTR_PURE_INSTRUCTIONS = 0x80000000;
inline constexpr std::uint32_t S_ATTR_NO_TOC = 0x40000000;
inline constexpr std::uint32_t S_ATTR_STRIP_STATIC_SYMS = 0x20000000;
inline constexpr std::uint32_t S_ATTR_NO_DEAD_STRIP = 0x10000000;
inline constexpr std::uint32_t S_ATTR_LIVE_SUPPORT = 0x08000000;
inline constexpr std::uint32_t S_ATTR_SELF_MODIFYING_CODE = 0x04000000;
inline constexpr std::uint32_t S_ATTR_DEBUG = 0x02000000;
inline constexpr std::uint32_t S_ATTR_SOME_INSTRUCTIONS = 0x00000400;
inline constexpr std::uint32_t S_ATTR_EXT_RELOC = 0x00000200;
inline constexpr std::uint32_t S_ATTR_LOC_RELOC = 0x00000100;

struct symtab_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t symoff;
    std::uint32_t nsyms;
    std::uint32_t stroff;
    std::uint32_t strsize;
};

struct dysymtab_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t ilocalsym;
    std::uint32_t nlocalsym;
    std::uint32_t iextdefsym;
    std::uint32_t nextdefsym;
    std::uint32_t iundefsym;
    std::uint32_t nundefsym;
    std::uint32_t tocoff;
    std::uint32_t ntoc;
    std::uint32_t modtaboff;
    std::uint32_t nmodtab;
    std::uint32_t extrefsymoff;
    std::uint32_t nextrefsyms;
    std::uint32_t indirectsymoff;
    std::uint32_t nindirectsyms;
    std::uint32_t extreloff;
    std::uint32_t nextrel;
    std::uint32_t locreloff;
    std::uint32_t nlocrel;
};

// What an indirect symbol table entry holds instead of a symbol's index.
inline constexpr std::uint32_t INDIRECT_SYMBOL_LOCAL = 0x80000000;
inline constexpr std::uint32_t INDIRECT_SYMBOL_ABS = 0x40000000;

struct dylib {
    lc_str name;
    std::uint32_t timestamp;
    std::uint32_t current_version;  // X.Y.Z as xxxx.yy.zz
    std::uint32_t compatibility_version;
};

struct dylib_command {
    std::uint32_t cmd;  // LC_ID_DYLIB, LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB
    std::uint32_t cmdsize;
    struct dylib dylib;
};

struct dylinker_command {
    std::uint32_t cmd;  // LC_LOAD_DYLINKER, LC_ID_DYLINKER, LC_DYLD_ENVIRONMENT
    std::uint32_t cmdsize;
    lc_str name;
};

struct rpath_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    lc_str path;
};

struct entry_point_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint64_t entryoff;  // file offset of main(), with the Thumb bit on 32-bit ARM
    std::uint64_t stacksize;
};

struct uuid_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint8_t uuid[16];
};

struct version_min_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t version;  // X.Y.Z as xxxx.yy.zz
    std::uint32_t sdk;
};

struct source_version_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint64_t version;  // A.B.C.D.E as a24.b10.c10.d10.e10
};

inline constexpr std::uint32_t PLATFORM_UNKNOWN = 0;
inline constexpr std::uint32_t PLATFORM_MACOS = 1;
inline constexpr std::uint32_t PLATFORM_IOS = 2;
inline constexpr std::uint32_t PLATFORM_TVOS = 3;
inline constexpr std::uint32_t PLATFORM_WATCHOS = 4;
inline constexpr std::uint32_t PLATFORM_BRIDGEOS = 5;
inline constexpr std::uint32_t PLATFORM_MACCATALYST = 6;
inline constexpr std::uint32_t PLATFORM_IOSSIMULATOR = 7;
inline constexpr std::uint32_t PLATFORM_TVOSSIMULATOR = 8;
inline constexpr std::uint32_t PLATFORM_WATCHOSSIMULATOR = 9;
inline constexpr std::uint32_t PLATFORM_DRIVERKIT = 10;

inline constexpr std::uint32_t TOOL_CLANG = 1;
inline constexpr std::uint32_t TOOL_SWIFT = 2;
inline constexpr std::uint32_t TOOL_LD = 3;

struct build_version_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t platform;
    std::uint32_t minos;
    std::uint32_t sdk;
    std::uint32_t ntools;  // build_tool_version records follow
};

struct build_tool_version {
    std::uint32_t tool;
    std::uint32_t version;
};

// LC_CODE_SIGNATURE, LC_FUNCTION_STARTS, LC_DATA_IN_CODE, LC_SEGMENT_SPLIT_INFO,
// LC_DYLIB_CODE_SIGN_DRS, LC_LINKER_OPTIMIZATION_HINT, LC_DYLD_EXPORTS_TRIE,
// LC_DYLD_CHAINED_FIXUPS: a range of __LINKEDIT.
struct linkedit_data_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t dataoff;
    std::uint32_t datasize;
};

struct dyld_info_command {
    std::uint32_t cmd;  // LC_DYLD_INFO or LC_DYLD_INFO_ONLY
    std::uint32_t cmdsize;
    std::uint32_t rebase_off;
    std::uint32_t rebase_size;
    std::uint32_t bind_off;
    std::uint32_t bind_size;
    std::uint32_t weak_bind_off;
    std::uint32_t weak_bind_size;
    std::uint32_t lazy_bind_off;
    std::uint32_t lazy_bind_size;
    std::uint32_t export_off;
    std::uint32_t export_size;
};

struct encryption_info_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t cryptoff;
    std::uint32_t cryptsize;
    std::uint32_t cryptid;
};

struct encryption_info_command_64 {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t cryptoff;
    std::uint32_t cryptsize;
    std::uint32_t cryptid;
    std::uint32_t pad;
};

struct linker_option_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t count;  // that many NUL-terminated strings follow
};

struct note_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    char data_owner[16];
    std::uint64_t offset;
    std::uint64_t size;
};

struct sub_framework_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    lc_str umbrella;
};

struct routines_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint32_t init_address;
    std::uint32_t init_module;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
    std::uint32_t reserved3;
    std::uint32_t reserved4;
    std::uint32_t reserved5;
    std::uint32_t reserved6;
};

struct routines_command_64 {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint64_t init_address;
    std::uint64_t init_module;
    std::uint64_t reserved1;
    std::uint64_t reserved2;
    std::uint64_t reserved3;
    std::uint64_t reserved4;
    std::uint64_t reserved5;
    std::uint64_t reserved6;
};

struct fileset_entry_command {
    std::uint32_t cmd;
    std::uint32_t cmdsize;
    std::uint64_t vmaddr;
    std::uint64_t fileoff;
    lc_str entry_id;
    std::uint32_t reserved;
};

// ---- the symbol table ---------------------------------------------------------------

struct nlist {
    std::uint32_t n_strx;
    std::uint8_t n_type;
    std::uint8_t n_sect;  // 1-based over all sections, NO_SECT when none
    std::uint16_t n_desc;
    std::uint32_t n_value;
};

struct nlist_64 {
    std::uint32_t n_strx;
    std::uint8_t n_type;
    std::uint8_t n_sect;
    std::uint16_t n_desc;
    std::uint64_t n_value;
};

// n_type's fields and the values of its N_TYPE field.
inline constexpr std::uint8_t N_STAB = 0xe0;
inline constexpr std::uint8_t N_PEXT = 0x10;
inline constexpr std::uint8_t N_TYPE = 0x0e;
inline constexpr std::uint8_t N_EXT = 0x01;

inline constexpr std::uint8_t N_UNDF = 0x0;
inline constexpr std::uint8_t N_ABS = 0x2;
inline constexpr std::uint8_t N_SECT = 0xe;
inline constexpr std::uint8_t N_PBUD = 0xc;
inline constexpr std::uint8_t N_INDR = 0xa;

inline constexpr std::uint8_t NO_SECT = 0;
inline constexpr std::uint8_t MAX_SECT = 255;

// n_desc's fields.
inline constexpr std::uint16_t REFERENCE_TYPE = 0x7;
inline constexpr std::uint16_t REFERENCE_FLAG_UNDEFINED_NON_LAZY = 0;
inline constexpr std::uint16_t REFERENCE_FLAG_UNDEFINED_LAZY = 1;
inline constexpr std::uint16_t REFERENCE_FLAG_DEFINED = 2;
inline constexpr std::uint16_t REFERENCE_FLAG_PRIVATE_DEFINED = 3;
inline constexpr std::uint16_t REFERENCE_FLAG_PRIVATE_UNDEFINED_NON_LAZY = 4;
inline constexpr std::uint16_t REFERENCE_FLAG_PRIVATE_UNDEFINED_LAZY = 5;

inline constexpr std::uint16_t N_ARM_THUMB_DEF = 0x0008;  // the symbol is a Thumb function
inline constexpr std::uint16_t REFERENCED_DYNAMICALLY = 0x0010;
inline constexpr std::uint16_t N_NO_DEAD_STRIP = 0x0020;
inline constexpr std::uint16_t N_DESC_DISCARDED = 0x0020;
inline constexpr std::uint16_t N_WEAK_REF = 0x0040;
inline constexpr std::uint16_t N_WEAK_DEF = 0x0080;
inline constexpr std::uint16_t N_REF_TO_WEAK = 0x0080;
inline constexpr std::uint16_t N_SYMBOL_RESOLVER = 0x0100;
inline constexpr std::uint16_t N_ALT_ENTRY = 0x0200;
inline constexpr std::uint16_t N_COLD_FUNC = 0x0400;

// A two-level namespace's library ordinal lives in n_desc's high byte.
inline constexpr std::uint8_t SELF_LIBRARY_ORDINAL = 0x0;
inline constexpr std::uint8_t MAX_LIBRARY_ORDINAL = 0xfd;
inline constexpr std::uint8_t DYNAMIC_LOOKUP_ORDINAL = 0xfe;
inline constexpr std::uint8_t EXECUTABLE_ORDINAL = 0xff;

constexpr std::uint8_t GET_LIBRARY_ORDINAL(std::uint16_t n_desc) { return std::uint8_t(n_desc >> 8); }
constexpr std::uint16_t SET_LIBRARY_ORDINAL(std::uint16_t n_desc, std::uint8_t ordinal)
{
    return std::uint16_t((n_desc & 0x00ff) | (ordinal << 8));
}

// The debugger's symbols (n_type with N_STAB bits set).
inline constexpr std::uint8_t N_GSYM = 0x20;
inline constexpr std::uint8_t N_FNAME = 0x22;
inline constexpr std::uint8_t N_FUN = 0x24;
inline constexpr std::uint8_t N_STSYM = 0x26;
inline constexpr std::uint8_t N_LCSYM = 0x28;
inline constexpr std::uint8_t N_BNSYM = 0x2e;
inline constexpr std::uint8_t N_AST = 0x32;
inline constexpr std::uint8_t N_OPT = 0x3c;
inline constexpr std::uint8_t N_RSYM = 0x40;
inline constexpr std::uint8_t N_SLINE = 0x44;
inline constexpr std::uint8_t N_ENSYM = 0x4e;
inline constexpr std::uint8_t N_SSYM = 0x60;
inline constexpr std::uint8_t N_SO = 0x64;
inline constexpr std::uint8_t N_OSO = 0x66;
inline constexpr std::uint8_t N_LSYM = 0x80;
inline constexpr std::uint8_t N_BINCL = 0x82;
inline constexpr std::uint8_t N_SOL = 0x84;
inline constexpr std::uint8_t N_PARAMS = 0x86;
inline constexpr std::uint8_t N_VERSION = 0x88;
inline constexpr std::uint8_t N_OLEVEL = 0x8a;
inline constexpr std::uint8_t N_PSYM = 0xa0;
inline constexpr std::uint8_t N_EINCL = 0xa2;
inline constexpr std::uint8_t N_ENTRY = 0xa4;
inline constexpr std::uint8_t N_LBRAC = 0xc0;
inline constexpr std::uint8_t N_EXCL = 0xc2;
inline constexpr std::uint8_t N_RBRAC = 0xe0;
inline constexpr std::uint8_t N_BCOMM = 0xe2;
inline constexpr std::uint8_t N_ECOMM = 0xe4;
inline constexpr std::uint8_t N_ECOML = 0xe8;
inline constexpr std::uint8_t N_LENG = 0xfe;

// ---- relocations --------------------------------------------------------------------

inline constexpr std::uint32_t R_ABS = 0;  // r_symbolnum of an absolute, non-extern relocation
inline constexpr std::uint32_t R_SCATTERED = 0x80000000;

// The plain form: r_address, then r_symbolnum:24 r_pcrel:1 r_length:2 r_extern:1
// r_type:4 from the low bit up (the layout on a little-endian processor).
struct relocation_info {
    std::int32_t r_address;
    std::uint32_t r_word1;

    constexpr bool isScattered() const { return (std::uint32_t(r_address) & R_SCATTERED) != 0; }
    constexpr std::uint32_t r_symbolnum() const { return r_word1 & 0x00ffffff; }
    constexpr bool r_pcrel() const { return (r_word1 >> 24) & 1; }
    constexpr std::uint32_t r_length() const { return (r_word1 >> 25) & 3; }  // 0..3: 1, 2, 4, 8 bytes
    constexpr bool r_extern() const { return (r_word1 >> 27) & 1; }
    constexpr std::uint32_t r_type() const { return r_word1 >> 28; }

    static constexpr std::uint32_t word1(std::uint32_t symbolnum, bool pcrel, std::uint32_t length, bool external,
                                         std::uint32_t type)
    {
        return (symbolnum & 0x00ffffff) | std::uint32_t(pcrel) << 24 | (length & 3) << 25 |
               std::uint32_t(external) << 27 | (type & 0xf) << 28;
    }
};

// The scattered form, told by R_SCATTERED in the first word: r_address:24 r_type:4
// r_length:2 r_pcrel:1 r_scattered:1 from the low bit up, then the target's address.
struct scattered_relocation_info {
    std::uint32_t r_word0;
    std::int32_t r_value;

    constexpr bool r_scattered() const { return (r_word0 & R_SCATTERED) != 0; }
    constexpr std::uint32_t r_address() const { return r_word0 & 0x00ffffff; }
    constexpr std::uint32_t r_type() const { return (r_word0 >> 24) & 0xf; }
    constexpr std::uint32_t r_length() const { return (r_word0 >> 28) & 3; }
    constexpr bool r_pcrel() const { return (r_word0 >> 30) & 1; }

    static constexpr std::uint32_t word0(std::uint32_t address, std::uint32_t type, std::uint32_t length, bool pcrel)
    {
        return (address & 0x00ffffff) | (type & 0xf) << 24 | (length & 3) << 28 | std::uint32_t(pcrel) << 30 |
               R_SCATTERED;
    }
};

inline constexpr std::uint32_t GENERIC_RELOC_VANILLA = 0;
inline constexpr std::uint32_t GENERIC_RELOC_PAIR = 1;
inline constexpr std::uint32_t GENERIC_RELOC_SECTDIFF = 2;
inline constexpr std::uint32_t GENERIC_RELOC_PB_LA_PTR = 3;
inline constexpr std::uint32_t GENERIC_RELOC_LOCAL_SECTDIFF = 4;
inline constexpr std::uint32_t GENERIC_RELOC_TLV = 5;

// 32-bit ARM. For ARM_RELOC_HALF and ARM_RELOC_HALF_SECTDIFF r_length tells the
// half and the mode: bit 0 set is the high half (movt), bit 1 set is Thumb.
inline constexpr std::uint32_t ARM_RELOC_VANILLA = 0;
inline constexpr std::uint32_t ARM_RELOC_PAIR = 1;
inline constexpr std::uint32_t ARM_RELOC_SECTDIFF = 2;
inline constexpr std::uint32_t ARM_RELOC_LOCAL_SECTDIFF = 3;
inline constexpr std::uint32_t ARM_RELOC_PB_LA_PTR = 4;
inline constexpr std::uint32_t ARM_RELOC_BR24 = 5;
inline constexpr std::uint32_t ARM_THUMB_RELOC_BR22 = 6;
inline constexpr std::uint32_t ARM_THUMB_32BIT_BRANCH = 7;  // unused
inline constexpr std::uint32_t ARM_RELOC_HALF = 8;
inline constexpr std::uint32_t ARM_RELOC_HALF_SECTDIFF = 9;

inline constexpr std::uint32_t ARM64_RELOC_UNSIGNED = 0;
inline constexpr std::uint32_t ARM64_RELOC_SUBTRACTOR = 1;
inline constexpr std::uint32_t ARM64_RELOC_BRANCH26 = 2;
inline constexpr std::uint32_t ARM64_RELOC_PAGE21 = 3;
inline constexpr std::uint32_t ARM64_RELOC_PAGEOFF12 = 4;
inline constexpr std::uint32_t ARM64_RELOC_GOT_LOAD_PAGE21 = 5;
inline constexpr std::uint32_t ARM64_RELOC_GOT_LOAD_PAGEOFF12 = 6;
inline constexpr std::uint32_t ARM64_RELOC_POINTER_TO_GOT = 7;
inline constexpr std::uint32_t ARM64_RELOC_TLVP_LOAD_PAGE21 = 8;
inline constexpr std::uint32_t ARM64_RELOC_TLVP_LOAD_PAGEOFF12 = 9;
inline constexpr std::uint32_t ARM64_RELOC_ADDEND = 10;
inline constexpr std::uint32_t ARM64_RELOC_AUTHENTICATED_POINTER = 11;

inline constexpr std::uint32_t X86_64_RELOC_UNSIGNED = 0;
inline constexpr std::uint32_t X86_64_RELOC_SIGNED = 1;
inline constexpr std::uint32_t X86_64_RELOC_BRANCH = 2;
inline constexpr std::uint32_t X86_64_RELOC_GOT_LOAD = 3;
inline constexpr std::uint32_t X86_64_RELOC_GOT = 4;
inline constexpr std::uint32_t X86_64_RELOC_SUBTRACTOR = 5;
inline constexpr std::uint32_t X86_64_RELOC_SIGNED_1 = 6;
inline constexpr std::uint32_t X86_64_RELOC_SIGNED_2 = 7;
inline constexpr std::uint32_t X86_64_RELOC_SIGNED_4 = 8;
inline constexpr std::uint32_t X86_64_RELOC_TLV = 9;

// ---- dyld information: rebase and bind opcodes, the export trie ----------------------

inline constexpr std::uint8_t REBASE_TYPE_POINTER = 1;
inline constexpr std::uint8_t REBASE_TYPE_TEXT_ABSOLUTE32 = 2;
inline constexpr std::uint8_t REBASE_TYPE_TEXT_PCREL32 = 3;

inline constexpr std::uint8_t REBASE_OPCODE_MASK = 0xf0;
inline constexpr std::uint8_t REBASE_IMMEDIATE_MASK = 0x0f;
inline constexpr std::uint8_t REBASE_OPCODE_DONE = 0x00;
inline constexpr std::uint8_t REBASE_OPCODE_SET_TYPE_IMM = 0x10;
inline constexpr std::uint8_t REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20;
inline constexpr std::uint8_t REBASE_OPCODE_ADD_ADDR_ULEB = 0x30;
inline constexpr std::uint8_t REBASE_OPCODE_ADD_ADDR_IMM_SCALED = 0x40;
inline constexpr std::uint8_t REBASE_OPCODE_DO_REBASE_IMM_TIMES = 0x50;
inline constexpr std::uint8_t REBASE_OPCODE_DO_REBASE_ULEB_TIMES = 0x60;
inline constexpr std::uint8_t REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB = 0x70;
inline constexpr std::uint8_t REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB = 0x80;

inline constexpr std::uint8_t BIND_TYPE_POINTER = 1;
inline constexpr std::uint8_t BIND_TYPE_TEXT_ABSOLUTE32 = 2;
inline constexpr std::uint8_t BIND_TYPE_TEXT_PCREL32 = 3;

inline constexpr std::uint8_t BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1;
inline constexpr std::uint8_t BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION = 0x8;

inline constexpr std::uint8_t BIND_OPCODE_MASK = 0xf0;
inline constexpr std::uint8_t BIND_IMMEDIATE_MASK = 0x0f;
inline constexpr std::uint8_t BIND_OPCODE_DONE = 0x00;
inline constexpr std::uint8_t BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10;
inline constexpr std::uint8_t BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB = 0x20;
inline constexpr std::uint8_t BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30;
inline constexpr std::uint8_t BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40;
inline constexpr std::uint8_t BIND_OPCODE_SET_TYPE_IMM = 0x50;
inline constexpr std::uint8_t BIND_OPCODE_SET_ADDEND_SLEB = 0x60;
inline constexpr std::uint8_t BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70;
inline constexpr std::uint8_t BIND_OPCODE_ADD_ADDR_ULEB = 0x80;
inline constexpr std::uint8_t BIND_OPCODE_DO_BIND = 0x90;
inline constexpr std::uint8_t BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB = 0xa0;
inline constexpr std::uint8_t BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED = 0xb0;
inline constexpr std::uint8_t BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xc0;
inline constexpr std::uint8_t BIND_OPCODE_THREADED = 0xd0;

inline constexpr std::uint8_t BIND_SUBOPCODE_THREADED_SET_BIND_ORDINAL_TABLE_SIZE_ULEB = 0x00;
inline constexpr std::uint8_t BIND_SUBOPCODE_THREADED_APPLY = 0x01;

// The special library ordinals of BIND_OPCODE_SET_DYLIB_SPECIAL_IMM (as signed values).
inline constexpr std::int8_t BIND_SPECIAL_DYLIB_SELF = 0;
inline constexpr std::int8_t BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE = -1;
inline constexpr std::int8_t BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2;
inline constexpr std::int8_t BIND_SPECIAL_DYLIB_WEAK_LOOKUP = -3;

inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_KIND_MASK = 0x03;
inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_KIND_REGULAR = 0x00;
inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL = 0x01;
inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE = 0x02;
inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION = 0x04;
inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08;
inline constexpr std::uint8_t EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10;

// ---- data in code -------------------------------------------------------------------

struct data_in_code_entry {
    std::uint32_t offset;  // from the start of the file's __TEXT (the object's section)
    std::uint16_t length;
    std::uint16_t kind;
};

inline constexpr std::uint16_t DICE_KIND_DATA = 1;
inline constexpr std::uint16_t DICE_KIND_JUMP_TABLE8 = 2;
inline constexpr std::uint16_t DICE_KIND_JUMP_TABLE16 = 3;
inline constexpr std::uint16_t DICE_KIND_JUMP_TABLE32 = 4;
inline constexpr std::uint16_t DICE_KIND_ABS_JUMP_TABLE32 = 5;

// ---- the code signature (every field big-endian on disk) ----------------------------

inline constexpr std::uint32_t CSMAGIC_REQUIREMENT = 0xfade0c00;
inline constexpr std::uint32_t CSMAGIC_REQUIREMENTS = 0xfade0c01;
inline constexpr std::uint32_t CSMAGIC_CODEDIRECTORY = 0xfade0c02;
inline constexpr std::uint32_t CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
inline constexpr std::uint32_t CSMAGIC_EMBEDDED_SIGNATURE_OLD = 0xfade0b02;
inline constexpr std::uint32_t CSMAGIC_EMBEDDED_ENTITLEMENTS = 0xfade7171;
inline constexpr std::uint32_t CSMAGIC_EMBEDDED_DER_ENTITLEMENTS = 0xfade7172;
inline constexpr std::uint32_t CSMAGIC_DETACHED_SIGNATURE = 0xfade0cc1;
inline constexpr std::uint32_t CSMAGIC_BLOBWRAPPER = 0xfade0b01;

inline constexpr std::uint32_t CSSLOT_CODEDIRECTORY = 0;
inline constexpr std::uint32_t CSSLOT_INFOSLOT = 1;
inline constexpr std::uint32_t CSSLOT_REQUIREMENTS = 2;
inline constexpr std::uint32_t CSSLOT_RESOURCEDIR = 3;
inline constexpr std::uint32_t CSSLOT_APPLICATION = 4;
inline constexpr std::uint32_t CSSLOT_ENTITLEMENTS = 5;
inline constexpr std::uint32_t CSSLOT_DER_ENTITLEMENTS = 7;
inline constexpr std::uint32_t CSSLOT_ALTERNATE_CODEDIRECTORIES = 0x1000;
inline constexpr std::uint32_t CSSLOT_ALTERNATE_CODEDIRECTORY_MAX = 5;
inline constexpr std::uint32_t CSSLOT_ALTERNATE_CODEDIRECTORY_LIMIT = CSSLOT_ALTERNATE_CODEDIRECTORIES + CSSLOT_ALTERNATE_CODEDIRECTORY_MAX;
inline constexpr std::uint32_t CSSLOT_SIGNATURESLOT = 0x10000;

inline constexpr std::uint8_t CS_HASHTYPE_NO_HASH = 0;
inline constexpr std::uint8_t CS_HASHTYPE_SHA1 = 1;
inline constexpr std::uint8_t CS_HASHTYPE_SHA256 = 2;
inline constexpr std::uint8_t CS_HASHTYPE_SHA256_TRUNCATED = 3;
inline constexpr std::uint8_t CS_HASHTYPE_SHA384 = 4;

inline constexpr std::uint8_t CS_SHA1_LEN = 20;
inline constexpr std::uint8_t CS_SHA256_LEN = 32;
inline constexpr std::uint8_t CS_SHA256_TRUNCATED_LEN = 20;
inline constexpr std::uint8_t CS_CDHASH_LEN = 20;
inline constexpr std::uint8_t CS_HASH_MAX_SIZE = 48;

// The code directory's versions: each adds the fields named after it.
inline constexpr std::uint32_t CS_SUPPORTSSCATTER = 0x20100;
inline constexpr std::uint32_t CS_SUPPORTSTEAMID = 0x20200;
inline constexpr std::uint32_t CS_SUPPORTSCODELIMIT64 = 0x20300;
inline constexpr std::uint32_t CS_SUPPORTSEXECSEG = 0x20400;
inline constexpr std::uint32_t CS_SUPPORTSRUNTIME = 0x20500;
inline constexpr std::uint32_t CS_SUPPORTSLINKAGE = 0x20600;

// The code directory's flags, and its executable segment's.
inline constexpr std::uint32_t CS_VALID = 0x00000001;
inline constexpr std::uint32_t CS_ADHOC = 0x00000002;
inline constexpr std::uint32_t CS_GET_TASK_ALLOW = 0x00000004;
inline constexpr std::uint32_t CS_INSTALLER = 0x00000008;
inline constexpr std::uint32_t CS_HARD = 0x00000100;
inline constexpr std::uint32_t CS_KILL = 0x00000200;
inline constexpr std::uint32_t CS_CHECK_EXPIRATION = 0x00000400;
inline constexpr std::uint32_t CS_RESTRICT = 0x00000800;
inline constexpr std::uint32_t CS_ENFORCEMENT = 0x00001000;
inline constexpr std::uint32_t CS_REQUIRE_LV = 0x00002000;
inline constexpr std::uint32_t CS_RUNTIME = 0x00010000;
inline constexpr std::uint32_t CS_LINKER_SIGNED = 0x00020000;

inline constexpr std::uint64_t CS_EXECSEG_MAIN_BINARY = 0x1;
inline constexpr std::uint64_t CS_EXECSEG_ALLOW_UNSIGNED = 0x10;
inline constexpr std::uint64_t CS_EXECSEG_DEBUGGER = 0x20;
inline constexpr std::uint64_t CS_EXECSEG_JIT = 0x40;
inline constexpr std::uint64_t CS_EXECSEG_SKIP_LV = 0x80;
inline constexpr std::uint64_t CS_EXECSEG_CAN_LOAD_CDHASH = 0x100;
inline constexpr std::uint64_t CS_EXECSEG_CAN_EXEC_CDHASH = 0x200;

struct CS_BlobIndex {
    std::uint32_t type;  // a CodeSignSlot
    std::uint32_t offset;  // from the super blob's start
};

struct CS_SuperBlob {
    std::uint32_t magic;
    std::uint32_t length;
    std::uint32_t count;  // CS_BlobIndex records follow
};

struct CS_GenericBlob {
    std::uint32_t magic;
    std::uint32_t length;
};

struct CS_CodeDirectory {
    std::uint32_t magic;
    std::uint32_t length;
    std::uint32_t version;
    std::uint32_t flags;
    std::uint32_t hashOffset;  // of code slot 0; special slot -n lies n hashes before it
    std::uint32_t identOffset;
    std::uint32_t nSpecialSlots;
    std::uint32_t nCodeSlots;
    std::uint32_t codeLimit;
    std::uint8_t hashSize;
    std::uint8_t hashType;
    std::uint8_t platform;
    std::uint8_t pageSize;  // log2 of the page size
    std::uint32_t spare2;
    // CS_SUPPORTSSCATTER
    std::uint32_t scatterOffset;
    // CS_SUPPORTSTEAMID
    std::uint32_t teamOffset;
    // CS_SUPPORTSCODELIMIT64
    std::uint32_t spare3;
    std::uint64_t codeLimit64;
    // CS_SUPPORTSEXECSEG
    std::uint64_t execSegBase;
    std::uint64_t execSegLimit;
    std::uint64_t execSegFlags;
};

// The fields' byte order swapped: to read or write the universal header and the code
// signature's blobs on a little-endian host.
constexpr std::uint16_t bigEndian(std::uint16_t v) { return std::uint16_t(v << 8 | v >> 8); }
constexpr std::uint32_t bigEndian(std::uint32_t v)
{
    return (v << 24) | ((v << 8) & 0x00ff0000) | ((v >> 8) & 0x0000ff00) | (v >> 24);
}
constexpr std::uint64_t bigEndian(std::uint64_t v)
{
    return std::uint64_t(bigEndian(std::uint32_t(v))) << 32 | bigEndian(std::uint32_t(v >> 32));
}

static_assert(sizeof(mach_header) == 28 && sizeof(mach_header_64) == 32);
static_assert(sizeof(fat_header) == 8 && sizeof(fat_arch) == 20 && sizeof(fat_arch_64) == 32);
static_assert(sizeof(segment_command) == 56 && sizeof(segment_command_64) == 72);
static_assert(sizeof(section) == 68 && sizeof(section_64) == 80);
static_assert(sizeof(symtab_command) == 24 && sizeof(dysymtab_command) == 80);
static_assert(sizeof(dylib_command) == 24 && sizeof(dylinker_command) == 12);
static_assert(sizeof(entry_point_command) == 24 && sizeof(uuid_command) == 24);
static_assert(sizeof(version_min_command) == 16 && sizeof(build_version_command) == 24);
static_assert(sizeof(linkedit_data_command) == 16 && sizeof(dyld_info_command) == 48);
static_assert(sizeof(source_version_command) == 16 && sizeof(note_command) == 40);
static_assert(sizeof(nlist) == 12 && sizeof(nlist_64) == 16);
static_assert(sizeof(relocation_info) == 8 && sizeof(scattered_relocation_info) == 8);
static_assert(sizeof(data_in_code_entry) == 8);
static_assert(sizeof(CS_SuperBlob) == 12 && sizeof(CS_BlobIndex) == 8 && sizeof(CS_CodeDirectory) == 88);

}  // namespace macho
