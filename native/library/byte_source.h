#pragma once
// A pull source of bytes for the streaming readers: a file descriptor read in
// fixed chunks, or any other producer.
#include <cstddef>
#include <string_view>

#include "result.h"

namespace wm {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `max` bytes into `dst`; 0 at the end of the data; the system error's text on failure.
    virtual Result<std::size_t> read(char* dst, std::size_t max) = 0;
};

// Reads an open file descriptor (not owned) with read(2), retrying on EINTR.
class FdSource : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    Result<std::size_t> read(char* dst, std::size_t max) override;

private:
    int fd_;
};

// Reads bytes held in memory (not owned).
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> read(char* dst, std::size_t max) override;

private:
    std::string_view bytes_;
};

}  // namespace wm
