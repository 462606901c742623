// The bounded byte view that the ELF and DWARF readers walk: every way out of the view throws, and
// tells an offset outside it from a read past its end.
#include "objfiles/readers/byte_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

using objfiles::ByteView;
using objfiles::ByteViewOverrun;

namespace {

const std::vector<std::uint8_t> kBytes = {0x12, 0x34, 0x56, 0x78, 'a', 'b', 0, 'c', 'd'};

TEST(ByteViewTest, ReadsInsideTheView) {
    ByteView v(kBytes.data(), kBytes.size());
    EXPECT_EQ(v.read_uint(2, true), 0x1234u);
    EXPECT_EQ(v.read_uint(2, false), 0x7856u);
    EXPECT_EQ(v.read_cstring(), "ab");
    EXPECT_EQ(v.position(), 7u);
    EXPECT_EQ(v.remaining(), 2u);
    ByteView rest = v.take(2);
    EXPECT_TRUE(v.at_end());
    EXPECT_EQ(rest.u8(), 'c');
    // A sub-view counts from its own start and cannot see past its end.
    ByteView part = ByteView(kBytes.data(), kBytes.size()).sub(4, 2);
    EXPECT_EQ(part.u8(), 'a');
    EXPECT_EQ(part.u8(), 'b');
    EXPECT_TRUE(part.at_end());
    ByteView name(kBytes.data() + 4, 3);
    EXPECT_EQ(name.read_cstring(1), "a");
    EXPECT_TRUE(name.at_end()); // the rest of the text is still read
}

TEST(ByteViewTest, EveryWayOutThrowsAndSaysWhich) {
    struct Case {
        const char* name;
        std::function<void(ByteView&)> step;
        bool seek; // an offset outside the view, not a read past its end
    };
    const Case cases[] = {
        {"seek to the end", [](ByteView& v) { v.seek(9); }, true},
        {"sub from past the end", [](ByteView& v) { v.sub(9, 0); }, true},
        {"sub longer than the rest", [](ByteView& v) { v.sub(5, 5); }, false},
        {"sub length that would wrap", [](ByteView& v) { v.sub(1, ~0ull); }, false},
        {"read past the end",
         [](ByteView& v) {
             std::uint8_t b[10];
             v.read(b, 10);
         },
         false},
        {"number past the end",
         [](ByteView& v) {
             v.take(7);
             v.read_uint(4, true);
         },
         false},
        {"byte at the end",
         [](ByteView& v) {
             v.take(9);
             v.u8();
         },
         false},
        {"take more than is left", [](ByteView& v) { v.take(10); }, false},
        {"text without its NUL",
         [](ByteView& v) {
             v.take(7);
             v.read_cstring();
         },
         false},
        {"text at the end",
         [](ByteView& v) {
             v.take(9);
             v.read_cstring();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteView v(kBytes.data(), kBytes.size());
        try {
            c.step(v);
            ADD_FAILURE() << "no overrun";
        } catch (const ByteViewOverrun& e) {
            EXPECT_EQ(e.seek(), c.seek);
        }
    }
    // An empty view (a closed file) holds nothing at all.
    ByteView empty;
    EXPECT_THROW(empty.u8(), ByteViewOverrun);
    EXPECT_THROW(empty.sub(0, 0), ByteViewOverrun);
}

} // namespace
