#pragma once
// A byte source that hands out its bytes a few at a time, so tokens, lines and
// characters straddle the reader's refills.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "byte_source.h"

namespace wm::test {

class TrickleSource : public ByteSource {
public:
    TrickleSource(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
    Result<std::size_t> read(char* dst, std::size_t max) override {
        const std::size_t n = bytes_.copy(dst, std::min(max, step_), pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

}  // namespace wm::test
