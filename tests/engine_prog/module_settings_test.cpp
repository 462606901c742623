// What one CM leaves to the next, and how blocking units are written, on the simulated pod: every
// setting of the algorithm file starts afresh at each CM, and every flash byte is programmed once.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/command_table.h"
#include "engine/engine_hooks.h"
#include "engine/prog_verify.h"

namespace progtest {
namespace {

using engine::eng;

struct BaseCase {
    const char* name;
    bool cli;
    const char* first_base_line; // NO_BASE_ADDRESS line of the algorithm chosen first
};

class BaseAddressPerModule : public PodTest, public ::testing::WithParamInterface<BaseCase> {
protected:
    void SetUp() override {
        begin(GetParam().cli ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook);
    }
    void cm(const std::string& file) {
        if (GetParam().cli) {
            set_script("CM " + file);
            engine::PICK_SETUP_FILE();
        } else {
            choose_module(file);
        }
    }
};

// A bare NO_BASE_ADDRESS means base 0 whatever the algorithm chosen before said: 16 bytes at 0x2000
// land at 0xC2000, the module start + 0x2000, and halbrook's panel shows the base of the file chosen.
TEST_P(BaseAddressPerModule, BareNoBaseAddressStartsFromZero) {
    const BaseCase& c = GetParam();
    auto with_base = [](const std::string& line) {
        return [line](std::string& t) {
            testsupport::replace_keyword_line(t, "NO_BASE_ADDRESS=", line + "\r\n");
        };
    };
    const std::string first = algorithm_variant("FIRST.12P", "DEMO_MB.12P", with_base(c.first_base_line));
    const std::string bare = algorithm_variant("BARE.12P", "DEMO_MB.12P", with_base("NO_BASE_ADDRESS"));
    static std::string base_label;
    base_label.clear();
    engine::hooks.set_panel_label = [](const std::string& label, const std::string& text) {
        if (label == "Windows_Module_Base") base_label = text;
    };
    std::uint8_t data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = std::uint8_t(0x30 + i);
    const std::string image =
        write_file("at2000.s19", engine::format_upload_record(0x2000, data, 16) + "\r\n");
    open();
    cm(first);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    cm(bare);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_EQ(eng.base_address, 0u);
    if (!c.cli) {
        EXPECT_EQ(base_label, "Base = 000000");
    }
    int code = -1;
    if (c.cli) {
        set_script("SS " + image);
        code = halt_of([] { engine::specify_object_file(); });
    } else {
        select_object(image);
    }
    ASSERT_EQ(code, -1) << status_text();
    for (void (*command)() : {&engine::command_pm, &engine::command_vm}) {
        code = halt_of(command);
        EXPECT_EQ(code, -1) << status_text();
    }
    EXPECT_TRUE(status_has("Programmed.")) << status_text();
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, 0xC2000, 16), std::vector<std::uint8_t>(data, data + 16));
    EXPECT_EQ(podsim::flash_block(pod, 0xC1000, 16), std::vector<std::uint8_t>(16, 0xFF));
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseAddressPerModule,
    ::testing::Values(BaseCase{"base_1000_before", false, "NO_BASE_ADDRESS=00001000/"},
                      BaseCase{"base_1000_before_cli", true, "NO_BASE_ADDRESS=00001000/"},
                      BaseCase{"demo_base_before_cli", true, "NO_BASE_ADDRESS=000C0000/"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reload (after an algorithm-defined command that resets the target) keeps the base address the
// module was chosen with, though the directive pass starts from 0.
TEST_F(PodTest, ReloadKeepsTheBaseAddressGiven) {
    const std::string asked = algorithm_variant("ASKED.12P", "DEMO_MB.12P", [](std::string& t) {
        testsupport::replace_keyword_line(t, "NO_BASE_ADDRESS=", "");
    });
    open();
    dialogs.input_answers.push_back("0C1000");
    choose_module(asked);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    ASSERT_EQ(eng.base_address, 0xC1000u);
    engine::reload_algorithm();
    EXPECT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_EQ(eng.base_address, 0xC1000u);
}

struct UnitCase {
    const char* name;
    const char* algorithm;
    const char* mask;                                            // BLOCKING_MASK= value
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces; // address, length of the image's data
    std::uint32_t unit_start, unit_size;
};

class BlockingUnits : public PodTest, public ::testing::WithParamInterface<UnitCase> {};

// Units larger than the 8 KiB a block is otherwise closed at are gathered whole: the simulated flash
// (one program per erase) sees every byte of the unit programmed exactly once, the image's bytes where
// it has data and the target's own (erased) bytes in between.
TEST_P(BlockingUnits, EveryByteOfAUnitIsProgrammedOnce) {
    const UnitCase& c = GetParam();
    const std::string alg =
        algorithm_with("UNITS.12P", c.algorithm, std::string("BLOCKING_MASK=") + c.mask + "/\r\n");
    std::vector<std::uint8_t> expected(c.unit_size, 0xFF);
    std::string records;
    for (const auto& [at, length] : c.pieces) {
        for (std::uint32_t off = 0; off < length; off += 32) {
            std::uint8_t d[32];
            const std::uint32_t n = std::min<std::uint32_t>(32, length - off);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t a = at + off + i;
                d[i] = std::uint8_t(a * 7 + (a >> 8));
                expected[a - c.unit_start] = d[i];
            }
            records += engine::format_upload_record(at + off, d, std::uint8_t(n)) + "\r\n";
        }
    }
    open();
    choose_module(alg);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    select_object(write_file("unit.s19", records));
    engine::command_pm();
    EXPECT_TRUE(status_has("Programmed.")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, c.unit_start, c.unit_size), expected);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockingUnits,
    ::testing::Values(
        UnitCase{"mailbox_16k_whole", "DEMO_MB.12P", "00003FFF", {{0xF8000, 0x4000}}, 0xF8000, 0x4000},
        UnitCase{"mailbox_16k_gap_across_8k",
                 "DEMO_MB.12P",
                 "00003FFF",
                 {{0xF8010, 0x10}, {0xFA100, 0x10}},
                 0xF8000,
                 0x4000},
        UnitCase{"mailbox_32k_two_pages",
                 "DEMO_MB.12P",
                 "00007FFF",
                 {{0xF0100, 0x3000}, {0xF6000, 0x800}},
                 0xF0000,
                 0x8000},
        UnitCase{"table_16k_whole", "DEMO_TF.12P", "00003FFF", {{0xE4000, 0x4000}}, 0xE4000, 0x4000}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit the program buffer cannot hold is refused when the module is chosen (chalbrook: 14), with the
// reason on the line, rather than programmed in overlapping blocks.
class OversizedUnit : public PodTestInEachProgram {};

TEST_P(OversizedUnit, IsRefusedAtModuleChoice) {
    const std::string alg = algorithm_with("HUGE.12P", "DEMO_MB.12P", "BLOCKING_MASK=0000FFFF/\r\n");
    open();
    set_script("CM " + alg);
    dialogs.file_answers.push_back(alg);
    EXPECT_EQ(halt_of([] { engine::PICK_SETUP_FILE(); }),
              GetParam() ? engine::exit_algorithm_load_error : -1);
    EXPECT_FALSE(eng.algorithm_loaded);
    EXPECT_TRUE(
        status_has("(BLOCKING_MASK= $0000FFFF gives blocks larger than the 40000-byte program buffer)"))
        << status_text();
}

INSTANTIATE_TEST_SUITE_P(Programs, OversizedUnit, ::testing::Bool(), program_of);

} // namespace
} // namespace progtest
