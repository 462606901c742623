// A bounded view of bytes in memory with its own read cursor. Every read, seek or sub-view that would
// leave the view throws ByteViewOverrun, so a reader walks a file or a section without range checks of
// its own and turns the overrun into its error once, where its entry is called.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace objfiles {

class ByteViewOverrun : public std::runtime_error {
public:
    // `seek`: an offset outside the view was asked for; otherwise a read ran past its end.
    explicit ByteViewOverrun(bool seek)
        : std::runtime_error(seek ? "offset outside the bytes" : "read past the end of the bytes"),
          seek_(seek) {}
    bool seek() const { return seek_; }

private:
    bool seek_;
};

class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

    std::uint64_t size() const { return size_; }
    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const { return size_ - position_; }
    bool at_end() const { return position_ >= size_; }

    // The cursor must land on a byte of the view (an offset equal to the size is refused too).
    void seek(std::uint64_t offset) {
        if (offset >= size_) throw ByteViewOverrun(true);
        position_ = offset;
    }

    // `length` bytes from `offset` (from the view's start) as a view of their own, cursor at 0.
    ByteView sub(std::uint64_t offset, std::uint64_t length) const {
        if (offset >= size_) throw ByteViewOverrun(true);
        if (length > size_ - offset) throw ByteViewOverrun(false);
        return ByteView(data_ + offset, length);
    }

    // The next `count` bytes as a view of their own; the cursor moves past them.
    ByteView take(std::uint64_t count) {
        if (count > remaining()) throw ByteViewOverrun(false);
        const ByteView part(data_ + position_, count);
        position_ += count;
        return part;
    }

    const std::uint8_t* bytes() const { return data_; }

    void read(void* destination, std::uint64_t count);
    std::uint8_t u8() {
        if (at_end()) throw ByteViewOverrun(false);
        return data_[position_++];
    }
    // An unsigned number of `width` bytes (at most 8), most significant byte first when `big_endian`.
    std::uint64_t read_uint(unsigned width, bool big_endian);
    // Characters up to and including a NUL, of which the first `keep` are returned; a view that ends
    // before the NUL is a read past its end.
    std::string read_cstring(std::size_t keep = std::string::npos);

private:
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

} // namespace objfiles
