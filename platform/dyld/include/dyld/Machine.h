// The machines that run the phone's code on this device: one for arm64 and one for
// 32-bit ARM (armv7 and armv7s, Thumb-2 and VFP), each made on first use.
//
// Its memory (images, stack, heap, import stubs) is host
// memory mapped into the emulated address space at fixed places well away from
// anything the host hands out, so the host reads and writes it directly; memory the
// host lends it (a bitmap context's pixels) is mapped the same way, in a range of its own. Objects stay
// the host's: arm64 code holds their addresses as plain 64-bit values; 32-bit code
// holds a handle for each (guestWord), which the host takes back (hostPointer).
//
// The machine is driven by a stop-and-resume loop: every import resolves to an
// address on the stub page, a hook there records the address and stops the machine,
// the driver does the host's work (which may run emulated code again through the
// same loop, to any depth) and resumes at the caller's return address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dyld {

enum class Processor { Arm64, Arm32 };

// Where a machine's parts lie in its address space.
struct Layout {
    std::uint64_t imageBase, imageLimit;
    std::uint64_t stubBase, stubSize;
    std::uint64_t stackBase, stackSize;
    std::uint64_t heapBase, heapSize;
    std::uint64_t handleBase, handleLimit;  // 32-bit code's names for host pointers
    std::uint64_t borrowedBase, borrowedLimit;  // host memory lent to the machine (mapHost)
};

// The argument and result registers of a call, as the procedure-call standard has them.
// 32-bit ARM uses x[0..3] for r0-r3 and no floating-point register (iOS passes floating
// point in core registers there).
struct Registers {
    std::uint64_t x[9] = {};   // x0-x7, and x8 (where a large result goes)
    std::uint64_t d[8] = {};   // raw bits of d0-d7 (a float is the low 32 bits)
    std::uint64_t sp = 0;
    std::uint64_t lr = 0;
};

class Machine;
// Host work behind a stub: reads the call's arguments from `regs` and the stack and
// puts its results into `regs` (x0, x1, d0-d3), or redirects the caller with jump().
using StubHandler = void (*)(Machine& machine, Registers& regs, void* data);

class Machine {
public:
    // The process's machine for a processor, made on first use; none when the
    // emulator cannot start. Without one named: arm64.
    static Machine* shared(Processor processor = Processor::Arm64);

    Processor processor() const { return m_processor; }
    const Layout& layout() const { return *m_layout; }
    std::uint32_t pointerSize() const { return m_processor == Processor::Arm64 ? 8 : 4; }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- memory -------------------------------------------------------------------
    // Host view of [address, address + size) when all of it is the machine's memory.
    void* host(std::uint64_t address, std::uint64_t size);
    template <typename T>
    T* hostAs(std::uint64_t address) { return static_cast<T*>(host(address, sizeof(T))); }
    bool read(std::uint64_t address, void* out, std::size_t size);
    bool write(std::uint64_t address, const void* in, std::size_t size);
    std::optional<std::uint64_t> read64(std::uint64_t address);
    // A pointer-sized word (8 bytes on arm64, 4 on 32-bit ARM).
    std::optional<std::uint64_t> readWord(std::uint64_t address);
    bool writeWord(std::uint64_t address, std::uint64_t value);

    // A host pointer as emulated code holds it (itself on arm64, a handle on 32-bit
    // ARM, the same one each time), and back; a handle never given answers null.
    std::uint64_t guestWord(const void* pointer);
    // The machine address of a host pointer into the machine's memory; 0 when it is not.
    std::uint64_t guestAddress(const void* pointer);
    void* hostPointer(std::uint64_t word);
    // A NUL-terminated string of at most `limit` bytes, or none when it leaves memory.
    std::optional<std::string> readString(std::uint64_t address, std::size_t limit = 1 << 20);

    // Room for an image of `size` bytes; gives its base address, or 0 when full.
    std::uint64_t mapImage(std::uint64_t size);
    // Gives an image's room back (a load that failed).
    void unmapImage(std::uint64_t base);

    // Lends the machine `size` bytes of host memory at `memory`, both multiples of
    // kBorrowedPage: its code reads and writes that memory itself, no copy either way.
    // Gives its address, or 0 when it is not page-aligned or there is no room. The
    // memory must stay until unmapHost.
    std::uint64_t mapHost(void* memory, std::uint64_t size);
    // Takes lent memory back: the machine's code faults on its addresses from now on.
    void unmapHost(std::uint64_t address);

    // The emulated heap (malloc and friends of emulated code); 0 when exhausted.
    std::uint64_t malloc(std::uint64_t size);
    std::uint64_t calloc(std::uint64_t count, std::uint64_t size);
    std::uint64_t realloc(std::uint64_t address, std::uint64_t size);
    void free(std::uint64_t address);
    std::uint64_t allocationSize(std::uint64_t address);  // 0 when not a live block
    // A copy of `text` with its NUL on the emulated heap, owned by the caller.
    std::uint64_t copyString(std::string_view text);

    // ---- stubs -------------------------------------------------------------------
    // A new callable address whose calls run `handler`; 0 when the stub page is full.
    std::uint64_t addStub(StubHandler handler, void* data, std::string name);
    const char* stubName(std::uint64_t address) const;  // none when not a stub
    // From a handler: continue the caller at `address` (a tail call) with the
    // registers as they are, instead of returning to it.
    void jump(std::uint64_t address) { m_next = address; }

    // ---- calls -------------------------------------------------------------------
    // Runs emulated code at `entry` with the given argument registers until it returns,
    // then gives its result registers. Stack arguments, if any, are `stack` (copied to
    // the bottom of the callee's frame). False when the code faulted or ran out of
    // time (reported once on standard error); the registers then hold zero.
    bool call(std::uint64_t entry, Registers& regs, const void* stack = nullptr, std::size_t stackSize = 0);
    // Room below the current stack pointer for the duration of a call being prepared
    // (large arguments and results); released by the next call's return.
    std::uint64_t reserveStack(std::size_t size);

    // A time budget for the runs started from now on (module initializers, say);
    // 0 removes it. Runs that exceed it fault.
    void setTimeBudget(std::uint64_t microseconds);

    // ---- pointer authentication ------------------------------------------------
    // On an arm64e device the arm64 machine checks signed pointers as the phone's
    // processor does: its keys are set and enabled, and an authenticating branch,
    // return or load with a pointer whose signature does not match faults. Its
    // process is arm64e (the platform's pointers it is handed are signed) until a
    // plain arm64 program is loaded into it (endSigning), which signs nothing.
    enum class Key { IA, IB, DA, DB };
    bool checksPointers() const { return m_pacCode != 0; }
    bool signsPointers() const { return m_pacCode != 0 && m_signing; }
    void endSigning() { m_signing = false; }
    // `pointer` signed with the machine's key and `modifier`, computed by its own
    // processor; unchanged on a machine that does not check pointers.
    std::uint64_t sign(std::uint64_t pointer, Key key, std::uint64_t modifier);
    // The pointer without its signature when the signature matches; none when not.
    std::optional<std::uint64_t> authenticate(std::uint64_t pointer, Key key, std::uint64_t modifier);
    // The pointer without its signature, checked or not.
    std::uint64_t strip(std::uint64_t pointer) const;

    // Statistics, for benchmarks and tests.
    std::uint64_t hostCalls() const { return m_hostCalls; }
    std::uint64_t emulatedCalls() const { return m_emulatedCalls; }
    // Instructions run in images so far; counted only when QKT_DYLD_COUNT_INSTRUCTIONS
    // was set as the machine started, else 0.
    std::uint64_t instructions() const;
    int depth() const { return m_depth; }

private:
    explicit Machine(Processor processor);
    ~Machine() = default;
    bool start();
    bool startPointerAuthentication();
    friend struct MachineHooks;

    struct Frame;
    bool enter(Frame& frame, Registers& regs, const void* stack, std::size_t stackSize);
    bool run(std::uint64_t pc);
    bool isStub(std::uint64_t address) const;
    bool runStub(std::uint64_t at);
    struct Stop;
    Stop classify(int err);
    void reportStop(const Stop& stop);
    void leave(Frame& frame, Registers& regs, bool ok);

    struct Impl;
    Impl* m_impl = nullptr;
    Processor m_processor;
    const Layout* m_layout;
    std::uint64_t m_next = 0;
    std::uint64_t m_hostCalls = 0;
    std::uint64_t m_emulatedCalls = 0;
    int m_depth = 0;
    std::uint64_t m_pacCode = 0;  // the signing and authenticating routines, when it checks
    bool m_signing = true;
};

// Memory layout of the arm64 machine.
inline constexpr std::uint64_t kImageBase = 0x1'0000'0000;
inline constexpr std::uint64_t kImageLimit = 0x2'0000'0000;
inline constexpr std::uint64_t kStubBase = 0x2'0000'0000;
inline constexpr std::uint64_t kStubSize = 0x10'0000;
inline constexpr std::uint64_t kStackBase = 0x2'1000'0000;
inline constexpr std::uint64_t kStackSize = 0x100'0000;
inline constexpr std::uint64_t kHeapBase = 0x3'0000'0000;
inline constexpr std::uint64_t kHeapSize = 0x1000'0000;

inline constexpr std::uint64_t kBorrowedBase = 0x4'0000'0000;
inline constexpr std::uint64_t kBorrowedLimit = 0x5'0000'0000;

inline constexpr Layout kArm64Layout{kImageBase, kImageLimit, kStubBase, kStubSize, kStackBase, kStackSize,
                                     kHeapBase, kHeapSize, 0, 0, kBorrowedBase, kBorrowedLimit};
// The 32-bit machine's, below 4 GiB; the first page is never mapped.
inline constexpr Layout kArm32Layout{0x1000'0000, 0x8000'0000, 0x9000'0000, 0x10'0000, 0xa000'0000, 0x100'0000,
                                     0xb000'0000, 0x1000'0000, 0xd000'0000, 0xf000'0000, 0xc000'0000, 0xd000'0000};
// The grain of lent memory: a multiple of the host's page and of each processor's.
inline constexpr std::uint64_t kBorrowedPage = 0x4000;

// The processor of the device being simulated: QKT_DEVICE_CPU ("arm64", "arm64e",
// "armv7", "armv7s"; arm64 when unset or unknown), and the machine its 32-bit code runs on.
std::string deviceCpu();

}  // namespace dyld
