// Bounded byte view: the reads that do more than take one byte.
#include "objfiles/readers/byte_view.h"

#include <algorithm>
#include <cstring>

namespace objfiles {

// The bound is checked before anything is copied, so a refused read leaves both the cursor and the
// destination untouched. A count of 0 is accepted even at the end of the view and skips the
// memcpy.
void ByteView::read(void* destination, std::uint64_t count) {
    if (count > remaining()) throw ByteViewOverrun(false);
    if (count > 0) std::memcpy(destination, data_ + position_, static_cast<std::size_t>(count));
    position_ += count;
}

// The range check uses the full width before any byte is read. Little-endian values are folded
// from the last byte down, so the bytes 0x34 0x12 with width 2 give 0x1234 either way round.
std::uint64_t ByteView::read_uint(unsigned width, bool big_endian) {
    if (width > remaining()) throw ByteViewOverrun(false);
    const std::uint8_t* p = data_ + position_;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width && i < 8; ++i) {
        const std::uint64_t byte = big_endian ? p[i] : p[width - 1 - i];
        value = (value << 8) | byte;
    }
    position_ += width;
    return value;
}

// memchr looks only within the remaining bytes, so a string with no NUL throws before the cursor
// moves. The cursor always passes the whole string and its NUL, even when `keep` shortens the
// result.
std::string ByteView::read_cstring(std::size_t keep) {
    if (at_end()) throw ByteViewOverrun(false);
    const std::uint8_t* p = data_ + position_;
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(remaining()));
    if (!nul) throw ByteViewOverrun(false);
    const std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p);
    position_ += length + 1;
    return std::string(reinterpret_cast<const char*>(p), std::min(length, keep));
}

} // namespace objfiles
