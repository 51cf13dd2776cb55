#pragma once
// A text that keeps up to 30 bytes inside itself and only a longer one on the
// heap. A track point's time is 30 bytes: a million points then need no
// million allocations, and the point stays within one cache line.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace wm {

class InlineText {
public:
    static constexpr std::size_t kInlineBytes = 30;

    InlineText() noexcept { bytes_[kTag] = 0; }
    InlineText(std::string_view text) { init(text.data(), text.size()); }
    InlineText(const char* text) : InlineText(std::string_view(text)) {}
    InlineText(const std::string& text) : InlineText(std::string_view(text)) {}
    InlineText(const InlineText& other) {
        if (other.on_heap()) init(other.data(), other.size());
        else std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
    InlineText(InlineText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[kTag] = 0;
    }
    InlineText& operator=(const InlineText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    InlineText& operator=(InlineText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.bytes_[kTag] = 0;
        }
        return *this;
    }
    ~InlineText() { release(); }

    void assign(std::string_view text) {
        // `text` may point into this very object.
        InlineText copy(text);
        *this = std::move(copy);
    }

    const char* data() const noexcept { return on_heap() ? heap_pointer() : bytes_; }
    std::size_t size() const noexcept { return on_heap() ? heap_size() : static_cast<unsigned char>(bytes_[kTag]); }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const InlineText& a, std::string_view b) noexcept { return a.view() == b; }

private:
    // bytes_[kTag] holds the inline size, or kHeap; on the heap the first
    // bytes hold the pointer and the size. Byte-aligned, so that an optional
    // of it takes 32 bytes.
    static constexpr std::size_t kTag = kInlineBytes;
    static constexpr unsigned char kHeap = 0xFF;

    bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[kTag]) == kHeap; }
    char* heap_pointer() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    std::size_t heap_size() const noexcept {
        std::size_t n;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }
    void init(const char* text, std::size_t n) {
        if (n <= kInlineBytes) {
            if (n > 0) std::memcpy(bytes_, text, n);
            bytes_[kTag] = static_cast<char>(n);
            return;
        }
        char* p = new char[n];
        std::memcpy(p, text, n);
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + sizeof p, &n, sizeof n);
        bytes_[kTag] = static_cast<char>(kHeap);
    }
    void release() noexcept {
        if (on_heap()) delete[] heap_pointer();
        bytes_[kTag] = 0;
    }

    char bytes_[kInlineBytes + 1];
};

}  // namespace wm
