#include <dyld/Machine.h>

#include "Unicorn.h"

#include <Foundation/NSPathUtilities.h>

#include <sys/mman.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// The leak checker's roots, when the process has one: objects that only emulated code
// holds (its constant strings, its instances' state) are reached through the
// machine's memory, which is no heap the checker knows.
extern "C" void __lsan_register_root_region(const void* begin, std::size_t size) __attribute__((weak));
extern "C" void __lsan_unregister_root_region(const void* begin, std::size_t size) __attribute__((weak));

namespace dyld {

namespace {

constexpr unsigned kSmallestClass = 4;       // 16-byte blocks
constexpr unsigned kLargestClass = 28;
constexpr std::uint64_t kBlockHeader = 16;

struct Region {
    std::uint64_t base;
    std::uint64_t size;
    unsigned char* host;
};

struct Stub {
    StubHandler handler;
    void* data;
    std::string name;
};

// Address ranges handed out of [next, limit): the lowest freed range that fits, else
// fresh room; freed ranges merge with their neighbours.
struct Rooms {
    std::uint64_t next, limit;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> freed;  // base, size; by base

    std::uint64_t take(std::uint64_t size)
    {
        for (auto it = freed.begin(); it != freed.end(); ++it)
            if (it->second >= size) {
                std::uint64_t base = it->first;
                if (it->second > size)
                    *it = {base + size, it->second - size};
                else
                    freed.erase(it);
                return base;
            }
        if (size > limit - next)
            return 0;
        next += size;
        return next - size;
    }

    void give(std::uint64_t base, std::uint64_t size)
    {
        auto it = std::lower_bound(freed.begin(), freed.end(), std::make_pair(base, std::uint64_t{0}));
        it = freed.insert(it, {base, size});
        if (auto after = std::next(it); after != freed.end() && it->first + it->second == after->first) {
            it->second += after->second;
            freed.erase(after);
        }
        if (it != freed.begin() && std::prev(it)->first + std::prev(it)->second == it->first) {
            std::prev(it)->second += it->second;
            it = std::prev(freed.erase(it));
        }
        if (it->first + it->second == next) {
            next = it->first;
            freed.erase(it);
        }
    }
};

// A processor's registers as the machine moves them: a call's arguments (in the
// order of Registers: x0-x8, d0-d7, sp, lr), its results (x0, x1, d0-d3), and what a
// nested call must leave as it found it, even when the code it ran faulted.
struct RegisterFile {
    std::vector<int> args;
    std::vector<int> results;
    std::vector<int> saved;
    int pc;
    std::uint32_t trap;  // what the stub page holds (never run: the hook stops before)
};

const RegisterFile& registerFile(Processor processor)
{
    static const RegisterFile arm64{
        {UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_X2, UC_ARM64_REG_X3, UC_ARM64_REG_X4, UC_ARM64_REG_X5,
         UC_ARM64_REG_X6, UC_ARM64_REG_X7, UC_ARM64_REG_X8, UC_ARM64_REG_D0, UC_ARM64_REG_D1, UC_ARM64_REG_D2,
         UC_ARM64_REG_D3, UC_ARM64_REG_D4, UC_ARM64_REG_D5, UC_ARM64_REG_D6, UC_ARM64_REG_D7, UC_ARM64_REG_SP,
         UC_ARM64_REG_LR},
        {UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_D0, UC_ARM64_REG_D1, UC_ARM64_REG_D2, UC_ARM64_REG_D3},
        {UC_ARM64_REG_X19, UC_ARM64_REG_X20, UC_ARM64_REG_X21, UC_ARM64_REG_X22, UC_ARM64_REG_X23,
         UC_ARM64_REG_X24, UC_ARM64_REG_X25, UC_ARM64_REG_X26, UC_ARM64_REG_X27, UC_ARM64_REG_X28,
         UC_ARM64_REG_X29, UC_ARM64_REG_LR, UC_ARM64_REG_SP, UC_ARM64_REG_D8, UC_ARM64_REG_D9, UC_ARM64_REG_D10,
         UC_ARM64_REG_D11, UC_ARM64_REG_D12, UC_ARM64_REG_D13, UC_ARM64_REG_D14, UC_ARM64_REG_D15},
        UC_ARM64_REG_PC,
        0xd4200020,  // brk #1
    };
    static const RegisterFile arm32{
        {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_SP, UC_ARM_REG_LR},
        {UC_ARM_REG_R0, UC_ARM_REG_R1},
        {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
         UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_D8, UC_ARM_REG_D9,
         UC_ARM_REG_D10, UC_ARM_REG_D11, UC_ARM_REG_D12, UC_ARM_REG_D13, UC_ARM_REG_D14, UC_ARM_REG_D15},
        UC_ARM_REG_PC,
        0xe7f000f0,  // udf
    };
    return processor == Processor::Arm64 ? arm64 : arm32;
}

// Where a call's registers live on the host, in the orders of the register file (as
// many as the file names; the rest stay null). Fixed arrays: every stub call takes them.
using Slots = std::array<void*, std::extent_v<decltype(Registers::x)> + std::extent_v<decltype(Registers::d)> + 2>;

Slots argumentSlots(Processor processor, Registers& r)
{
    if (processor == Processor::Arm32)
        return {&r.x[0], &r.x[1], &r.x[2], &r.x[3], &r.sp, &r.lr};
    Slots slots{};
    std::size_t n = 0;
    for (auto& x : r.x)
        slots[n++] = &x;
    for (auto& d : r.d)
        slots[n++] = &d;
    slots[n++] = &r.sp;
    slots[n] = &r.lr;
    return slots;
}

Slots resultSlots(Processor processor, Registers& r)
{
    if (processor == Processor::Arm32)
        return {&r.x[0], &r.x[1]};
    return {&r.x[0], &r.x[1], &r.d[0], &r.d[1], &r.d[2], &r.d[3]};
}

template <typename SlotList>
void readRegisters(uc_engine* uc, const std::vector<int>& ids, const SlotList& slots)
{
    for (std::size_t i = 0; i < ids.size(); ++i)
        std::memset(slots[i], 0, 8);  // a 32-bit register fills the low half only
    uc_reg_read_batch(uc, const_cast<int*>(ids.data()), const_cast<void**>(slots.data()), static_cast<int>(ids.size()));
}

template <typename SlotList>
void writeRegisters(uc_engine* uc, const std::vector<int>& ids, const SlotList& slots)
{
    uc_reg_write_batch(uc, const_cast<int*>(ids.data()), const_cast<void**>(slots.data()), static_cast<int>(ids.size()));
}

unsigned char* hostMemory(std::uint64_t size)
{
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
}

}  // namespace

struct Machine::Impl {
    explicit Impl(const Layout& layout)
        : sp(layout.stackBase + layout.stackSize), images{layout.imageBase, layout.imageLimit, {}},
          borrowed{layout.borrowedBase, layout.borrowedLimit, {}}, heapTop(layout.heapBase),
          nextHandle(layout.handleBase)
    {
    }
    uc_engine* uc = nullptr;
    const RegisterFile* file = nullptr;
    std::recursive_mutex lock;
    std::vector<Region> regions;  // stub page, stack, heap, then images and lent memory
    std::vector<Stub> stubs;      // by index on the stub page
    // What the hooks saw stop the current run, if anything.
    std::optional<std::uint64_t> stubReached;
    std::optional<int> exception;
    std::uint64_t sp;  // lowest stack address in use by the host
    Rooms images;
    Rooms borrowed;
    // The heap: power-of-two blocks, each with a header, recycled by size class.
    std::uint64_t heapTop;
    std::vector<std::uint64_t> freeBlocks[kLargestClass + 1];
    std::unordered_map<std::uint64_t, unsigned> liveBlocks;  // payload address -> class
    // 32-bit code's handles of host pointers, both ways (kept for the process: a host
    // address reused by a new object keeps its handle, as the address is its identity).
    std::uint64_t nextHandle;
    std::unordered_map<const void*, std::uint64_t> handles;
    std::vector<void*> pointers;
    std::chrono::steady_clock::time_point deadline{};
    bool budgeted = false;
    // QKT_DYLD_TRACE set: every call out of emulated code, and every message it
    // sends, one line each on standard error.
    bool trace = std::getenv("QKT_DYLD_TRACE") != nullptr;
    // QKT_DYLD_COUNT_INSTRUCTIONS set: every instruction run in an image is counted
    // (a hook on every translated block, which costs time: for benchmarks' counts only).
    bool counting = std::getenv("QKT_DYLD_COUNT_INSTRUCTIONS") != nullptr;
    std::uint64_t instructions = 0;
};

struct MachineHooks {
    static void onStub(uc_engine* uc, std::uint64_t address, std::uint32_t, void* data)
    {
        auto* impl = static_cast<Machine::Impl*>(data);
        impl->stubReached = address;
        uc_emu_stop(uc);
    }
    static void onBlock(uc_engine*, std::uint64_t, std::uint32_t size, void* data)
    {
        static_cast<Machine::Impl*>(data)->instructions += size / 4;
    }
    static void onInterrupt(uc_engine* uc, std::uint32_t number, void* data)
    {
        auto* impl = static_cast<Machine::Impl*>(data);
        impl->exception = static_cast<int>(number);
        uc_emu_stop(uc);
    }
};

std::string deviceCpu()
{
    return NSDeviceProcessor();
}

Machine::Machine(Processor processor)
    : m_processor(processor), m_layout(processor == Processor::Arm64 ? &kArm64Layout : &kArm32Layout)
{
}

Machine* Machine::shared(Processor processor)
{
    auto make = [](Processor p) {
        auto* m = new Machine(p);  // lives as long as the process: hooks may run during exit
        if (!m->start() || (p == Processor::Arm64 && deviceCpu() == "arm64e" && !m->startPointerAuthentication())) {
            std::fprintf(stderr, "dyld: the %s machine cannot start\n", p == Processor::Arm64 ? "arm64" : "32-bit ARM");
            return static_cast<Machine*>(nullptr);
        }
        return m;
    };
    if (processor == Processor::Arm64) {
        static Machine* arm64 = make(Processor::Arm64);
        return arm64;
    }
    static Machine* arm32 = make(Processor::Arm32);
    return arm32;
}

namespace {

bool writeSystemRegister(uc_engine* uc, std::uint32_t op0, std::uint32_t op1, std::uint32_t crn, std::uint32_t crm,
                         std::uint32_t op2, std::uint64_t value)
{
    uc_arm64_cp_reg reg{crn, crm, op0, op1, op2, value};
    return uc_reg_write(uc, UC_ARM64_REG_CP_REG, &reg) == UC_ERR_OK;
}

// An A12's processor: the architecture's every extension, pointer authentication
// among them, allowed by the levels above the one the code runs at, with keys of its
// own (new for each process, as the phone's kernel gives each process). SCTLR_EL1's
// enable bits are set by the machine's own code once it runs (startPointerAuthentication):
// a register written from outside does not reach code already translated.
bool openCheckingEngine(uc_engine* uc)
{
    if (uc_ctl_set_cpu_model(uc, UC_CPU_ARM64_MAX) != UC_ERR_OK)
        return false;
    constexpr std::uint64_t hcrApk = 1ull << 40, hcrApi = 1ull << 41, hcrRw = 1ull << 31;
    constexpr std::uint64_t scrNs = 1, scrRw = 1ull << 10, scrApk = 1ull << 16, scrApi = 1ull << 17;
    if (!writeSystemRegister(uc, 3, 4, 1, 1, 0, hcrApi | hcrApk | hcrRw) ||
        !writeSystemRegister(uc, 3, 6, 1, 1, 0, scrApi | scrApk | scrNs | scrRw))
        return false;
    std::random_device random;
    // APIAKey, APIBKey, APDAKey, APDBKey, APGAKey: each a low and a high half.
    for (std::uint32_t key = 0; key < 5; key++)
        for (std::uint32_t half = 0; half < 2; half++) {
            std::uint64_t value = (std::uint64_t{random()} << 32) | random();
            if (!writeSystemRegister(uc, 3, 0, 2, 1 + key / 2, (key % 2) * 2 + half, value))
                return false;
        }
    return true;
}

bool openEngine(Processor processor, uc_engine** uc)
{
    if (processor == Processor::Arm64) {
        if (uc_open(UC_ARCH_ARM64, UC_MODE_ARM, uc) != UC_ERR_OK)
            return false;
        if (deviceCpu() == "arm64e" && !openCheckingEngine(*uc))
            return false;
        std::uint64_t cpacr = 3u << 20;  // floating point and SIMD on
        return uc_reg_write(*uc, UC_ARM64_REG_CPACR_EL1, &cpacr) == UC_ERR_OK;
    }
    // A Cortex-A15 has what armv7s adds (hardware divide, VFPv4) and Thumb-2.
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, uc) != UC_ERR_OK ||
        uc_ctl_set_cpu_model(*uc, UC_CPU_ARM_CORTEX_A15) != UC_ERR_OK)
        return false;
    std::uint32_t fpexc = 0x40000000;  // VFP on: without it every VFP instruction is refused
    return uc_reg_write(*uc, UC_ARM_REG_FPEXC, &fpexc) == UC_ERR_OK;
}

}  // namespace

bool Machine::start()
{
    m_impl = new Impl(*m_layout);
    Impl& m = *m_impl;
    const Layout& l = *m_layout;
    m.file = &registerFile(m_processor);
    const char* why = nullptr;
    if (!unicornApi(&why)) {
        std::fprintf(stderr, "dyld: the machine cannot start: %s\n", why);
        return false;
    }
    // Unicorn asks for huge pages for its translation cache: one is 2 MB resident for
    // the little code a program's start translates. Small pages grow with the code.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    if (!openEngine(m_processor, &m.uc))
        return false;
    struct Fixed {
        std::uint64_t base, size;
    };
    for (Fixed fixed : {Fixed{l.stubBase, l.stubSize}, Fixed{l.stackBase, l.stackSize}, Fixed{l.heapBase, l.heapSize}}) {
        unsigned char* memory = hostMemory(fixed.size);
        if (!memory || uc_mem_map_ptr(m.uc, fixed.base, fixed.size, UC_PROT_ALL, memory) != UC_ERR_OK)
            return false;
        m.regions.push_back({fixed.base, fixed.size, memory});
        if (__lsan_register_root_region)
            __lsan_register_root_region(memory, fixed.size);
    }
    auto* page = reinterpret_cast<std::uint32_t*>(m.regions[0].host);
    std::fill(page, page + l.stubSize / 4, m.file->trap);
    m.stubs.push_back({nullptr, nullptr, "exit"});
    uc_hook hook;
    if (uc_hook_add(m.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&MachineHooks::onStub), &m, l.stubBase,
                    l.stubBase + l.stubSize - 1) != UC_ERR_OK)
        return false;
    if (uc_hook_add(m.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&MachineHooks::onInterrupt), &m, 1, 0) !=
        UC_ERR_OK)
        return false;
    return !m.counting || uc_hook_add(m.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&MachineHooks::onBlock),
                                      &m, l.imageBase, l.imageLimit - 1) == UC_ERR_OK;
}

std::uint64_t Machine::instructions() const
{
    return m_impl->instructions;
}

void* Machine::host(std::uint64_t address, std::uint64_t size)
{
    // Lent memory comes and goes as host code releases what it lent, on any thread.
    std::lock_guard guard(m_impl->lock);
    for (const Region& region : m_impl->regions)
        if (address >= region.base && address - region.base <= region.size &&
            size <= region.size - (address - region.base))
            return region.host + (address - region.base);
    return nullptr;
}

bool Machine::read(std::uint64_t address, void* out, std::size_t size)
{
    void* from = host(address, size);
    if (!from)
        return false;
    std::memcpy(out, from, size);
    return true;
}

bool Machine::write(std::uint64_t address, const void* in, std::size_t size)
{
    void* to = host(address, size);
    if (!to)
        return false;
    std::memcpy(to, in, size);
    return true;
}

std::optional<std::uint64_t> Machine::read64(std::uint64_t address)
{
    std::uint64_t value;
    if (!read(address, &value, 8))
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> Machine::readWord(std::uint64_t address)
{
    std::uint64_t value = 0;
    if (!read(address, &value, pointerSize()))
        return std::nullopt;
    return value;
}

bool Machine::writeWord(std::uint64_t address, std::uint64_t value)
{
    return write(address, &value, pointerSize());
}

std::uint64_t Machine::guestWord(const void* pointer)
{
    if (m_processor == Processor::Arm64 || !pointer)
        return reinterpret_cast<std::uintptr_t>(pointer);
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (auto it = m.handles.find(pointer); it != m.handles.end())
        return it->second;
    if (m.nextHandle >= m_layout->handleLimit)
        throw std::runtime_error("32-bit code holds more host objects than it has names for");
    std::uint64_t handle = m.nextHandle;
    m.nextHandle += 16;  // aligned, as an object's address is
    m.handles.emplace(pointer, handle);
    m.pointers.push_back(const_cast<void*>(pointer));
    return handle;
}

std::uint64_t Machine::guestAddress(const void* pointer)
{
    auto* p = static_cast<const unsigned char*>(pointer);
    std::lock_guard guard(m_impl->lock);
    for (const Region& region : m_impl->regions)
        if (p >= region.host && p < region.host + region.size)
            return region.base + static_cast<std::uint64_t>(p - region.host);
    return 0;
}

void* Machine::hostPointer(std::uint64_t word)
{
    if (m_processor == Processor::Arm64)
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (word < m_layout->handleBase || word >= m.nextHandle || (word & 15))
        return nullptr;
    return m.pointers[(word - m_layout->handleBase) / 16];
}

std::optional<std::string> Machine::readString(std::uint64_t address, std::size_t limit)
{
    std::lock_guard guard(m_impl->lock);
    for (const Region& region : m_impl->regions) {
        if (address < region.base || address - region.base >= region.size)
            continue;
        const char* start = reinterpret_cast<const char*>(region.host + (address - region.base));
        std::size_t room = std::min<std::uint64_t>(region.size - (address - region.base), limit);
        const void* end = std::memchr(start, 0, room);
        if (!end)
            return std::nullopt;
        return std::string(start, static_cast<const char*>(end));
    }
    return std::nullopt;
}

std::uint64_t Machine::mapImage(std::uint64_t size)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    size = (size + 0x3fff) & ~std::uint64_t{0x3fff};
    if (size == 0 || size > m_layout->imageLimit - m_layout->imageBase)
        return 0;
    std::uint64_t base = m.images.take(size);
    if (!base)
        return 0;
    unsigned char* memory = hostMemory(size);
    if (!memory || uc_mem_map_ptr(m.uc, base, size, UC_PROT_ALL, memory) != UC_ERR_OK) {
        if (memory)
            munmap(memory, size);
        m.images.give(base, size);
        return 0;
    }
    m.regions.push_back({base, size, memory});
    if (__lsan_register_root_region)
        __lsan_register_root_region(memory, size);
    return base;
}

void Machine::unmapImage(std::uint64_t base)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (base < m_layout->imageBase || base >= m_layout->imageLimit)
        return;
    for (auto it = m.regions.begin() + 3; it != m.regions.end(); ++it)
        if (it->base == base) {
            uc_mem_unmap(m.uc, base, it->size);
            // Code translated from this memory must not outlive it.
            uc_ctl_remove_cache(m.uc, base, base + it->size);
            if (__lsan_unregister_root_region)
                __lsan_unregister_root_region(it->host, it->size);
            munmap(it->host, it->size);
            m.images.give(base, it->size);
            m.regions.erase(it);
            return;
        }
}

std::uint64_t Machine::mapHost(void* memory, std::uint64_t size)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (!memory || size == 0 || (reinterpret_cast<std::uintptr_t>(memory) | size) % kBorrowedPage)
        return 0;
    std::uint64_t base = m.borrowed.take(size);
    if (!base)
        return 0;
    // Data only: nothing runs from lent memory, so no translated code can outlive it.
    if (uc_mem_map_ptr(m.uc, base, size, UC_PROT_READ | UC_PROT_WRITE, memory) != UC_ERR_OK) {
        m.borrowed.give(base, size);
        return 0;
    }
    m.regions.push_back({base, size, static_cast<unsigned char*>(memory)});
    return base;
}

void Machine::unmapHost(std::uint64_t address)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (address < m_layout->borrowedBase || address >= m_layout->borrowedLimit)
        return;
    for (auto it = m.regions.begin() + 3; it != m.regions.end(); ++it)
        if (it->base == address) {
            uc_mem_unmap(m.uc, address, it->size);
            m.borrowed.give(address, it->size);
            m.regions.erase(it);
            return;
        }
}

std::uint64_t Machine::malloc(std::uint64_t size)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (size > (std::uint64_t{1} << kLargestClass) - kBlockHeader)
        return 0;
    unsigned cls = kSmallestClass;
    while ((std::uint64_t{1} << cls) < size + kBlockHeader)
        cls++;
    std::uint64_t block;
    if (!m.freeBlocks[cls].empty()) {
        block = m.freeBlocks[cls].back();
        m.freeBlocks[cls].pop_back();
    } else {
        std::uint64_t bytes = std::uint64_t{1} << cls;
        if (bytes > m_layout->heapBase + m_layout->heapSize - m.heapTop)
            return 0;
        block = m.heapTop;
        m.heapTop += bytes;
    }
    m.liveBlocks.emplace(block + kBlockHeader, cls);
    return block + kBlockHeader;
}

std::uint64_t Machine::calloc(std::uint64_t count, std::uint64_t size)
{
    if (size && count > UINT64_MAX / size)
        return 0;
    std::uint64_t address = malloc(count * size);
    if (address)
        std::memset(host(address, count * size), 0, count * size);
    return address;
}

std::uint64_t Machine::allocationSize(std::uint64_t address)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    auto it = m.liveBlocks.find(address);
    return it == m.liveBlocks.end() ? 0 : (std::uint64_t{1} << it->second) - kBlockHeader;
}

std::uint64_t Machine::realloc(std::uint64_t address, std::uint64_t size)
{
    if (!address)
        return malloc(size);
    std::uint64_t old = allocationSize(address);
    if (!old)
        return 0;
    if (size <= old)
        return address;
    std::uint64_t moved = malloc(size);
    if (!moved)
        return 0;
    std::memcpy(host(moved, old), host(address, old), old);
    free(address);
    return moved;
}

void Machine::free(std::uint64_t address)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    auto it = m.liveBlocks.find(address);
    if (it == m.liveBlocks.end())
        return;  // not a block of this heap (or freed twice): nothing to give back
    m.freeBlocks[it->second].push_back(address - kBlockHeader);
    m.liveBlocks.erase(it);
}

std::uint64_t Machine::copyString(std::string_view text)
{
    std::uint64_t address = malloc(text.size() + 1);
    if (!address)
        return 0;
    auto* to = static_cast<char*>(host(address, text.size() + 1));
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = 0;
    return address;
}

std::uint64_t Machine::addStub(StubHandler handler, void* data, std::string name)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    if (m.stubs.size() >= m_layout->stubSize / 4 - 1)
        return 0;
    m.stubs.push_back({handler, data, std::move(name)});
    return m_layout->stubBase + 4 * (m.stubs.size() - 1);
}

const char* Machine::stubName(std::uint64_t address) const
{
    if (!isStub(address))
        return nullptr;
    std::size_t index = (address - m_layout->stubBase) / 4;
    return index < m_impl->stubs.size() ? m_impl->stubs[index].name.c_str() : nullptr;
}

std::uint64_t Machine::reserveStack(std::size_t size)
{
    Impl& m = *m_impl;
    m.sp = (m.sp - size) & ~std::uint64_t{15};
    return m.sp;
}

void Machine::setTimeBudget(std::uint64_t microseconds)
{
    Impl& m = *m_impl;
    m.budgeted = microseconds != 0;
    m.deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
}

// What a call changes of the machine's state and gives back as it returns.
struct Machine::Frame {
    std::uint64_t savedSp;
    std::uint64_t savedNext;
    bool nested;
    std::vector<std::uint64_t> saved;
};

bool Machine::call(std::uint64_t entry, Registers& regs, const void* stack, std::size_t stackSize)
{
    std::lock_guard guard(m_impl->lock);
    Frame frame;
    if (!enter(frame, regs, stack, stackSize)) {
        leave(frame, regs, false);
        return false;
    }
    m_depth++;
    m_emulatedCalls++;
    bool ok = run(entry);
    m_depth--;
    leave(frame, regs, ok);
    return ok;
}

// Saves what a nested call must restore and puts the arguments in place; false when
// the stack has no room for them.
bool Machine::enter(Frame& frame, Registers& regs, const void* stack, std::size_t stackSize)
{
    Impl& m = *m_impl;
    const RegisterFile& file = *m.file;
    frame.savedSp = m.sp;
    // A nested call runs stubs of its own, each setting where its caller goes on: the
    // outer stub's caller must go on where it was told to.
    frame.savedNext = m_next;
    frame.nested = m_depth > 0;
    frame.saved.assign(file.saved.size(), 0);
    if (frame.nested) {
        std::vector<void*> slots;
        for (auto& value : frame.saved)
            slots.push_back(&value);
        readRegisters(m.uc, file.saved, slots);
    }
    std::uint64_t sp = (m.sp - stackSize) & ~std::uint64_t{15};
    if (sp < m_layout->stackBase + 0x4000 || (stackSize && !write(sp, stack, stackSize))) {
        std::fprintf(stderr, "dyld: the emulated stack is exhausted; the call answers zero\n");
        return false;
    }
    regs.sp = sp;
    regs.lr = m_layout->stubBase;  // stub 0: where every call the host starts returns to
    writeRegisters(m.uc, file.args, argumentSlots(m_processor, regs));
    return true;
}

bool Machine::isStub(std::uint64_t address) const
{
    return address >= m_layout->stubBase && address < m_layout->stubBase + m_layout->stubSize && !(address & 3);
}

// Why a run of emulated code stopped: one reason, with where.
struct Machine::Stop {
    enum Kind { Returned, Stub, Fault, Trap, OutOfTime } kind;
    std::uint64_t at = 0;  // the stub, or the pc of the fault, trap or last run
    int error = 0;         // a fault's Unicorn error, a trap's exception number
};

// Runs emulated code from `pc` until it returns to the host, serving its calls of
// stubs on the way; false when it stopped otherwise (reported).
bool Machine::run(std::uint64_t pc)
{
    Impl& m = *m_impl;
    for (;;) {
        m.stubReached.reset();
        m.exception.reset();
        std::uint64_t timeout = 0;
        if (m.budgeted) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(m.deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {  // spent: no run starts, however short
                reportStop({Stop::OutOfTime, pc});
                return false;
            }
            timeout = static_cast<std::uint64_t>(left.count());
        }
        uc_err err = uc_emu_start(m.uc, pc, m_layout->stubBase + m_layout->stubSize - 4, timeout, 0);
        Stop stop = classify(err);
        if (stop.kind == Stop::Returned)
            return true;
        if (stop.kind != Stop::Stub) {
            reportStop(stop);
            return false;
        }
        if (!runStub(stop.at))
            return false;
        pc = m_next;
    }
}

Machine::Stop Machine::classify(int err)
{
    Impl& m = *m_impl;
    const auto code = static_cast<uc_err>(err);
    if (code == UC_ERR_OK && !m.exception && m.stubReached)
        return {*m.stubReached == m_layout->stubBase ? Stop::Returned : Stop::Stub, *m.stubReached};
    std::uint64_t pc = 0;
    uc_reg_read(m.uc, m.file->pc, &pc);
    if (m.exception)
        return {Stop::Trap, pc, *m.exception};
    // Thumb code that leaves an IT block by popping an ARM address into pc reaches
    // the stub page's trap without the code hook stopping first: the trap is the stop.
    if (code == UC_ERR_INSN_INVALID && isStub(pc))
        return {pc == m_layout->stubBase ? Stop::Returned : Stop::Stub, pc};
    if (code != UC_ERR_OK)
        return {Stop::Fault, pc, err};
    return {Stop::OutOfTime, pc};
}

// Serves one call of a stub: the host's work, then where the caller goes on.
bool Machine::runStub(std::uint64_t at)
{
    Impl& m = *m_impl;
    std::size_t index = (at - m_layout->stubBase) / 4;
    if ((at & 3) || index >= m.stubs.size() || !m.stubs[index].handler) {
        std::fprintf(stderr, "dyld: emulated code called 0x%llx, which is no function; the call answers zero\n",
                     static_cast<unsigned long long>(at));
        return false;
    }
    Registers r;
    readRegisters(m.uc, m.file->args, argumentSlots(m_processor, r));
    m_next = r.lr;
    const std::uint64_t returnTo = r.lr;
    std::uint64_t outerSp = m.sp;
    m.sp = r.sp;
    m_hostCalls++;
    const Stub& stub = m.stubs[index];
    if (m.trace)
        std::fprintf(stderr, "dyld: -> %s\n", stub.name.c_str());
    // A host exception stops here: emulated frames cannot be unwound.
    std::optional<std::string> thrown;
    try {
        stub.handler(*this, r, stub.data);
    } catch (const std::exception& error) {
        thrown = std::string(" (") + error.what() + ")";
    } catch (...) {
        thrown = "";
    }
    if (thrown) {
        std::fprintf(stderr, "dyld: %s threw%s; stopped before emulated code, the call answers zero\n",
                     stub.name.c_str(), thrown->c_str());
        r = Registers{};
        m_next = returnTo;
    }
    m.sp = outerSp;
    writeRegisters(m.uc, m.file->results, resultSlots(m_processor, r));
    return true;
}

// One line on standard error saying why emulated code stopped where it did.
void Machine::reportStop(const Stop& stop)
{
    auto pc = static_cast<unsigned long long>(stop.at);
    if (stop.kind != Stop::Returned && stop.kind != Stop::Stub && checksPointers() && strip(stop.at) != stop.at) {
        std::fprintf(stderr,
                     "dyld: emulated code went to 0x%llx, a pointer that failed authentication (0x%llx unsigned); "
                     "the call answers zero\n",
                     pc, static_cast<unsigned long long>(strip(stop.at)));
        return;
    }
    switch (stop.kind) {
    case Stop::Fault:
        std::fprintf(stderr, "dyld: emulated code faulted at 0x%llx: %s; the call answers zero\n", pc,
                     uc_strerror(static_cast<uc_err>(stop.error)));
        return;
    case Stop::Trap:
        std::fprintf(stderr, "dyld: emulated code trapped (exception %d) at 0x%llx; the call answers zero\n",
                     stop.error, pc);
        return;
    case Stop::OutOfTime:
        std::fprintf(stderr, "dyld: emulated code ran out of time at 0x%llx; the call answers zero\n", pc);
        return;
    case Stop::Returned:
    case Stop::Stub: return;
    }
}

// Gives the call's results (zero when it failed) and restores what it changed.
void Machine::leave(Frame& frame, Registers& regs, bool ok)
{
    Impl& m = *m_impl;
    if (ok)
        readRegisters(m.uc, m.file->results, resultSlots(m_processor, regs));
    else
        regs = Registers{};
    if (frame.nested) {
        std::vector<void*> slots;
        for (auto& value : frame.saved)
            slots.push_back(&value);
        writeRegisters(m.uc, m.file->saved, slots);
    }
    // The outermost call's return gives back what was reserved for it, too.
    m.sp = frame.nested ? frame.savedSp : m_layout->stackBase + m_layout->stackSize;
    m_next = frame.savedNext;
}

}  // namespace dyld
