// Our readers against srec_cat on the same files: every address and byte must agree.
#include "objfiles_test_support.h"

#include <cstdio>
#include <memory>

using objfiles_test::fixture_path;
using objfiles_test::ObjfilesTest;

namespace {

// srec_cat's hex dump of a file: "AAAAAAAA: " and 16 byte slots of three characters; a slot of
// blanks holds no byte.
bool srec_cat_image(const std::string& file, bool intel, std::map<std::uint32_t, std::uint8_t>& image,
                    std::string& error) {
    // A missing srec_cat is reported as an error, so the test fails and does not pass on nothing.
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
        error = "srec_cat is not installed";
        return false;
    }
    // The file name is single-quoted for the shell; -intel makes srec_cat read Intel HEX instead
    // of S-records.
    const std::string cmd =
        "srec_cat '" + file + "'" + (intel ? " -intel" : "") + " -o - -hex-dump 2>/dev/null";
    // pclose is the deleter, so the pipe is closed on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), &::pclose);
    if (!p) {
        error = "cannot run " + cmd;
        return false;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p.get())) {
        const std::string s(line);
        const std::size_t colon = s.find(": ");
        // Each line must start with eight hex address digits followed by ": ". Any other shape
        // stops the parse, so output that has changed format is not silently read as an empty
        // image.
        if (colon != 8) {
            error = "unexpected srec_cat output: " + s;
            return false;
        }
        const std::uint32_t base = static_cast<std::uint32_t>(std::stoul(s.substr(0, 8), nullptr, 16));
        for (std::uint32_t slot = 0; slot < 16; ++slot) {
            // Slot n starts at column 10 + 3n: slot 0 at 10, slot 15 at 55. A slot past the end of
            // the line or starting with a blank holds no byte.
            const std::size_t pos = 10 + 3 * slot;
            if (pos + 2 > s.size() || s[pos] == ' ') continue;
            image[base + slot] = static_cast<std::uint8_t>(std::stoul(s.substr(pos, 2), nullptr, 16));
        }
    }
    return true;
}

class PeerCompareTest : public ObjfilesTest {};

TEST_F(PeerCompareTest, EveryFixtureReadsLikeSrecCat) {
    struct Case {
        const char* file;
        bool intel;
        std::size_t min_bytes; // guards against two empty readings agreeing
    };
    const Case cases[] = {
        {"small.s19", false, 390},     {"small_long.s19", false, 390}, {"paged.s19", false, 1000},
        {"paged_s3.s19", false, 1000}, {"small.hex", true, 390},       {"paged.hex", true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = fixture_path(c.file);
        ASSERT_TRUE(load(file)) << (status.lines.empty() ? "" : status.lines.back());
        const auto ours = objfiles_test::memory_image();
        std::map<std::uint32_t, std::uint8_t> peer;
        std::string error;
        ASSERT_TRUE(srec_cat_image(file, c.intel, peer, error)) << error;
        EXPECT_GE(peer.size(), c.min_bytes);
        EXPECT_EQ(ours.size(), peer.size());
        // Map equality compares every address and byte. The next check also needs the reader's
        // byte total to match, which holds only if no address is stored twice.
        EXPECT_TRUE(ours == peer);
        EXPECT_EQ(static_cast<std::size_t>(objfiles::get_object_byte_total()), peer.size());
    }
}

TEST_F(PeerCompareTest, GeneratedImageWithGapsAndAllRecordKindsReadsLikeSrecCat) {
    // srec_cat writes the images: random data in three separate areas, as S1, S2, S3 and Intel HEX.
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) FAIL() << "srec_cat is not installed";
    const std::string gen = "-generate 0x0100 0x0900 -random -generate 0x4000 0x4123 -constant 0x00 "
                            "-generate 0xF000 0xFFFF -repeat-data 1 2 3 4 5";
    // The added area lies above 0xFFFF, which a two-byte S1 address cannot hold, so gen_s1 uses
    // gen alone.
    const std::string gen24 = gen + " -generate 0x0F8000 0x0F8765 -random";
    struct Case {
        const char* name;
        std::string args;
        bool intel;
    };
    const Case cases[] = {
        {"gen_s1.s19", gen + " -o OUT -motorola -address-length=2 -output-block-size 32", false},
        {"gen_s2.s19", gen24 + " -o OUT -motorola -address-length=3 -output-block-size 250", false},
        {"gen_s3.s19", gen24 + " -o OUT -motorola -address-length=4 -output-block-size 7", false},
        {"gen.hex", gen24 + " -o OUT -intel -output-block-size 255", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path(c.name);
        std::string args = c.args;
        // OUT in the arguments is replaced with the quoted path in the test's temp folder.
        args.replace(args.find("OUT"), 3, "'" + out + "'");
        ASSERT_EQ(std::system(("srec_cat " + args).c_str()), 0);
        ASSERT_TRUE(load(out)) << (status.lines.empty() ? "" : status.lines.back());
        std::map<std::uint32_t, std::uint8_t> peer;
        std::string error;
        ASSERT_TRUE(srec_cat_image(out, c.intel, peer, error)) << error;
        // The bound keeps a nearly empty image from agreeing with an equally empty reading.
        EXPECT_GT(peer.size(), 6000u);
        EXPECT_TRUE(objfiles_test::memory_image() == peer);
    }
}

} // namespace
