// The checksum commands VC, SC and VV on the simulated pod with both algorithm kinds: the CRC-16 routine
// that the host downloads runs on the simulator's CPU12 interpreter, the running algorithm computes with
// mailbox code 50, and both must give the host's CRC-16.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/algorithm_kind.h"
#include "engine/dispatcher.h"
#include "engine/prog_crc.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "shell/config_panel.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace progtest {
namespace {

using engine::eng;

constexpr std::uint32_t kModule = 0xC0000;
constexpr std::uint32_t kModuleSize = 0x40000;

std::uint16_t host_crc(const std::string& s, std::uint16_t start = 0) {
    return engine::crc16_block(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), start);
}

TEST(CrcRoutine, HostCrcCheckValuesAndChaining) {
    EXPECT_EQ(host_crc("123456789"), 0xBEEF);
    EXPECT_EQ(host_crc("abc"), 0x1EE4);
    EXPECT_EQ(host_crc("456789", host_crc("123")), 0xBEEF);
    EXPECT_EQ(host_crc("123456789"), engine::crc16_of("123456789")) << "one CRC for the file check too";
}

// The bytes the host downloads are what the assembler makes of the routine's source, the table is the
// CRC-16 table, and both scratch fields hold load address + 0x218.
TEST(CrcRoutine, CodeIsTheAssembledSourceWithTableAndPatchedScratch) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("crc_routine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string src = std::string(HALBROOK_SOURCE_DIR) + "/engine/crc16_routine.s";
    const std::string bin = (dir / "r.bin").string();
    ASSERT_EQ(run("m68hc11-as -m68hcs12 -o '" + (dir / "r.o").string() + "' '" + src +
                  "' && m68hc11-objcopy -O binary -j .text '" + (dir / "r.o").string() + "' '" + bin + "'"),
              0);
    const std::string code = read_all(bin);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(code.size(), engine::kCrcCodeBytes);

    const auto at0 = engine::crc_routine_code(0);
    const auto at2000 = engine::crc_routine_code(0x2000);
    ASSERT_EQ(at0.size(), engine::crc_routine_words());
    auto byte = [](const auto& w, std::size_t i) {
        return static_cast<std::uint8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
    };
    for (std::size_t i = 0; i < engine::kCrcCodeBytes; ++i)
        EXPECT_EQ(byte(at0, i), static_cast<std::uint8_t>(code[i])) << "byte " << i;
    EXPECT_EQ((at2000[0] >> 8) & 0xFFFF, 0x2218u) << "bits 8..23 of word 1";
    EXPECT_EQ((at2000[3] >> 8) & 0xFFFF, 0x2218u) << "bits 8..23 of word 4";
    for (std::uint32_t i : {0u, 1u, 0x80u, 0xFFu}) {
        std::uint16_t t = static_cast<std::uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            t = (t & 0x8000) ? static_cast<std::uint16_t>((t << 1) ^ 0x1021)
                             : static_cast<std::uint16_t>(t << 1);
        EXPECT_EQ((byte(at2000, 24 + 2 * i) << 8) | byte(at2000, 25 + 2 * i), t) << "entry " << i;
    }
    for (std::size_t i = 24; i < engine::kCrcRoutineWords * 4; ++i)
        ASSERT_EQ(byte(at0, i), byte(at2000, i)) << "only the scratch fields depend on the address";
}

// A ProgTarget over the real one that can spoil the routine's read-back, let the routine hang as the
// host sees it, and counts the runs of the routine.
class RoutineFaults : public engine::ProgTarget {
public:
    engine::ProgTarget& real;
    bool spoil_readback = false;
    bool hang = false;
    bool drop_link = false; // the link reports an exchange lost right after the routine's wait
    bool dropped = false;
    int routine_runs = 0;
    std::uint32_t last_pc = 0;
    explicit RoutineFaults(engine::ProgTarget& r) : real(r) {}
    bool link_ok() override {
        if (dropped) {
            dropped = false;
            return false;
        }
        return real.link_ok();
    }
    bool write_block(std::uint32_t a, const std::uint8_t* d, std::uint32_t n) override {
        return real.write_block(a, d, n);
    }
    bool read_block(std::uint32_t a, std::uint8_t* d, std::uint32_t n) override {
        bool ok = real.read_block(a, d, n);
        if (spoil_readback && n == engine::kCrcRoutineWords * 4) d[100] ^= 0x01;
        return ok;
    }
    bool read_cpu_registers(engine::ProgCpuRegs& r) override { return real.read_cpu_registers(r); }
    bool write_cpu_registers(const engine::ProgCpuRegs& r) override {
        last_pc = r.pc;
        return real.write_cpu_registers(r);
    }
    bool write_pc_sp(std::uint32_t pc, std::uint32_t sp) override {
        last_pc = pc;
        return real.write_pc_sp(pc, sp);
    }
    bool go() override {
        if (on_routine()) ++routine_runs;
        return real.go();
    }
    bool enter_background() override { return real.enter_background(); }
    engine::WaitResult wait_background(std::uint32_t ms) override {
        if (hang && on_routine()) return engine::WaitResult::timed_out;
        engine::WaitResult w = real.wait_background(ms);
        dropped = drop_link && on_routine();
        return w;
    }
    std::uint16_t read_byte_cached(std::uint32_t a) override { return real.read_byte_cached(a); }
    void cache_invalidate() override { real.cache_invalidate(); }
    bool cache_enabled() override { return real.cache_enabled(); }
    void set_cache_enabled(bool on) override { real.set_cache_enabled(on); }
    bool target_halted() override { return real.target_halted(); }
    void set_target_halted(bool on) override { real.set_target_halted(on); }

private:
    bool on_routine() const { return last_pc == (engine::crcstate.routine_address & 0xFFFF); }
};

class CrcPodTest : public PodTest {
protected:
    void TearDown() override {
        engine::set_prog_target(nullptr);
        PodTest::TearDown();
    }
    // A demo algorithm with extra keyword lines, and with its first S-record line replaced.
    std::string variant(const std::string& demo, const std::string& lines,
                        const std::string& first_srec = "") {
        return algorithm_variant("V" + demo, demo, [&](std::string& text) {
            testsupport::insert_before_keyword(text, "USER=", lines);
            if (!first_srec.empty()) {
                std::size_t at = text.find("\nS1") + 1;
                text.replace(at, text.find('\r', at) - at, first_srec);
            }
        });
    }
    // The module's CRC-16 over the simulated flash, bytes in [skip_from, skip_to] left out.
    std::uint16_t flash_crc(std::uint32_t skip_from = 1, std::uint32_t skip_to = 0) {
        std::vector<std::uint8_t> f = podsim::flash_block(pod, kModule, kModuleSize);
        std::uint16_t crc = 0;
        for (std::uint32_t i = 0; i < kModuleSize; ++i)
            if (kModule + i < skip_from || kModule + i > skip_to) crc = engine::crc16_update(crc, f[i]);
        return crc;
    }
    void program(const std::string& image) {
        select_object(image);
        engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                             eng.algorithm_descriptor[4]);
        engine::command_pm();
        ASSERT_TRUE(status_has("Programmed.")) << status_text();
    }
    void clear_status() { shell::clear_status_lines(); }
};

// Both kinds: SC equals the host's CRC-16 over the module, VC passes, one flipped byte fails its
// block, a hole in the object data gives two blocks and one cumulative CRC, VV matches and mismatches.
class CrcKindTest : public CrcPodTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrcKindTest, ChecksumCommands) {
    {
        const std::string demo = GetParam();
        shell::init_config_panel();
        shell::config_panel_create("*.12P");
        open();
        choose_module(data_file(demo));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        // Two pieces with a hole between them (the second one crosses a page edge).
        std::string path = (dir / "holes.s19").string();
        ASSERT_EQ(run("srec_cat -generate 0xC4000 0xC4100 -repeat-string 'first ' -generate 0xC7F00 0xC8200 "
                      "-repeat-string 'second piece ' -o '" +
                      path + "' -address-length=3 -disable=header -disable=exec-start-address"),
                  0);
        program(path);
        std::string piece1 = srec_data(path, 0xC4000, 0x100), piece2 = srec_data(path, 0xC7F00, 0x300);

        clear_status();
        engine::show_device_crc();
        const std::uint16_t module_crc = flash_crc();
        EXPECT_TRUE(status_has("Calculating Device CRC-16 ... CRC-16=$" + shell::HexW(module_crc)))
            << status_text();
        EXPECT_EQ(shell::get_device_checksum_text(), "$" + shell::HexW(module_crc));

        clear_status();
        engine::verify_crc_command();
        EXPECT_TRUE(status_has("   block 000C4000-000C40FF ... Ok.")) << status_text();
        EXPECT_TRUE(status_has("   block 000C7F00-000C7FFF ... Ok.")) << status_text();
        EXPECT_TRUE(status_has("   block 000C8000-000C81FF ... Ok.")) << "a page edge ends a block";
        EXPECT_TRUE(status_has("   Checksum Verification Successful. (Cumulative CRC-16=$" +
                               shell::HexW(host_crc(piece2, host_crc(piece1))) + ")"))
            << status_text();

        dialogs.input_answers.push_back(shell::HexW(module_crc));
        clear_status();
        engine::compare_device_crc();
        EXPECT_TRUE(status_has("Success! (Device CRC-16 = $" + shell::HexW(module_crc) + ")"))
            << status_text();

        // One device byte flipped in the second piece.
        std::uint8_t was = podsim::flash_byte(pod, 0xC8010);
        podsim::set_flash(pod, 0xC8010, {static_cast<std::uint8_t>(was ^ 0x04)});
        std::string device_piece = piece2.substr(0x100, 0x200);
        device_piece[0x10] = static_cast<char>(was ^ 0x04);
        clear_status();
        engine::verify_crc_command();
        EXPECT_TRUE(status_has("   block 000C7F00-000C7FFF ... Ok.")) << status_text();
        EXPECT_TRUE(status_has("CRC-16 Error in block. (File = $" +
                               shell::HexW(host_crc(piece2.substr(0x100))) + ", Device = $" +
                               shell::HexW(host_crc(device_piece)) + ")"))
            << status_text();
        EXPECT_FALSE(status_has("Successful"));

        dialogs.input_answers.push_back(shell::HexW(module_crc));
        clear_status();
        engine::compare_device_crc();
        EXPECT_TRUE(
            status_has("Error! CRC-16 does not match. (Device CRC-16 = $" + shell::HexW(flash_crc()) + ")"))
            << status_text();
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        EXPECT_FALSE(engine::crcstate.saved) << "the routine went into the RAM buffer";
    }
}

// CRC_KEEPOUT_RANGE= rows: SC leaves those bytes out and chains across the gap, so a change inside a
// row leaves the CRC as it was.
TEST_P(CrcKindTest, KeepoutRowsAreLeftOutOfTheModuleCrc) {
    {
        const std::string demo = GetParam();
        open();
        choose_module(variant(demo, "CRC_KEEPOUT_RANGE=00004000/000040FF/\r\n"));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        podsim::set_flash(pod, 0xC3FFF, {0x12, 0x34, 0x56});
        engine::show_device_crc();
        const std::uint16_t crc = flash_crc(0xC4000, 0xC40FF);
        EXPECT_TRUE(status_has("CRC-16=$" + shell::HexW(crc))) << status_text();
        EXPECT_NE(crc, flash_crc());
        podsim::set_flash(pod, 0xC40FF, {0x00});
        clear_status();
        engine::show_device_crc();
        EXPECT_TRUE(status_has("CRC-16=$" + shell::HexW(crc))) << status_text();
    }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CrcKindTest, ::testing::Values("DEMO_MB.12P", "DEMO_TF.12P"));

// The routine did not read back: the command ends before any block, after the Part's lines.
TEST_F(CrcPodTest, RoutineThatDoesNotReadBackComputesNothing) {
    open();
    choose_module(data_file("DEMO_TF.12P"));
    ASSERT_TRUE(eng.algorithm_loaded);
    RoutineFaults faults(engine::prog_target());
    faults.spoil_readback = true;
    engine::set_prog_target(&faults);
    engine::show_device_crc();
    EXPECT_TRUE(status_has("Error loading CRC-16 algorithm.")) << status_text();
    EXPECT_TRUE(status_has("Error calculating CRC-16!"));
    EXPECT_FALSE(status_has("CRC-16=$"));
    EXPECT_EQ(faults.routine_runs, 0);
}

// With a RAM buffer below 540 bytes the routine goes over the algorithm at its load address: the 540
// bytes are saved and put back byte for byte after success, a CRC error, ESC and a time-out, and the
// algorithm's page select still runs on its own code in between.
TEST_F(CrcPodTest, AlgorithmRamIsRestoredOnEveryWayOut) {
    // Descriptor entry 2 (the buffer size) of DEMO_TF becomes 0x100.
    std::string first = "S113100000003F000000200000000100000C0000";
    unsigned sum = 0;
    for (std::size_t i = 2; i < first.size(); i += 2)
        sum += std::stoul(first.substr(i, 2), nullptr, 16);
    first += shell::HexB(static_cast<std::uint8_t>(~sum & 0xFF));
    open();
    choose_module(variant("DEMO_TF.12P", "", first));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    ASSERT_EQ(eng.algorithm_descriptor[2], 0x100u);
    ASSERT_EQ(eng.algorithm_base, 0x1000u);
    std::string image = make_image("img.s19", 0xD7F00, 0x400);
    program(image);
    // The page select keeps the page in a byte of its own: the same page selected before each look.
    auto algorithm_ram = [&] {
        engine::prog_target().set_target_halted(false);
        engine::prepare_target_read(0xC0000);
        return podsim::read_cpu_block(pod, 0x1000, engine::kCrcSavedWords * 4);
    };
    const std::vector<std::uint8_t> before = algorithm_ram();
    RoutineFaults faults(engine::prog_target());
    engine::set_prog_target(&faults);

    engine::show_device_crc();
    EXPECT_TRUE(status_has("CRC-16=$" + shell::HexW(flash_crc()))) << status_text();
    EXPECT_GE(faults.routine_runs, 16) << "one run per page at least";
    EXPECT_EQ(algorithm_ram(), before) << "success";

    podsim::set_flash(pod, 0xD8000, {0x00});
    engine::verify_crc_command();
    EXPECT_TRUE(status_has("CRC-16 Error in block.")) << status_text();
    EXPECT_EQ(algorithm_ram(), before) << "CRC error";

    clear_status();
    keys.polls = 0;
    keys.keys.push_back({6, '\x1B'});
    engine::show_device_crc();
    EXPECT_TRUE(status_has("Checksum calculation canceled by user.")) << status_text();
    EXPECT_EQ(algorithm_ram(), before) << "ESC";
    while (engine::poll_key())
        engine::read_key_ext();

    struct WayOut {
        bool RoutineFaults::*fault;
        const char* line;
        const char* name;
    };
    for (WayOut w : {WayOut{&RoutineFaults::hang, "Error! CRC Command Timed Out", "time-out"},
                     WayOut{&RoutineFaults::drop_link, "Error calculating CRC-16!", "lost link"}}) {
        clear_status();
        faults.*w.fault = true;
        engine::show_device_crc();
        faults.*w.fault = false;
        EXPECT_TRUE(status_has(w.line)) << status_text();
        EXPECT_TRUE(status_has("Error calculating CRC-16!"));
        EXPECT_FALSE(status_has("CRC-16=$"));
        EXPECT_EQ(algorithm_ram(), before) << w.name;
        EXPECT_FALSE(engine::crcstate.saved);
    }

    // The algorithm is whole: it still verifies what it programmed.
    podsim::set_flash(pod, 0xD8000, {static_cast<std::uint8_t>(srec_data(image, 0xD8000, 1)[0])});
    engine::command_vm();
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
}

// CM shows the module's CRC-16 when the desktop setting asks for it, and only then.
TEST_F(CrcPodTest, ModuleChoiceShowsTheCrcWhenTheDesktopAsks) {
    open();
    for (bool on : {false, true}) {
        targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module = on;
        clear_status();
        dialogs.file_answers.push_back(data_file("DEMO_MB.12P"));
        engine::command_handler(engine::CMD_CM)();
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        EXPECT_EQ(status_has("Calculating Device CRC-16 ... CRC-16=$" + shell::HexW(flash_crc())), on)
            << status_text();
    }
}

class CrcCliTest : public CrcPodTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { begin(shell::ProgramKind::chalbrook); }
};

// A CRC-16 block that never ends halts chalbrook with 72 after the time-out line, and shows no CRC.
TEST_P(CrcCliTest, BlockThatNeverEndsHaltsWith72) {
    podsim::PodConfig c;
    c.algorithm.hang_codes = {50};
    open(c);
    set_script(std::string("CM ") + data_file(GetParam()));
    ASSERT_EQ(halt_of([] { engine::command_handler(engine::CMD_CM)(); }), -1) << status_text();
    RoutineFaults faults(engine::prog_target());
    faults.hang = true;
    engine::set_prog_target(&faults);
    clear_status();
    EXPECT_EQ(halt_of([] { engine::command_handler(engine::CMD_SC)(); }), 72) << status_text();
    EXPECT_TRUE(status_has("Error! CRC Command Timed Out")) << status_text();
    EXPECT_FALSE(status_has("CRC-16=$"));
    EXPECT_FALSE(engine::crcstate.saved);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CrcCliTest, ::testing::Values("DEMO_MB.12P", "DEMO_TF.12P"));

// An address that the routine's 16-bit registers cannot reach is refused: no CRC and no block error.
TEST_F(CrcPodTest, AddressOutOfTheRoutinesReachIsRefused) {
    open();
    // Without address paging the module's linear addresses lie above 64 KB.
    choose_module(variant("DEMO_TF.12P", ""));
    engine::algfile.algorithm_directives.paging_given = false;
    engine::show_device_crc();
    EXPECT_TRUE(status_has("Address $0C0000 is out of reach of the CRC-16 routine.")) << status_text();
    EXPECT_TRUE(status_has("Error calculating CRC-16!"));
    EXPECT_FALSE(status_has("CRC-16=$"));
}

} // namespace
} // namespace progtest
