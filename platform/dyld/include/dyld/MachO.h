// The device's dynamic loader for arm64 and 32-bit ARM Mach-O files (a universal
// file's slice chosen as the device's dyld chooses it), on their machine: maps a
// file's segments, applies its rebases and binds (the classic dyld-info opcodes),
// resolves every import to the simulated platform's implementation of the same
// interface, and runs its module initializers.
#pragma once

#include <dyld/MachOMagic.h>
#include <dyld/Machine.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dyld {

class Image {
public:
    std::string path;
    std::uint32_t fileType = 0;      // MH_EXECUTE, MH_DYLIB, MH_BUNDLE
    std::string slice;               // "arm64", "armv7", "armv7s": the code it holds
    Processor processor = Processor::Arm64;
    std::uint64_t base = 0;          // where the image lies in the machine
    std::uint64_t size = 0;
    std::int64_t slide = 0;          // base minus the file's own first address
    std::uint64_t entry = 0;         // LC_MAIN's entry point, 0 when none
    std::string installName;         // LC_ID_DYLIB, empty when none
    std::vector<std::string> libraries;             // LC_LOAD_DYLIB, in ordinal order
    std::map<std::string, std::uint64_t> exports;   // symbol name -> machine address

    // A symbol's address in the machine ("_keyboardBackImage"), or none.
    std::optional<std::uint64_t> symbol(const std::string& name) const;
};

struct LoadOptions {
    bool runInitializers = true;
    std::uint64_t initializerBudgetMicroseconds = 10'000'000;
};

// Loads a Mach-O file as the device's dyld does, for the device's processor
// (deviceCpu()); a file with no slice for it is refused, naming the slices it has. On failure gives none and
// `why` says, in one line, what in the file stops it; the machine is left as it was.
std::shared_ptr<Image> loadImage(const std::string& path, std::string* why, LoadOptions options = {});
// The same from an open file (read from its start; the caller keeps and closes it),
// whose path `path` gives the image.
std::shared_ptr<Image> loadImage(int fd, const std::string& path, std::string* why, LoadOptions options = {});
std::shared_ptr<Image> loadImage(const unsigned char* bytes, std::size_t size, const std::string& path,
                                 std::string* why, LoadOptions options = {});

// Takes an image away again: its room in the machine and its place in the list. Only
// for an image none of whose code has run (loaded without initializers).
void unloadImage(const std::shared_ptr<Image>& image);

// Every image loaded so far, in load order.
std::vector<std::shared_ptr<Image>> loadedImages();
// The slice each loaded image was taken from: (file name, "armv7s"), in load order.
std::vector<std::pair<std::string, std::string>> loadedSlices();

// ---- the table of the simulated platform's implementations ----------------------
// The machine address an imported symbol resolves to (a stub for a function, a datum
// in the machine for data), or none when the platform has no implementation.
std::optional<std::uint64_t> resolveImport(const std::string& symbol, Processor processor = Processor::Arm64);
// What the table binds: (library, symbol) pairs, sorted.
std::vector<std::pair<std::string, std::string>> importTable();

// A destructor emulated code registered with __cxa_atexit: the function, its argument
// and the image it names (its Mach header's address). The process's end runs none.
struct ExitHandler {
    std::uint64_t function = 0, argument = 0, image = 0;
};
// Every one registered so far, in order.
std::vector<ExitHandler> exitHandlers();

// ---- calls into emulated code -----------------------------------------------------
// Runs a program's main (LC_MAIN) with the arguments (copied into the machine) and
// gives its result; none when the image has no entry point or its code faulted.
std::optional<int> runMain(const Image& image, const std::vector<std::string>& args);

// Calls the emulated function at `address` whose C type the encoding gives
// ("d@:d", "{CGRect={CGPoint=dd}{CGSize=dd}}ii", ...). `args` are the values' host
// addresses, `result` the host's result buffer (at least 8 bytes; a small integral
// result fills all 8, as libffi has it). False when the encoding is not one.
bool callFunction(std::uint64_t address, const char* encoding, void* result, void** args);

}  // namespace dyld
