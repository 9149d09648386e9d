// The Mach header's load commands, each a part that knows its size before the file is
// laid out and writes itself once it is.
#pragma once

#include "Chunks.h"
#include "Link.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qkld {

class LoadCommand {
public:
    virtual ~LoadCommand() = default;
    virtual std::uint32_t size() const = 0;
    virtual void writeTo(std::uint8_t* at) const = 0;
};

class SegmentCommand : public LoadCommand {
public:
    SegmentCommand(const Layout& layout, std::size_t segment) : layout_(layout), segment_(segment) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    const Layout& layout_;
    std::size_t segment_;
};

// LC_ID_DYLIB or LC_LOAD_DYLIB.
class DylibCommand : public LoadCommand {
public:
    DylibCommand(std::uint32_t cmd, std::string name, std::uint32_t current, std::uint32_t compatibility)
        : cmd_(cmd), name_(std::move(name)), current_(current), compatibility_(compatibility)
    {
    }
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    std::uint32_t cmd_;
    std::string name_;
    std::uint32_t current_, compatibility_;
};

class DylinkerCommand : public LoadCommand {
public:
    explicit DylinkerCommand(std::string path) : path_(std::move(path)) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    std::string path_;
};

class DyldInfoCommand : public LoadCommand {
public:
    explicit DyldInfoCommand(const LinkEdit& linkEdit) : linkEdit_(linkEdit) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    const LinkEdit& linkEdit_;
};

class SymtabCommand : public LoadCommand {
public:
    explicit SymtabCommand(const LinkEdit& linkEdit) : linkEdit_(linkEdit) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    const LinkEdit& linkEdit_;
};

class DysymtabCommand : public LoadCommand {
public:
    explicit DysymtabCommand(const LinkEdit& linkEdit) : linkEdit_(linkEdit) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    const LinkEdit& linkEdit_;
};

// Written zero; the file's hash fills it once everything else is written.
class UuidCommand : public LoadCommand {
public:
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;
    static void fill(std::uint8_t* command, const Bytes& file);
};

class VersionMinCommand : public LoadCommand {
public:
    explicit VersionMinCommand(std::uint32_t version) : version_(version) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    std::uint32_t version_;
};

// LC_MAIN: the entry's offset from the image's start, known once the file is laid out.
class MainCommand : public LoadCommand {
public:
    explicit MainCommand(std::function<std::uint64_t()> entry) : entry_(std::move(entry)) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    std::function<std::uint64_t()> entry_;
};

// LC_FUNCTION_STARTS, LC_DATA_IN_CODE or LC_CODE_SIGNATURE: where a part of __LINKEDIT lies.
class LinkEditDataCommand : public LoadCommand {
public:
    LinkEditDataCommand(std::uint32_t cmd, const LinkEditChunk& chunk) : cmd_(cmd), chunk_(chunk) {}
    std::uint32_t size() const override;
    void writeTo(std::uint8_t* at) const override;

private:
    std::uint32_t cmd_;
    const LinkEditChunk& chunk_;
};

// The header's fields that are not the commands'.
struct HeaderFields {
    std::uint32_t cputype = 0, cpusubtype = 0, filetype = 0, flags = 0;
};

class LoadCommands {
public:
    void add(std::unique_ptr<LoadCommand> command);
    // The header and the commands together.
    std::uint32_t headerSize() const;
    // Writes the header and the commands, then the UUID over the whole file.
    void writeTo(Bytes& file, const HeaderFields& header) const;

private:
    std::vector<std::unique_ptr<LoadCommand>> commands_;
};

}  // namespace qkld
