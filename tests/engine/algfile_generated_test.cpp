// Algorithm files made by the generator (tools/alg12p) and the demo algorithms shipped in data/: the
// CRC check agrees with the generator's, and both passes read them.
#include "engine_fixture.h"

#include <filesystem>
#include <map>

#include "platform/paths.h"

#include "tools/alg12p/alg12p.h"

namespace enginetest {
namespace {

using engine::algfile;
using engine::eng;

// A healthy target for the keyword pass.
struct QuietTarget : engine::AlgorithmTarget {
    // Backs write_word and read_word, so a word the keyword pass writes and reads back comes back
    // unchanged. A read of an address never written inserts it and returns 0.
    std::map<std::uint32_t, std::uint16_t> words;
    bool connect_target() override { return true; }
    void set_parallel_port_idle() override {}
    // Echoing the PC lets the pass's processor check see the value it wrote.
    std::uint16_t write_and_read_pc(std::uint16_t pc) override { return pc; }
    void write_byte(std::uint32_t, std::uint8_t) override {}
    void write_word(std::uint32_t a, std::uint16_t v) override { words[a] = v; }
    void write_long(std::uint32_t, std::uint32_t) override {}
    std::uint16_t read_word(std::uint32_t a) override { return words[a]; }
    void read_registers() override {}
    void write_registers() override {}
    void set_timing_registers(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
    // Fixed counts for the timing loop, so each measurement against this target gives the same
    // result.
    void get_xy(std::uint16_t& x, std::uint16_t& y) override { x = 0x3500, y = 0x000C; }
    void go() override {}
    bool halt() override { return true; }
    void serviced_wait_ms(std::uint32_t) override {}
    void resync_target_speed(int) override {}
    std::uint32_t pod_clock_base() override { return 100'000'000; }
    bool target_frequency_known() override { return false; }
    std::uint32_t target_frequency() override { return 0; }
};

class GeneratedAlgTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Installed after the base SetUp, so every pass in these tests talks to this fake target
        // and not to a link.
        engine::set_algorithm_target(&target);
    }
    std::string save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return write_file(name, std::string(bytes.begin(), bytes.end()));
    }
    // Both passes, as CM runs them (without the download).
    void load(const std::string& file) {
        // The keyword pass reads the file named in PRG_FILE_NAME, so the name is set first, and
        // the programmer state is reset before LOAD_PRG runs. A failed ASSERT here returns from
        // load only, and the test goes on.
        eng.PRG_FILE_NAME = file;
        engine::reset_programmer_state();
        ASSERT_TRUE(engine::parse_algorithm_directives()) << status_text();
        ASSERT_TRUE(engine::LOAD_PRG(file)) << status_text();
    }
    QuietTarget target;
};

TEST_F(GeneratedAlgTest, GeneratorAndProgrammerAgreeOnTheCrc) {
    const std::vector<std::string> header = {
        "Generated test algorithm", "RUNNING_ALGORITHM", "MOVE_ADDRESSES=00008000/0000BFFF/00388000/",
        "TEST_VALUE=00/0000FF0D/000000FF/00000002/02/00C/006/ Secured? /"};
    const std::string srecords = "S0030000FC\nS107100001020304DE\nS1051004AABB81\nS9030000FC\n";
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(alg12p::build(header, srecords, &file, &error)) << error;
    // Both CRC routines must agree on the check string "123456789" before whole files are
    // compared.
    EXPECT_EQ(alg12p::crc16({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), engine::crc16_of("123456789"));

    std::uint16_t ours = 0, theirs = 0;
    EXPECT_TRUE(engine::test_crc(ours, save("gen.12P", file)));
    EXPECT_TRUE(alg12p::check(file, &theirs));
    EXPECT_EQ(ours, theirs);
    // Every single-byte edit of the text is seen by both.
    for (std::size_t i = 0; i < file.size() - 3; i += 7) {
        auto edited = file;
        // XOR with 0x20 always changes the byte: for example, 'A' (0x41) becomes 'a' (0x61).
        edited[i] ^= 0x20;
        const bool ok = engine::test_crc(ours, save("edit.12P", edited));
        EXPECT_EQ(ok, alg12p::check(edited, &theirs)) << i;
        EXPECT_FALSE(ok) << i;
    }

    // The base comes from the first S1 record, whose address is 0x1000.
    load(save("gen.12P", file));
    EXPECT_TRUE(algfile.algorithm_directives.running_algorithm);
    EXPECT_EQ(algfile.move_addresses.count, 1);
    EXPECT_EQ(algfile.test_values.count, 1);
    EXPECT_EQ(eng.algorithm_base, 0x1000u);
}

TEST_F(GeneratedAlgTest, ShippedDemoAlgorithmsLoad) {
    const std::filesystem::path data = std::filesystem::path(HALBROOK_SOURCE_DIR) / "data";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (!platform::extension_is(entry.path().string(), ".12P")) continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        std::uint16_t crc = 0;
        EXPECT_TRUE(engine::test_crc(crc, entry.path().string()));
        // Each shipped file is read after a fresh start, so no setting from the file before
        // carries over. The target is installed again, as SetUp does.
        start(shell::ProgramKind::halbrook);
        engine::set_algorithm_target(&target);
        load(entry.path().string());
        // A shipped file must load without any warning, such as the one for a modified CRC.
        EXPECT_FALSE(status_has("WARNING"));
    }
    // At least two files must be found, so a wrong data path cannot pass with an empty loop.
    EXPECT_GE(files, 2);
}

} // namespace
} // namespace enginetest
