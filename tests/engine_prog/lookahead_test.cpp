// EM's look at the script ahead (chalbrook), in process on the simulated pod with either algorithm kind:
// for the lines after EM as the runner hands them over, which later run EM writes beside the preserved
// data, and which script it refuses before the erase. Every line is judged as the runner will run it:
// the algorithm's own commands, RE and GO before them, and the commands that read the flash back.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/prog_io.h"
#include "link/connection_settings.h"
#include "platform/paths.h"

namespace progtest {
namespace {

const std::vector<std::uint8_t> kSerial = {'S', 'N', '0', '1'};
const std::vector<std::uint8_t> kRun = {0x55, 0x66, 0x77, 0x88}; // m.s19's bytes at $0FFF08
constexpr std::uint32_t kMarker = 0xD0000;                       // 00 until the module is erased

// A USER= line: the name in columns 6-27, one parameter (type, label, bounds), the description.
std::string user_line(const std::string& name, const std::string& parameter) {
    std::string line = "USER=" + name;
    line.resize(27, ' ');
    return line + parameter + "/Own command\r\n";
}

class LookAheadTest : public PodTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { begin(shell::ProgramKind::chalbrook); }
    void TearDown() override {
        engine::prog_script_hooks.upcoming_commands = nullptr;
        engine::prog_script_hooks.current_line_number = nullptr;
        PodTest::TearDown();
    }
    bool mailbox() const { return GetParam(); }

    // The path's demo algorithm with the serial number "SN01" at $0FFF00-$0FFF03 preserved in a unit of
    // 32 KiB, and after its own USER= line (XU, no value: a table function on the table kind) two more:
    // ZQ (a value $00-$FF; no table function) and ZT (no value, bounds $01-$FF).
    std::string keep_algorithm() {
        return algorithm_variant("KEEP.12P", mailbox() ? "DEMO_MB.12P" : "DEMO_TF.12P", [](std::string& t) {
            testsupport::insert_before_keyword(
                t, "USER=", "BLOCKING_MASK=00007FFF/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
            const std::size_t user = t.find("\r\n", testsupport::find_in_alg_text(t, "USER=")) + 2;
            t.insert(user, user_line("ZQ Value", "1Value     /00000000/000000FF") +
                               user_line("ZT No value", "0          /00000001/000000FF"));
        });
    }

    // The lines after EM as the runner hands them over: numbered from 4 ("CM KEEP.12P", "SS m.s19", "EM"
    // before them), a remark left out; after a CM a line whose 2-letter first word names no command now
    // comes whole (slot 0).
    static std::vector<engine::ScriptCommandAhead> lines_of(const std::string& text) {
        std::vector<engine::ScriptCommandAhead> lines;
        std::size_t number = 3;
        bool after_cm = false;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::size_t end = std::min(line.find(' '), line.size());
            const std::string word = platform::to_upper(line.substr(0, end));
            std::uint16_t slot = 0;
            for (int n = 1; n <= engine::kCommandSlots && slot == 0; ++n)
                if (platform::to_upper(engine::command_slot(n).mnemonic) == word)
                    slot = static_cast<std::uint16_t>(n);
            if (slot == 0 && !(after_cm && word.size() == 2)) continue;
            lines.push_back({slot, slot == 0 ? line : line.substr(std::min(end + 1, line.size())), number});
            after_cm = after_cm || slot == engine::CMD_CM;
        }
        return lines;
    }

    // "CM KEEP.12P", "SS m.s19", then EM with `after` ahead of it: EM's halt code (-1: it ended well).
    int em_before(const std::string& after) {
        podsim::erase_flash(pod);
        podsim::set_flash(pod, 0xFFF00, kSerial);
        podsim::set_flash(pod, kMarker, {0x00});
        shell::program_state.program_terminating = false;
        shell::program_state.application_terminate_requested = false;
        shell::program_state.key_available = false;
        set_script("CM " + keep);
        if (halt_of([] { engine::command_handler(engine::CMD_CM)(); }) != -1 || !engine::eng.algorithm_loaded)
            return -2;
        set_script("SS " + (dir / "m.s19").string());
        if (halt_of([] { engine::command_handler(engine::CMD_SS)(); }) != -1) return -2;
        // Algorithm files by their paths: the look reads them from the folder the run is in.
        std::string lines = after;
        for (std::size_t at = 0; (at = lines.find("CM ", at)) != std::string::npos; ++at)
            lines.insert(at + 3, dir.string() + "/");
        ahead = lines_of(lines);
        engine::prog_script_hooks.upcoming_commands = [] { return ahead; };
        engine::prog_script_hooks.current_line_number = [] { return std::size_t{3}; };
        shell::init_status();
        set_script("EM");
        return halt_of([] { engine::run_command(engine::CMD_EM); });
    }

    void open_keep() {
        open();
        keep = keep_algorithm();
        // Another algorithm whose own command is XO.
        algorithm_variant("OTH.12P", mailbox() ? "DEMO_MB.12P" : "DEMO_TF.12P", [](std::string& t) {
            testsupport::replace_keyword_line(
                t, "USER=", user_line("XO Other's own", "0          /00000000/000000FF"));
        });
        write_file("m.s19", "S2080FFF085566778827\n");
    }

    std::string keep;
    inline static std::vector<engine::ScriptCommandAhead> ahead;
};

// What EM does for the run of m.s19 (PM) after the lines: writes its bytes beside the preserved data,
// writes nothing for it (a line before it ends the script, or cannot be seen past), or refuses before the
// erase with the reason given.
enum class Em { writes, leaves, refuses };

struct LookCase {
    const char* name;
    std::string after;         // the lines after EM
    Em table;                  // on the table-function kind
    Em mailbox;                // on the running kind
    std::string why = "";      // "%DIR%" stands for the folder
    bool crc_after_cm = false; // the desktop setting that shows the module's CRC after a CM
};

TEST_P(LookAheadTest, EachLineIsJudgedAsTheRunnerWillRunIt) {
    const std::string unknown_end = ", whose end cannot be known before the erase";
    const std::vector<LookCase> cases = {
        // The algorithm's own command runs code on the target: whether it ends the script is known only
        // once it ran. A failing check after it changes nothing.
        {"the algorithm's command before a failing blank check", "XU\nBM\nPM\nVM\n", Em::refuses, Em::refuses,
         "line 6 (PM) writes into it after line 4 (XU)" + unknown_end},
        {"the algorithm's command before the algorithm chosen again and a failing verify",
         "XU\nCM KEEP.12P\nVM\nPM\n", Em::refuses, Em::refuses,
         "line 7 (PM) writes into it after line 4 (XU)" + unknown_end},
        // A table function the algorithm does not have fails; a running algorithm may carry out any code.
        {"a command without a table function", "ZQ 15\nPM\n", Em::leaves, Em::refuses,
         "line 5 (PM) writes into it after line 4 (ZQ 15)" + unknown_end},
        {"a command whose value is out of its bounds", "ZQ 115\nPM\n", Em::leaves, Em::leaves},
        {"a command whose untyped parameter is out of its bounds", "ZT\nPM\n", Em::leaves, Em::leaves},
        // RE holds the target in background mode: the flash is as it was, and a verify after it is judged.
        {"a reset before a failing verify", "RE\nCM KEEP.12P\nVM\nPM\n", Em::leaves, Em::leaves},
        // GO runs the target's own code: a verify after it cannot be judged.
        {"the target's code started before a verify", "GO\nCM KEEP.12P\nVM\nPM\n", Em::refuses, Em::refuses,
         "line 7 (PM) writes into it after line 6 (VM)" + unknown_end},
        // After RE no USER= command is there until a CM: the runner takes its line for a remark.
        {"the algorithm's command after a reset", "RE\nXU\nCM KEEP.12P\nPM\nVM\n", Em::writes, Em::writes},
        {"the algorithm's command with a value after a reset", "RE\nXU 15\nCM KEEP.12P\nPM\n", Em::writes,
         Em::writes},
        // After GO the names stay: the command is there, inactive, and the script ends at it; another
        // algorithm's names are those of its own commands.
        {"the algorithm's command after the target's code started", "GO\nXU\nCM KEEP.12P\nPM\n", Em::leaves,
         Em::leaves},
        {"the algorithm's command after a reset, a CM and the target's code started",
         "RE\nCM KEEP.12P\nGO\nXU\nCM KEEP.12P\nPM\n", Em::leaves, Em::leaves},
        {"another algorithm's command after the target's code started",
         "CM OTH.12P\nGO\nXO\nCM KEEP.12P\nPM\n", Em::leaves, Em::leaves},
        {"a command of EM's algorithm after another's code started", "CM OTH.12P\nGO\nXU\nCM KEEP.12P\nPM\n",
         Em::writes, Em::writes},
        // A read of the flash before the run would find the run's bytes that EM writes.
        {"an upload of the run's bytes", "UR FFF00 FFF0F up.s19\nPM\nVM\n", Em::refuses, Em::refuses,
         "line 4 (UR FFF00 FFF0F up.s19) reads it before line 5 (PM) writes into it"},
        {"an upload of the module", "UM up.s19\nPM\n", Em::refuses, Em::refuses,
         "line 4 (UM up.s19) reads it before line 5 (PM) writes into it"},
        {"the run's bytes shown", "SM FFF00 FFF0F\nPM\n", Em::refuses, Em::refuses,
         "line 4 (SM FFF00 FFF0F) reads it before line 5 (PM) writes into it"},
        {"an upload after the target's code started", "GO\nCM KEEP.12P\nUR FFF00 FFF0F up.s19\nPM\n",
         Em::refuses, Em::refuses,
         "line 6 (UR FFF00 FFF0F up.s19) reads it before line 7 (PM) writes into it"},
        // The module's CRC shown by SC, or after a CM by the desktop's setting.
        {"the module's CRC shown", "SC\nPM\n", Em::refuses, Em::refuses,
         "line 4 (SC) reads it before line 5 (PM) writes into it"},
        {"the module's CRC shown after the algorithm chosen again", "CM KEEP.12P\nPM\n", Em::refuses,
         Em::refuses, "line 4 (CM %DIR%/KEEP.12P) reads it before line 5 (PM) writes into it", true},
        {"the algorithm chosen again", "CM KEEP.12P\nPM\n", Em::writes, Em::writes},
        {"an upload beside the run's bytes", "UR FFF00 FFF07 up.s19\nPM\n", Em::writes, Em::writes},
        // A verify of the run's bytes before the run fails as the script has the flash there.
        {"a verify of the run's bytes", "VR FFF08 FFF0B\nPM\n", Em::leaves, Em::leaves},
        {"a checksum of the run's bytes", "VC\nPM\n", Em::leaves, Em::leaves},
        {"a byte typed over a preserved one", "PB FFF03 32\nPM\n", Em::leaves, Em::leaves},
    };
    open_keep();
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Em expected = mailbox() ? c.mailbox : c.table;
        targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module = c.crc_after_cm;
        const int code = em_before(c.after);
        targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module = false;
        std::string why = c.why;
        if (const std::size_t at = why.find("%DIR%"); at != std::string::npos)
            why.replace(at, 5, dir.string());
        ASSERT_NE(code, -2) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xFFF00, 4), kSerial) << status_text();
        if (expected == Em::refuses) {
            EXPECT_EQ(code, engine::exit_programming_error) << status_text();
            EXPECT_TRUE(status_has("Error - $000F8000-$000FFFFF holds preserved data, and " + why +
                                   ". Nothing was erased."))
                << status_text();
            EXPECT_EQ(podsim::flash_block(pod, kMarker, 1), std::vector<std::uint8_t>{0x00}) << status_text();
            continue;
        }
        EXPECT_EQ(code, -1) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, kMarker, 1), std::vector<std::uint8_t>{0xFF}) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xFFF08, 4),
                  expected == Em::writes ? kRun : std::vector<std::uint8_t>(4, 0xFF))
            << status_text();
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LookAheadTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "mailbox" : "table"); });

} // namespace
} // namespace progtest
