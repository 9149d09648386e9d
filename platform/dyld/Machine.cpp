#include <dyld/Machine.h>

#include "Unicorn.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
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

// Stub 0 is where every call the host starts returns to.
constexpr std::uint64_t kExit = kStubBase;
// Never reached: the hook on the stub page stops the machine before it.
constexpr std::uint64_t kUntil = kStubBase + kStubSize - 4;
constexpr std::uint32_t kTrap = 0xd4200020;  // brk #1, what the stub page holds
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

const int kArgRegs[] = {
    UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_X2, UC_ARM64_REG_X3, UC_ARM64_REG_X4, UC_ARM64_REG_X5,
    UC_ARM64_REG_X6, UC_ARM64_REG_X7, UC_ARM64_REG_X8, UC_ARM64_REG_D0, UC_ARM64_REG_D1, UC_ARM64_REG_D2,
    UC_ARM64_REG_D3, UC_ARM64_REG_D4, UC_ARM64_REG_D5, UC_ARM64_REG_D6, UC_ARM64_REG_D7, UC_ARM64_REG_SP,
    UC_ARM64_REG_LR,
};
constexpr int kArgRegCount = sizeof(kArgRegs) / sizeof(kArgRegs[0]);

const int kResultRegs[] = {
    UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_D0, UC_ARM64_REG_D1, UC_ARM64_REG_D2, UC_ARM64_REG_D3,
};
constexpr int kResultRegCount = 6;

// Where a call's registers live on the host, in the orders of kArgRegs and kResultRegs.
std::array<void*, kArgRegCount> argumentSlots(Registers& r)
{
    std::array<void*, kArgRegCount> slots{};
    for (int i = 0; i < 9; i++)
        slots[i] = &r.x[i];
    for (int i = 0; i < 8; i++)
        slots[9 + i] = &r.d[i];
    slots[17] = &r.sp;
    slots[18] = &r.lr;
    return slots;
}

std::array<void*, kResultRegCount> resultSlots(Registers& r)
{
    return {&r.x[0], &r.x[1], &r.d[0], &r.d[1], &r.d[2], &r.d[3]};
}

// What a nested call must leave as it found it, even when the code it ran faulted.
const int kSavedRegs[] = {
    UC_ARM64_REG_X19, UC_ARM64_REG_X20, UC_ARM64_REG_X21, UC_ARM64_REG_X22, UC_ARM64_REG_X23,
    UC_ARM64_REG_X24, UC_ARM64_REG_X25, UC_ARM64_REG_X26, UC_ARM64_REG_X27, UC_ARM64_REG_X28,
    UC_ARM64_REG_X29, UC_ARM64_REG_LR,  UC_ARM64_REG_SP,  UC_ARM64_REG_D8,  UC_ARM64_REG_D9,
    UC_ARM64_REG_D10, UC_ARM64_REG_D11, UC_ARM64_REG_D12, UC_ARM64_REG_D13, UC_ARM64_REG_D14,
    UC_ARM64_REG_D15,
};
constexpr int kSavedRegCount = sizeof(kSavedRegs) / sizeof(kSavedRegs[0]);

unsigned char* hostMemory(std::uint64_t size)
{
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
}

}  // namespace

struct Machine::Impl {
    uc_engine* uc = nullptr;
    std::recursive_mutex lock;
    std::vector<Region> regions;  // stub page, stack, heap, then images
    std::vector<Stub> stubs;      // by index on the stub page
    std::uint64_t stopAt = 0;
    int interrupt = -1;
    std::uint64_t sp = kStackBase + kStackSize;  // lowest stack address in use by the host
    std::uint64_t nextImage = kImageBase;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> freeImages;
    // The heap: power-of-two blocks, each with a header, recycled by size class.
    std::uint64_t heapTop = kHeapBase;
    std::vector<std::uint64_t> freeBlocks[kLargestClass + 1];
    std::unordered_map<std::uint64_t, unsigned> liveBlocks;  // payload address -> class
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
        impl->stopAt = address;
        uc_emu_stop(uc);
    }
    static void onBlock(uc_engine*, std::uint64_t, std::uint32_t size, void* data)
    {
        static_cast<Machine::Impl*>(data)->instructions += size / 4;
    }
    static void onInterrupt(uc_engine* uc, std::uint32_t number, void* data)
    {
        auto* impl = static_cast<Machine::Impl*>(data);
        impl->interrupt = static_cast<int>(number);
        uc_emu_stop(uc);
    }
};

Machine* Machine::shared()
{
    static Machine* machine = [] {
        auto* m = new Machine;  // lives as long as the process: hooks may run during exit
        if (!m->start()) {
            std::fprintf(stderr, "dyld: the arm64 machine cannot start\n");
            return static_cast<Machine*>(nullptr);
        }
        return m;
    }();
    return machine;
}

bool Machine::start()
{
    m_impl = new Impl;
    Impl& m = *m_impl;
    const char* why = nullptr;
    if (!unicornApi(&why)) {
        std::fprintf(stderr, "dyld: the arm64 machine cannot start: %s\n", why);
        return false;
    }
    if (uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &m.uc) != UC_ERR_OK)
        return false;
    struct Fixed {
        std::uint64_t base, size;
    };
    for (Fixed fixed : {Fixed{kStubBase, kStubSize}, Fixed{kStackBase, kStackSize}, Fixed{kHeapBase, kHeapSize}}) {
        unsigned char* memory = hostMemory(fixed.size);
        if (!memory || uc_mem_map_ptr(m.uc, fixed.base, fixed.size, UC_PROT_ALL, memory) != UC_ERR_OK)
            return false;
        m.regions.push_back({fixed.base, fixed.size, memory});
        if (__lsan_register_root_region)
            __lsan_register_root_region(memory, fixed.size);
    }
    auto* page = reinterpret_cast<std::uint32_t*>(m.regions[0].host);
    std::fill(page, page + kStubSize / 4, kTrap);
    m.stubs.push_back({nullptr, nullptr, "exit"});
    uc_hook hook;
    if (uc_hook_add(m.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&MachineHooks::onStub), &m, kStubBase,
                    kStubBase + kStubSize - 1) != UC_ERR_OK)
        return false;
    if (uc_hook_add(m.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&MachineHooks::onInterrupt), &m, 1, 0) !=
        UC_ERR_OK)
        return false;
    if (m.counting && uc_hook_add(m.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&MachineHooks::onBlock), &m,
                                  kImageBase, kImageLimit - 1) != UC_ERR_OK)
        return false;
    std::uint64_t cpacr = 3u << 20;  // floating point and SIMD on
    uc_reg_write(m.uc, UC_ARM64_REG_CPACR_EL1, &cpacr);
    return true;
}

std::uint64_t Machine::instructions() const
{
    return m_impl->instructions;
}

void* Machine::host(std::uint64_t address, std::uint64_t size)
{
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

std::optional<std::string> Machine::readString(std::uint64_t address, std::size_t limit)
{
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
    if (size == 0 || size > kImageLimit - kImageBase)
        return 0;
    std::uint64_t base = 0;
    for (auto it = m.freeImages.begin(); it != m.freeImages.end(); ++it)
        if (it->second >= size) {
            base = it->first;
            if (it->second > size)
                *it = {it->first + size, it->second - size};
            else
                m.freeImages.erase(it);
            break;
        }
    if (!base) {
        if (size > kImageLimit - m.nextImage)
            return 0;
        base = m.nextImage;
        m.nextImage += size;
    }
    unsigned char* memory = hostMemory(size);
    if (!memory)
        return 0;
    if (uc_mem_map_ptr(m.uc, base, size, UC_PROT_ALL, memory) != UC_ERR_OK) {
        munmap(memory, size);
        return 0;
    }
    m.regions.push_back({base, size, memory});
    if (__lsan_register_root_region)
        __lsan_register_root_region(memory, size);
    return base;
}

void Machine::unmapImage(std::uint64_t base, std::uint64_t size)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    size = (size + 0x3fff) & ~std::uint64_t{0x3fff};
    for (auto it = m.regions.begin() + 3; it != m.regions.end(); ++it)
        if (it->base == base) {
            uc_mem_unmap(m.uc, base, it->size);
            // Code translated from this memory must not outlive it.
            uc_ctl_remove_cache(m.uc, base, base + it->size);
            if (__lsan_unregister_root_region)
                __lsan_unregister_root_region(it->host, it->size);
            munmap(it->host, it->size);
            m.freeImages.emplace_back(base, it->size);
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
        if (bytes > kHeapBase + kHeapSize - m.heapTop)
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
    if (m.stubs.size() >= kStubSize / 4 - 1)
        return 0;
    m.stubs.push_back({handler, data, std::move(name)});
    return kStubBase + 4 * (m.stubs.size() - 1);
}

const char* Machine::stubName(std::uint64_t address) const
{
    if (address < kStubBase || address >= kStubBase + kStubSize || (address & 3))
        return nullptr;
    std::size_t index = (address - kStubBase) / 4;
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

bool Machine::call(std::uint64_t entry, Registers& regs, const void* stack, std::size_t stackSize)
{
    Impl& m = *m_impl;
    std::lock_guard guard(m.lock);
    uc_engine* uc = m.uc;
    std::uint64_t savedSp = m.sp;
    // A nested call runs stubs of its own, each setting where its caller goes on: the
    // outer stub's caller must go on where it was told to.
    const std::uint64_t savedNext = m_next;
    std::uint64_t saved[kSavedRegCount];
    void* savedPtrs[kSavedRegCount];
    for (int i = 0; i < kSavedRegCount; i++)
        savedPtrs[i] = &saved[i];
    bool nested = m_depth > 0;
    if (nested)
        uc_reg_read_batch(uc, const_cast<int*>(kSavedRegs), savedPtrs, kSavedRegCount);

    std::uint64_t sp = (m.sp - stackSize) & ~std::uint64_t{15};
    if (sp < kStackBase + 0x4000 || (stackSize && !write(sp, stack, stackSize))) {
        std::fprintf(stderr, "dyld: the emulated stack is exhausted; the call answers zero\n");
        regs = Registers{};
        if (!nested)
            m.sp = kStackBase + kStackSize;
        return false;
    }
    regs.sp = sp;
    regs.lr = kExit;
    uc_reg_write_batch(uc, const_cast<int*>(kArgRegs), argumentSlots(regs).data(), kArgRegCount);

    m_depth++;
    m_emulatedCalls++;
    std::uint64_t pc = entry;
    bool ok = true;
    for (;;) {
        m.stopAt = 0;
        m.interrupt = -1;
        std::uint64_t timeout = 0;
        if (m.budgeted) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(m.deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {  // spent: no run starts, however short
                std::fprintf(stderr, "dyld: emulated code ran out of time at 0x%llx; the call answers zero\n",
                             static_cast<unsigned long long>(pc));
                ok = false;
                break;
            }
            timeout = static_cast<std::uint64_t>(left.count());
        }
        uc_err err = uc_emu_start(uc, pc, kUntil, timeout, 0);
        std::uint64_t at = m.stopAt;
        if (err != UC_ERR_OK || m.interrupt >= 0 || !at) {
            std::uint64_t faultPc = 0;
            uc_reg_read(uc, UC_ARM64_REG_PC, &faultPc);
            if (err != UC_ERR_OK)
                std::fprintf(stderr, "dyld: emulated code faulted at 0x%llx: %s; the call answers zero\n",
                             static_cast<unsigned long long>(faultPc), uc_strerror(err));
            else if (m.interrupt >= 0)
                std::fprintf(stderr, "dyld: emulated code trapped (exception %d) at 0x%llx; the call answers zero\n",
                             m.interrupt, static_cast<unsigned long long>(faultPc));
            else
                std::fprintf(stderr, "dyld: emulated code ran out of time at 0x%llx; the call answers zero\n",
                             static_cast<unsigned long long>(faultPc));
            ok = false;
            break;
        }
        if (at == kExit)
            break;
        std::size_t index = (at - kStubBase) / 4;
        if ((at & 3) || index >= m.stubs.size() || !m.stubs[index].handler) {
            std::fprintf(stderr, "dyld: emulated code called 0x%llx, which is no function; the call answers zero\n",
                         static_cast<unsigned long long>(at));
            ok = false;
            break;
        }
        Registers r;
        uc_reg_read_batch(uc, const_cast<int*>(kArgRegs), argumentSlots(r).data(), kArgRegCount);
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
        uc_reg_write_batch(uc, const_cast<int*>(kResultRegs), resultSlots(r).data(), kResultRegCount);
        pc = m_next;
    }
    m_depth--;

    if (ok) {
        uc_reg_read_batch(uc, const_cast<int*>(kResultRegs), resultSlots(regs).data(), kResultRegCount);
    } else {
        regs = Registers{};
    }
    if (nested)
        uc_reg_write_batch(uc, const_cast<int*>(kSavedRegs), savedPtrs, kSavedRegCount);
    // The outermost call's return gives back what was reserved for it, too.
    m.sp = nested ? savedSp : kStackBase + kStackSize;
    m_next = savedNext;
    return ok;
}

}  // namespace dyld
