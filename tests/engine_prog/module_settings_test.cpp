// What one CM leaves to the next, and how blocking units are written, on the simulated pod: every
// setting of the algorithm file starts afresh at each CM, and every flash byte is programmed once.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/command_table.h"
#include "engine/engine_hooks.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "engine/startup.h"
#include "shell/desktop.h"
#include "shell/strings.h"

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

// Every CM a person starts shows the file dialog with the algorithm file remembered (chosen last, or
// restored by the settings at a start) as its default, so that another one can be chosen; a reload
// never asks.
TEST_F(PodTest, EveryChooseModuleAsksWithTheRememberedFileAsDefault) {
    const std::string mb = data_file("DEMO_MB.12P");
    const std::string tf = data_file("DEMO_TF.12P");
    open();
    enum class Do { cm, reload, restart };
    struct Step {
        const char* what;
        Do act;
        std::string answer;  // the file chosen in the dialog; empty: no dialog expected
        std::string offered; // the dialog's default file name
        std::string loaded;
    };
    const Step steps[] = {
        {"first CM, nothing remembered", Do::cm, mb, "", mb},
        {"CM again", Do::cm, tf, "DEMO_MB.12P", tf},
        {"reload", Do::reload, "", "", tf},
        {"the next start restores the file", Do::restart, "", "", tf},
        {"first CM of that start", Do::cm, mb, "DEMO_TF.12P", mb},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        dialogs.shown.clear();
        if (s.act == Do::cm) {
            choose_module(s.answer);
        } else if (s.act == Do::reload) {
            engine::reload_algorithm();
        } else {
            engine::save_programmer_settings();
            engine::init_engine_state();
            engine::load_programmer_settings();
            EXPECT_TRUE(shell::force_file_dialog);
            EXPECT_EQ(eng.PRG_FILE_NAME, s.loaded);
            continue;
        }
        std::vector<shell::ScriptedDialogs::Shown> files;
        for (const auto& d : dialogs.shown)
            if (d.kind == "file") files.push_back(d);
        if (s.answer.empty()) {
            EXPECT_TRUE(files.empty()) << files.front().text;
        } else {
            ASSERT_EQ(files.size(), 1u) << status_text();
            EXPECT_EQ(files[0].value, s.offered);
            if (!s.offered.empty()) {
                EXPECT_EQ(files[0].directory, shell::JustPathname(mb)); // the offered file's
            }
        }
        EXPECT_TRUE(eng.algorithm_loaded) << status_text();
        EXPECT_EQ(eng.PRG_FILE_NAME, s.loaded);
        dialogs.file_answers.clear();
    }
}

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>; // address, length

// The image's byte at address a.
std::uint8_t image_byte(std::uint32_t a) {
    return std::uint8_t(a * 7 + (a >> 8));
}
// The byte that a preserved range holds before the run at address a.
std::uint8_t held_byte(std::uint32_t a) {
    return std::uint8_t(0x5A ^ a);
}

// S-records of the image's bytes over `pieces`; `expected` (from `first`) gets them too.
std::string image_records(const Spans& pieces, std::uint32_t first, std::vector<std::uint8_t>& expected) {
    std::string records;
    for (const auto& [at, length] : pieces) {
        for (std::uint32_t off = 0; off < length; off += 32) {
            std::uint8_t d[32];
            const std::uint32_t n = std::min<std::uint32_t>(32, length - off);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t a = at + off + i;
                d[i] = image_byte(a);
                if (a - first < expected.size()) expected[a - first] = d[i];
            }
            records += engine::format_upload_record(at + off, d, std::uint8_t(n)) + "\r\n";
        }
    }
    return records;
}

// Puts the held bytes into the preserved ranges (as is: not programmed since an erase) and into
// `expected`, over whatever the image would have put there.
void hold_preserved(int pod, const Spans& preserved, std::uint32_t first,
                    std::vector<std::uint8_t>& expected) {
    for (const auto& [at, length] : preserved) {
        std::vector<std::uint8_t> held(length);
        for (std::uint32_t i = 0; i < length; ++i)
            expected[at + i - first] = held[i] = held_byte(at + i);
        podsim::set_flash(pod, at, held);
    }
}

struct UnitCase {
    const char* name;
    const char* algorithm;
    const char* mask; // BLOCKING_MASK= value
    Spans pieces;     // the image's data
    std::uint32_t unit_start, unit_size;
    const char* lines = ""; // further algorithm lines (CR LF after each)
    Spans preserved = {};   // object addresses of the PRESERVE_RANGE= lines, holding data before PM
};

void PrintTo(const UnitCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockingUnits : public PodTest, public ::testing::WithParamInterface<UnitCase> {};

// A block always begins on its blocking unit and never splits one: units larger than the 8 KiB a
// block is otherwise closed at, boundaries inside a unit and preserved bytes inside a unit leave the
// simulated flash (one program per erase) with every byte of the unit programmed exactly once, the
// image's bytes where it has data and the target's own bytes in between and in the preserved ranges.
TEST_P(BlockingUnits, EveryByteOfAUnitIsProgrammedOnce) {
    const UnitCase& c = GetParam();
    const std::string alg =
        algorithm_with("UNITS.12P", c.algorithm, std::string("BLOCKING_MASK=") + c.mask + "/\r\n" + c.lines);
    std::vector<std::uint8_t> expected(c.unit_size, 0xFF);
    const std::string records = image_records(c.pieces, c.unit_start, expected);
    open();
    hold_preserved(pod, c.preserved, c.unit_start, expected);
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
        UnitCase{"table_16k_whole", "DEMO_TF.12P", "00003FFF", {{0xE4000, 0x4000}}, 0xE4000, 0x4000},
        UnitCase{"mailbox_boundary_inside_units",
                 "DEMO_MB.12P",
                 "0000003F",
                 {{0xF8000, 0x80}},
                 0xF8000,
                 0x80,
                 "BOUNDARY_MASK=FFFFFFF0/\r\n"},
        UnitCase{"table_boundary_inside_a_unit_with_gaps",
                 "DEMO_TF.12P",
                 "0000003F",
                 {{0xE4008, 0x18}, {0xE4030, 0x48}},
                 0xE4000,
                 0x80,
                 "BOUNDARY_MASK=FFFFFFF0/\r\n"},
        UnitCase{"mailbox_boundary_between_units",
                 "DEMO_MB.12P",
                 "0000003F",
                 {{0xF80F0, 0x20}},
                 0xF80C0,
                 0x80,
                 "BOUNDARY_MASK=FFFFFF00/\r\n"},
        UnitCase{"mailbox_preserved_inside_a_unit",
                 "DEMO_MB.12P",
                 "0000003F",
                 {{0xF8000, 0x80}},
                 0xF8000,
                 0x80,
                 "PRESERVE_RANGE=00038010/0003801F/\r\n",
                 {{0xF8010, 0x10}}},
        UnitCase{"table_preserved_across_a_unit_edge",
                 "DEMO_TF.12P",
                 "0000003F",
                 {{0xE4000, 0x100}},
                 0xE4000,
                 0x100,
                 "PRESERVE_RANGE=00024038/00024047/\r\n",
                 {{0xE4038, 0x10}}},
        UnitCase{"mailbox_16k_preserved_inside",
                 "DEMO_MB.12P",
                 "00003FFF",
                 {{0xF8000, 0x4000}},
                 0xF8000,
                 0x4000,
                 "PRESERVE_RANGE=00039000/000390FF/\r\n",
                 {{0xF9000, 0x100}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PadCase {
    const char* name;
    const char* demo;
    const char* lines; // NO_BUFFERING and BLOCKING_MASK= lines
};

void PrintTo(const PadCase& c, std::ostream* os) {
    *os << c.name;
}

class PadsReadByBlock : public PodTest, public ::testing::WithParamInterface<PadCase> {};

// The flash's own bytes that fill a unit out (a 2600-byte image from $E8123 begins and ends inside its
// units) are read by block and only where they are, on every path: through the target memory cache,
// without it (NO_BUFFERING: each comes from the target, none from an earlier read), and with a running
// algorithm, which the reads stop and start again. PM costs at most three times the pod commands of the
// plain demo's PM, programs the same flash, and the algorithm answers VM after it.
TEST_P(PadsReadByBlock, WithinThreeTimesThePlainRun) {
    const PadCase& c = GetParam();
    const std::string image = make_image("small.s19", 0xE8123, 2600);
    const std::string algorithms[2] = {data_file(c.demo), algorithm_with("PADS.12P", c.demo, c.lines)};
    open();
    std::size_t commands[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(algorithms[i]);
        shell::init_status();
        choose_module(algorithms[i]);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        select_object(image);
        // The unit holds bytes of its own around the image: the pads must be those, as the flash has them.
        podsim::erase_flash(pod);
        std::vector<std::uint8_t> unit(0x8000);
        for (std::size_t k = 0; k < unit.size(); ++k)
            unit[k] = k >= 0x123 && k < 0x123 + 2600 ? 0xFF : std::uint8_t(0x5A ^ k ^ (k >> 8));
        podsim::set_flash(pod, 0xE8000, unit);
        podsim::clear_records(pod);
        engine::command_pm();
        EXPECT_TRUE(status_has("Programmed.")) << status_text();
        commands[i] = podsim::commands(pod).size();
        const std::string data = srec_data(image, 0xE8123, 2600);
        std::copy(data.begin(), data.end(), unit.begin() + 0x123);
        EXPECT_EQ(podsim::flash_block(pod, 0xE8000, 0x8000), unit);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        engine::command_vm();
        EXPECT_TRUE(status_has("Verified.")) << status_text();
    }
    EXPECT_LE(commands[1], 3 * commands[0]) << "the plain run " << commands[0];
}

// A TEST_VALUE= row costs PM nothing on any path: the flash's own bytes that fill the units out, a hole
// inside one unit included, are still read by block and only where they are, not one by one for the row,
// and the flash ends the same. A row on a byte of the hole still sees that byte as the flash holds it.
TEST_P(PadsReadByBlock, ATestValueRowReadsThemAsWithout) {
    const PadCase& c = GetParam();
    // Two pieces, the second after a hole in the first's last unit; their data records only.
    std::string records;
    for (const auto& [name, at, length] :
         {std::tuple{"a.s19", 0xE8123u, 2600u}, {"b.s19", 0xE8B60u, 0x10u}}) {
        std::istringstream in(read_all(make_image(name, at, length)));
        for (std::string l; std::getline(in, l);)
            if (l.rfind("S2", 0) == 0) records += l + "\n";
    }
    const std::string image = write_file("holed.s19", records);
    // The security byte of an HCS12, away from the image; a row on a byte of the hole, whose question is
    // answered Yes (its stop answer is Cancel).
    const std::string away =
        "TEST_VALUE=00/000FFF0F/00000080/00000000/02/004/002/Flash would be secured - program anyway?/\r\n";
    const std::string in_hole = "TEST_VALUE=00/000E8B50/00000000/00000000/02/004/002/Hole byte/\r\n";
    const std::string algorithms[3] = {algorithm_with("PADS.12P", c.demo, c.lines),
                                       algorithm_with("PADS_AWAY.12P", c.demo, c.lines + away),
                                       algorithm_with("PADS_HOLE.12P", c.demo, c.lines + in_hole)};
    open();
    std::vector<std::uint8_t> unit(0x8000);
    for (std::size_t k = 0; k < unit.size(); ++k) {
        const bool image_byte = (k >= 0x123 && k < 0x123 + 2600) || (k >= 0xB60 && k < 0xB70);
        unit[k] = image_byte ? 0xFF : std::uint8_t(0x5A ^ k ^ (k >> 8));
    }
    std::size_t commands[3] = {};
    std::vector<std::uint8_t> programmed[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(algorithms[i]);
        shell::init_status();
        choose_module(algorithms[i]);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        ASSERT_EQ(engine::algfile.test_values.count, i == 0 ? 0 : 1);
        select_object(image);
        podsim::erase_flash(pod);
        podsim::set_flash(pod, 0xE8000, unit);
        podsim::clear_records(pod);
        dialogs.shown.clear();
        if (i == 2) dialogs.message_answers.push_back(shell::mrYes);
        engine::command_pm();
        EXPECT_TRUE(status_has("Programmed.")) << status_text();
        commands[i] = podsim::commands(pod).size();
        programmed[i] = podsim::flash_block(pod, 0xE8000, 0x8000);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
    EXPECT_EQ(programmed[1], programmed[0]);
    EXPECT_EQ(programmed[2], programmed[0]);
    EXPECT_LE(commands[1], commands[0] + commands[0] / 4) << "without the row " << commands[0];
    // Only units give a hole its flash bytes: without them the row's byte is never placed.
    const bool units = std::string(c.lines).find("BLOCKING_MASK=") != std::string::npos;
    ASSERT_EQ(dialogs.shown.size(), units ? 1u : 0u);
    if (units) {
        EXPECT_EQ(dialogs.shown[0].text,
                  "(Address=0x000E8B50 Data=0x" + shell::HexB(unit[0xB50]) + ") Hole byte");
    }
}

struct StopCase {
    const char* name;
    bool command_in_hand; // a command the algorithm never completes is in its hands
    bool never_halts;     // the target does not take BACKGROUND
    int stops;            // BACKGROUND commands sent for the two reads
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class AlgorithmStoppedForReads : public PodTest, public ::testing::WithParamInterface<StopCase> {};

// A running algorithm is stopped for large reads only while no command is in its hands (halting it
// would stop it in the middle of its work), once for both reads of the page: the bytes come by block,
// and it answers the next post. With a command in hand it runs on and the bytes come word by word; so
// they do from an algorithm that does not stop, which is asked once only (asking costs 200 status
// reads). Either way they are the flash's bytes and the simulator sees no block read while it runs.
TEST_P(AlgorithmStoppedForReads, OnlyWithNoCommandInHand) {
    const StopCase& c = GetParam();
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    std::vector<std::uint8_t> flash(0x400);
    for (std::size_t k = 0; k < flash.size(); ++k)
        flash[k] = std::uint8_t(k * 7 + 3);
    podsim::set_flash(pod, 0xE8100, flash);
    if (c.command_in_hand) {
        podsim::AlgorithmBehaviour b;
        b.hang_codes = {engine::MB_LAST_RESULT};
        podsim::set_algorithm_behaviour(pod, b);
        ASSERT_NE(engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0, 0, 0, 0, 0, 0, 0, engine::MB_LAST_RESULT), 0u);
    }
    podsim::set_never_halts(pod, c.never_halts);
    podsim::clear_records(pod);
    std::vector<std::uint8_t> read(0x400, 0);
    engine::prog_target().set_cache_enabled(false);
    for (std::uint32_t half : {0u, 0x200u}) {
        const engine::AlgorithmStoppedForReads stopped(true);
        engine::prog_target().read_runs_cached(0xE8100, {{half, 0x200}}, read.data());
    }
    EXPECT_EQ(read, flash);
    const auto& sent = podsim::commands(pod);
    auto count = [&](std::uint8_t first, std::uint8_t second) {
        return std::count_if(sent.begin(), sent.end(), [&](const podsim::CommandRecord& r) {
            return !r.payload.empty() && r.payload[0] == first &&
                   (second == 0 || (r.payload.size() > 1 && r.payload[1] == second));
        });
    };
    EXPECT_EQ(count(0x90, 0), c.stops) << "BACKGROUND";
    EXPECT_EQ(count(0x07, 0x05) > 0, !c.command_in_hand && !c.never_halts) << "block reads";
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    if (c.command_in_hand) return;
    // Started again at the next post, where it stopped: it answers.
    EXPECT_TRUE(engine::sync_running_algorithm());
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);
}

INSTANTIATE_TEST_SUITE_P(EachState, AlgorithmStoppedForReads,
                         ::testing::Values(StopCase{"idle", false, false, 1},
                                           StopCase{"command_in_hand", true, false, 0},
                                           StopCase{"never_halts", false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    EachPath, PadsReadByBlock,
    ::testing::Values(PadCase{"table_32k_units", "DEMO_TF.12P", "BLOCKING_MASK=00007FFF/\r\n"},
                      PadCase{"table_no_buffering", "DEMO_TF.12P", "NO_BUFFERING\r\n"},
                      PadCase{"table_no_buffering_32k_units", "DEMO_TF.12P",
                              "NO_BUFFERING\r\nBLOCKING_MASK=00007FFF/\r\n"},
                      PadCase{"mailbox_1k_units", "DEMO_MB.12P", "BLOCKING_MASK=000003FF/\r\n"},
                      PadCase{"mailbox_32k_units", "DEMO_MB.12P", "BLOCKING_MASK=00007FFF/\r\n"},
                      PadCase{"mailbox_no_buffering_1k_units", "DEMO_MB.12P",
                              "NO_BUFFERING\r\nBLOCKING_MASK=000003FF/\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A table of cases, each run in halbrook and in chalbrook (the second half of the parameter).
template <class Case>
class CasesInEachProgram : public PodTest, public ::testing::WithParamInterface<std::tuple<Case, bool>> {
protected:
    void SetUp() override { begin(cli() ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook); }
    static const Case& the_case() { return std::get<0>(CasesInEachProgram::GetParam()); }
    static bool cli() { return std::get<1>(CasesInEachProgram::GetParam()); }
    // CM, and SS when an object file is given, as each program takes them: chalbrook from its
    // script line, halbrook from the file dialog.
    void choose(const std::string& alg, const std::string& object = "") {
        if (cli()) {
            set_script("CM " + alg);
            engine::PICK_SETUP_FILE();
        } else {
            choose_module(alg);
        }
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        if (object.empty()) return;
        if (cli()) {
            set_script("SS " + object);
            engine::specify_object_file();
        } else {
            select_object(object);
        }
        ASSERT_TRUE(eng.object_file_selected) << status_text();
    }
    // EM: the module erased, its preserved ranges saved before and programmed again after.
    int erase_whole_module() {
        return halt_of([] {
            engine::erase_module(eng.algorithm_descriptor[engine::desc_erase_module],
                                 eng.algorithm_descriptor[engine::desc_module_start],
                                 eng.algorithm_descriptor[engine::desc_module_size]);
        });
    }
};
template <class Case>
std::string case_in_program(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_chalbrook" : "_halbrook");
}

struct RestoreCase {
    const char* name;
    const char* lines; // BLOCKING_MASK= and PRESERVE_RANGE= lines
    Spans preserved;   // their object addresses
    Spans pieces;      // the image's data
    bool refused;      // PM would program a unit the restore programmed
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class RestoreThenProgram : public CasesInEachProgram<RestoreCase> {};

// EM saves the preserved ranges, erases and programs them again, each with the rest of its blocking
// units; PM then programs every unit the image has data in. A unit the restore already programmed
// cannot be programmed a second time before an erase: PM refuses the run before it writes anything,
// and the preserved data stays. Units that hold only the image's data, or only preserved data, are
// programmed once each.
TEST_P(RestoreThenProgram, NoUnitIsProgrammedTwice) {
    const auto& c = the_case();
    constexpr std::uint32_t first = 0xF8000, size = 0x200;
    const std::string alg = algorithm_with("KEEP.12P", "DEMO_MB.12P", c.lines);
    std::vector<std::uint8_t> image(size, 0xFF), held(size, 0xFF);
    const std::string image_file = write_file("keep.s19", image_records(c.pieces, first, image));
    open();
    podsim::set_flash(pod, 0xC0000, {0x00, 0x11}); // something the erase clears
    hold_preserved(pod, c.preserved, first, held);
    ASSERT_NO_FATAL_FAILURE(choose(alg, image_file));
    EXPECT_EQ(erase_whole_module(), -1) << status_text();
    ASSERT_TRUE(status_has("Re-programming preserved data range")) << status_text();
    ASSERT_EQ(podsim::flash_block(pod, first, size), held);

    const int code = halt_of([] { engine::command_pm(); });
    std::vector<std::uint8_t> expected = held;
    if (c.refused) {
        EXPECT_EQ(code, cli() ? engine::exit_programming_error : -1);
        EXPECT_TRUE(status_has("Error - $000F8000-$000F803F was programmed with the preserved data after the "
                               "last erase and cannot be programmed again before an erase."))
            << status_text();
        EXPECT_TRUE(status_has("Error during programming.")) << status_text();
        EXPECT_FALSE(status_has("Programmed.")) << status_text();
    } else {
        EXPECT_EQ(code, -1);
        EXPECT_TRUE(status_has("Programmed.")) << status_text();
        for (std::uint32_t i = 0; i < size; ++i)
            if (!engine::address_in_preserve_range(first + i)) expected[i] = image[i];
    }
    EXPECT_EQ(podsim::flash_block(pod, first, size), expected);
    EXPECT_EQ(podsim::flash_byte(pod, 0xC0000), 0xFF);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

const RestoreCase kRestoreCases[] = {
    {"units_of_preserved_data_only",
     "BLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038040/0003807F/\r\n",
     {{0xF8040, 0x40}},
     {{0xF8000, 0x100}},
     false},
    {"no_blocking_unit",
     "PRESERVE_RANGE=00038010/0003801F/\r\n",
     {{0xF8010, 0x10}},
     {{0xF8000, 0x100}},
     false},
    {"image_clear_of_the_preserved_unit",
     "BLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038010/0003801F/\r\n",
     {{0xF8010, 0x10}},
     {{0xF8040, 0x100}},
     false},
    {"image_in_the_preserved_unit",
     "BLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038010/0003801F/\r\n",
     {{0xF8010, 0x10}},
     {{0xF8000, 0x100}},
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RestoreThenProgram,
                         ::testing::Combine(::testing::ValuesIn(kRestoreCases), ::testing::Bool()),
                         case_in_program<RestoreCase>);

// A command that refuses its run before it writes anything, or cannot read its file, over the unit that
// EM's restore programmed (preserved data at $F8010-$F801F, units of 64 bytes, records placed in file
// order): each line it writes is whole. The refusal stands on its own line, and a progress line that it
// ended goes on below it to the command's result, as after any message (never ". Error during
// programming." alone, nor the result on the refusal's line), its address field, which no address
// filled, taken back (never "Programming Address $      ").
struct RefusedRunCase {
    const char* name;
    std::uint16_t command;
    const char* words;                // chalbrook's words after the mnemonic
    std::deque<std::string> answers;  // halbrook's answers to the command's questions
    std::string records;              // the object file
    bool programmed_first = false;    // a PM ran after EM
    bool range_check_skipped = false; // the command line's V
    int code;                         // chalbrook's halt code
    std::vector<std::string> lines;   // every status line the command writes
};

void PrintTo(const RefusedRunCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedRunLines : public CasesInEachProgram<std::vector<RefusedRunCase>> {};

TEST_P(RefusedRunLines, AreWhole) {
    constexpr std::uint32_t first = 0xF8000;
    const std::string alg =
        algorithm_with("KEEP.12P", "DEMO_MB.12P",
                       "NOSORT\r\nBLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038010/0003801F/\r\n");
    const std::string ser = write_file("unit.ser", "04000F8000FF4100FF4200FF4300FF4400");
    open();
    for (const RefusedRunCase& c : the_case()) {
        SCOPED_TRACE(c.name);
        // Each row a run of its own: the last one's halt ended its run.
        shell::program_state.program_terminating = false;
        shell::program_state.application_terminate_requested = false;
        shell::program_state.key_available = false;
        std::vector<std::uint8_t> held(0x100, 0xFF);
        hold_preserved(pod, {{0xF8010, 0x10}}, first, held);
        ASSERT_NO_FATAL_FAILURE(choose(alg, write_file("run.s19", c.records)));
        if (cli()) {
            set_script("CS " + ser);
        } else {
            dialogs.file_answers.push_back(ser);
        }
        engine::choose_serial_file();
        ASSERT_TRUE(eng.serial_file_loaded) << status_text();
        ASSERT_EQ(erase_whole_module(), -1) << status_text();
        ASSERT_EQ(podsim::flash_block(pod, first, 0x100), held);
        if (c.programmed_first) {
            ASSERT_EQ(halt_of([] { engine::command_pm(); }), -1) << status_text();
            ASSERT_TRUE(status_has("Programmed.")) << status_text();
        }
        const std::vector<std::uint8_t> before = podsim::flash_block(pod, first, 0x100);
        eng.range_check_skip = c.range_check_skipped;
        shell::init_status();
        set_script(std::string(engine::command_slot(c.command).mnemonic) + " " + c.words);
        dialogs.input_answers = c.answers;
        const int code = halt_of([&c] { engine::command_handler(c.command)(); });
        eng.range_check_skip = false;
        EXPECT_EQ(code, cli() ? c.code : -1) << status_text();
        EXPECT_EQ(status_lines(), c.lines) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, first, 0x100), before);
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// Records over $F8000-$F80FF; one record whose checksum is wrong; a record at $F8080 and one over it with
// other bytes.
std::string refused_run_image() {
    std::vector<std::uint8_t> ignored(0x100);
    return image_records({{0xF8000, 0x100}}, 0xF8000, ignored);
}
std::string unreadable_record() {
    const std::uint8_t d[4] = {1, 2, 3, 4};
    std::string line = engine::format_upload_record(0xF8080, d, 4);
    line.back() = line.back() == '0' ? '1' : '0';
    return line + "\r\n";
}
std::string overlapping_records() {
    std::vector<std::uint8_t> ignored(0x100);
    const std::uint8_t d[4] = {1, 2, 3, 4};
    return image_records({{0xF8080, 0x10}}, 0xF8000, ignored) + engine::format_upload_record(0xF8080, d, 4) +
           "\r\n";
}

const std::string kRestoredUnit =
    "Error - $000F8000-$000F803F was programmed with the preserved data after the "
    "last erase and cannot be programmed again before an erase.";
const std::string kChecksum = "ERROR - Invalid Checksum in S-Record file.";
// The progress line as a refusal ends it, before any address filled its field, and as it goes on below.
const std::string kProgramming = "Programming";
const std::string kFailed = "Programming. Error during programming.";

const std::vector<RefusedRunCase> kRefusedRunCases = {
    {"PM over the restored unit",
     engine::CMD_PM,
     "",
     {},
     refused_run_image(),
     false,
     false,
     18,
     {"", "Checking range of S records.  Checked.", kProgramming, kRestoredUnit, kFailed}},
    {"PR over the restored unit",
     engine::CMD_PR,
     "F8000 F80FF",
     {"F8000", "F80FF"},
     refused_run_image(),
     false,
     false,
     18,
     {"", "Checking range of S records.  Checked.", kProgramming, kRestoredUnit, kFailed}},
    {"PM over a unit programmed since the erase",
     engine::CMD_PM,
     "",
     {},
     [] {
         std::vector<std::uint8_t> ignored(0x100);
         return image_records({{0xF8040, 0x40}}, 0xF8000, ignored);
     }(),
     true,
     false,
     18,
     {"", "Checking range of S records.  Checked.", kProgramming,
      "Error - $000F8040-$000F807F was programmed after the last erase and cannot be programmed again before "
      "an "
      "erase.",
      kFailed}},
    {"PM of overlapping records with other data",
     engine::CMD_PM,
     "",
     {},
     overlapping_records(),
     false,
     false,
     18,
     {"", "Checking range of S records.  Checked.", kProgramming,
      "Error - Overlapping records hold different data at address $000F8080.", kFailed}},
    {"PM of a record that does not read",
     engine::CMD_PM,
     "",
     {},
     unreadable_record(),
     false,
     true,
     18,
     {"", kProgramming, kChecksum, kFailed}},
    {"PR of a range that no record reaches",
     engine::CMD_PR,
     "F80C0 F80FF",
     {"F80C0", "F80FF"},
     [] {
         std::vector<std::uint8_t> ignored(0x40);
         return image_records({{0xF8000, 0x40}}, 0xF8000, ignored);
     }(),
     false,
     true,
     18,
     {"", kProgramming, "No data to program.", kFailed}},
    {"PB over the restored unit",
     engine::CMD_PB,
     "F8000 11",
     {"F8000", "11", "."},
     refused_run_image(),
     false,
     false,
     18,
     {"", kRestoredUnit}},
    {"PW over the restored unit",
     engine::CMD_PW,
     "F8000 1122",
     {"F8000", "1122", "."},
     refused_run_image(),
     false,
     false,
     18,
     {"", kRestoredUnit}},
    {"PS over the restored unit",
     engine::CMD_PS,
     "",
     {},
     refused_run_image(),
     false,
     false,
     18,
     {"Programming serial number ABCD at address $000F8000", kRestoredUnit}},
    {"VM of a record that does not read",
     engine::CMD_VM,
     "",
     {},
     unreadable_record(),
     false,
     true,
     2,
     {"", "Verifying Address $      ", kChecksum, "Error reading S record file."}},
    {"VR of a record that does not read",
     engine::CMD_VR,
     "F8000 F80FF",
     {"F8000", "F80FF"},
     unreadable_record(),
     false,
     true,
     2,
     {"", "Verifying Address $      ", kChecksum, "Error reading S record file."}},
};

INSTANTIATE_TEST_SUITE_P(Commands, RefusedRunLines,
                         ::testing::Combine(::testing::Values(kRefusedRunCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param) ? "chalbrook" : "halbrook");
                         });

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

// The flash spans the algorithm was asked to program (its program commands or program functions).
Spans programmed_spans(int pod) {
    Spans spans;
    for (const podsim::AlgorithmCall& c : podsim::algorithm_calls(pod))
        if (c.code == 10 || c.code == 11) spans.push_back({c.params[0], c.params[1]});
    return spans;
}

struct FlashEdgeCase {
    const char* name;
    const char* algorithm;
    const char* lines;                   // BLOCKING_MASK= and ADDR_RANGE= lines
    Spans pieces;                        // the image's data
    Spans flash;                         // the module's flash by the ADDR_RANGE= rows (linear addresses)
    std::uint32_t unit_first, unit_size; // the blocking unit the image has data in
};

void PrintTo(const FlashEdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class UnitsAtTheFlashEdge : public PodTest, public ::testing::WithParamInterface<FlashEdgeCase> {};

// A blocking unit that reaches past an ADDR_RANGE= row (its first or last address, or a gap between
// two rows) is filled out with the flash's own bytes only inside the rows: no address outside them
// is programmed, every address of the unit inside them once.
TEST_P(UnitsAtTheFlashEdge, NothingOutsideTheRowsIsProgrammed) {
    const FlashEdgeCase& c = GetParam();
    const std::string alg = algorithm_with("EDGE.12P", c.algorithm, c.lines);
    auto in_flash = [&c](std::uint32_t a) {
        return std::any_of(c.flash.begin(), c.flash.end(),
                           [a](const auto& f) { return a >= f.first && a - f.first < f.second; });
    };
    std::vector<std::uint8_t> expected(c.unit_size, 0xFF);
    const std::string image = write_file("edge.s19", image_records(c.pieces, c.unit_first, expected));
    open();
    choose_module(alg);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    select_object(image);
    podsim::clear_records(pod);
    engine::command_pm();
    EXPECT_TRUE(status_has("Programmed.")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, c.unit_first, c.unit_size), expected);
    std::uint32_t covered = 0;
    for (const auto& [at, length] : programmed_spans(pod)) {
        covered += length;
        for (std::uint32_t a = at; a - at < length; ++a)
            ASSERT_TRUE(in_flash(a)) << std::hex << "programmed outside the flash at 0x" << a;
    }
    std::uint32_t unit_flash = 0;
    for (std::uint32_t a = c.unit_first; a - c.unit_first < c.unit_size; ++a)
        unit_flash += in_flash(a);
    // Pieces of a unit larger than the buffer that hold only the flash's own bytes are not sent.
    EXPECT_LE(covered, unit_flash) << "no address of the unit twice";
    for (const auto& [at, length] : c.pieces)
        for (std::uint32_t a = at; a - at < length; ++a) {
            const Spans spans = programmed_spans(pod);
            ASSERT_TRUE(std::any_of(spans.begin(), spans.end(),
                                    [a](const auto& s) { return a >= s.first && a - s.first < s.second; }))
                << std::hex << "the image's byte at 0x" << a << " is programmed";
        }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitsAtTheFlashEdge,
    ::testing::Values(
        FlashEdgeCase{
            "gap_between_rows_after_the_data",
            "DEMO_MB.12P",
            "BLOCKING_MASK=00001FFF/\r\nADDR_RANGE=00000000/00000FFF/\r\nADDR_RANGE=00002000/0003FFFF/\r\n",
            {{0xC0F00, 0x10}},
            {{0xC0000, 0x1000}, {0xC2000, 0x3E000}},
            0xC0000,
            0x2000},
        FlashEdgeCase{
            "data_on_both_sides_of_a_gap",
            "DEMO_TF.12P",
            "BLOCKING_MASK=000003FF/\r\nADDR_RANGE=00000000/0000010F/\r\nADDR_RANGE=00000300/0003FFFF/\r\n",
            {{0xC00F0, 0x10}, {0xC0300, 0x10}},
            {{0xC0000, 0x110}, {0xC0300, 0x3FD00}},
            0xC0000,
            0x400},
        FlashEdgeCase{"row_begins_inside_a_unit",
                      "DEMO_MB.12P",
                      "BLOCKING_MASK=000001FF/\r\nADDR_RANGE=00000080/0003FFFF/\r\n",
                      {{0xC0100, 0x10}},
                      {{0xC0080, 0x3FF80}},
                      0xC0000,
                      0x200},
        FlashEdgeCase{"row_ends_inside_a_unit",
                      "DEMO_MB.12P",
                      "BLOCKING_MASK=000001FF/\r\nADDR_RANGE=00000000/0003FEFF/\r\n",
                      {{0xFFE00, 0x10}},
                      {{0xC0000, 0x3FF00}},
                      0xFFE00,
                      0x200}),
    [](const auto& info) { return std::string(info.param.name); });

struct PreserveRowsCase {
    const char* name;
    const char* lines; // BLOCKING_MASK= and PRESERVE_RANGE= lines, in file order
    Spans preserved;   // their object addresses, in file order
};

void PrintTo(const PreserveRowsCase& c, std::ostream* os) {
    *os << c.name;
}

class PreservedRowsInOneUnit : public CasesInEachProgram<PreserveRowsCase> {};

// EM restores preserved ranges that share a blocking unit (or overlap) in one program of that unit:
// every row is named as re-programmed, holds its data again, and no flash byte is programmed twice.
TEST_P(PreservedRowsInOneUnit, EachUnitIsProgrammedOnce) {
    const auto& c = the_case();
    constexpr std::uint32_t first = 0xF8000, size = 0x200;
    const std::string alg = algorithm_with("ROWS.12P", "DEMO_MB.12P", c.lines);
    std::vector<std::uint8_t> held(size, 0xFF);
    open();
    podsim::set_flash(pod, 0xC0000, {0x00, 0x11}); // something the erase clears
    hold_preserved(pod, c.preserved, first, held);
    ASSERT_NO_FATAL_FAILURE(choose(alg));
    EXPECT_EQ(erase_whole_module(), -1) << status_text();
    for (const auto& [at, length] : c.preserved) {
        const std::string row = "$" + shell::HexL(at) + "-$" + shell::HexL(at + length - 1);
        EXPECT_TRUE(status_has("Re-programming preserved data range " + row + " ...Done.")) << status_text();
        EXPECT_FALSE(status_has("Preserved data range " + row + " was not restored.")) << status_text();
    }
    EXPECT_FALSE(status_has("was not restored")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, first, size), held);
    EXPECT_EQ(podsim::flash_byte(pod, 0xC0000), 0xFF);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

const PreserveRowsCase kPreserveRowsCases[] = {
    {"two_rows_in_one_unit",
     "BLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038010/0003801F/\r\nPRESERVE_RANGE=00038030/00038037/\r\n",
     {{0xF8010, 0x10}, {0xF8030, 0x8}}},
    {"rows_in_falling_order",
     "BLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038030/00038037/\r\nPRESERVE_RANGE=00038010/0003801F/\r\n",
     {{0xF8030, 0x8}, {0xF8010, 0x10}}},
    {"overlapping_rows_without_a_unit",
     "PRESERVE_RANGE=00038010/0003801F/\r\nPRESERVE_RANGE=00038018/00038027/\r\n",
     {{0xF8010, 0x10}, {0xF8018, 0x10}}},
    {"three_rows_two_units",
     "BLOCKING_MASK=0000003F/\r\nPRESERVE_RANGE=00038100/00038107/\r\nPRESERVE_RANGE=00038010/0003801F/\r\n"
     "PRESERVE_RANGE=00038038/00038047/\r\n",
     {{0xF8100, 0x8}, {0xF8010, 0x10}, {0xF8038, 0x10}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreservedRowsInOneUnit,
                         ::testing::Combine(::testing::ValuesIn(kPreserveRowsCases), ::testing::Bool()),
                         case_in_program<PreserveRowsCase>);

struct QuestionCase {
    const char* name;
    const char* demo;
    std::string lines;   // BLOCKING_MASK=, PRESERVE_RANGE= and TEST_VALUE= lines
    std::uint32_t first; // the preserved range
    std::uint32_t size;
    const char* unit;    // the units EM writes back, as the refusal names them
    std::uint32_t asked; // the byte the TEST_VALUE= row asks about, as EM would write it back
    std::uint8_t data;
};

void PrintTo(const QuestionCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteBackQuestions : public CasesInEachProgram<QuestionCase> {};

// A TEST_VALUE= row that asks about a byte EM writes back after the erase (a preserved byte, or the
// erased flash that fills its unit) is asked before the erase, once. Its stop answer (chalbrook's) ends
// EM with nothing erased and the preserved data where it was; halbrook's user may go on, and the
// write-back asks nothing more.
TEST_P(WriteBackQuestions, AreAskedBeforeTheErase) {
    const auto& c = the_case();
    const std::string alg = algorithm_with("ASK.12P", c.demo, c.lines);
    std::vector<std::uint8_t> held(c.size);
    for (std::uint32_t i = 0; i < c.size; ++i)
        held[i] = std::uint8_t(0x40 + i); // below 0x80: a secured-looking byte at every address
    open();
    podsim::set_flash(pod, 0xC0000, {0x00}); // something the erase clears
    podsim::set_flash(pod, c.first, held);
    ASSERT_NO_FATAL_FAILURE(choose(alg));
    const std::string question =
        "(Address=0x" + shell::HexL(c.asked) + " Data=0x" + shell::HexB(c.data) + ") ";
    auto questions = [&] {
        return std::count_if(dialogs.shown.begin(), dialogs.shown.end(), [&](const auto& d) {
            return d.context.purpose == shell::DialogPurpose::test_value && d.text.rfind(question, 0) == 0;
        });
    };
    dialogs.message_answers = {shell::mrCancel}; // the rows' stop answer
    EXPECT_EQ(erase_whole_module(), cli() ? engine::exit_programming_error : -1) << status_text();
    EXPECT_EQ(questions(), 1) << status_text();
    EXPECT_TRUE(status_has(std::string("Error - ") + c.unit +
                           " holds preserved data, and the answer stops its write after the erase. Nothing "
                           "was erased."))
        << status_text();
    EXPECT_FALSE(status_has("Erasing.")) << status_text();
    EXPECT_EQ(podsim::flash_byte(pod, 0xC0000), 0x00);
    EXPECT_EQ(podsim::flash_block(pod, c.first, c.size), held);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    if (cli()) return;

    dialogs.shown.clear();
    dialogs.message_answers = {shell::mrOk};
    EXPECT_EQ(erase_whole_module(), -1) << status_text();
    EXPECT_EQ(questions(), 1) << status_text();
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    EXPECT_FALSE(status_has("was not restored")) << status_text();
    EXPECT_EQ(podsim::flash_byte(pod, 0xC0000), 0xFF);
    EXPECT_EQ(podsim::flash_block(pod, c.first, c.size), held);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

const std::string kSecuredRow =
    "TEST_VALUE=00/000FFF0F/00000080/00000000/02/004/002/Flash would be secured - program anyway?/\r\n";
const std::string kFillRow =
    "TEST_VALUE=00/000F3808/000000FF/000000FF/02/004/002/Erased byte - program anyway?/\r\n";
const std::string kTwoUnitsPreserved = "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF0F/\r\n";
const std::string kHalfAUnitPreserved = "BLOCKING_MASK=0000000F/\r\nPRESERVE_RANGE=00033800/00033807/\r\n";
const QuestionCase kQuestionCases[] = {
    {"mailbox_preserved_byte", "DEMO_MB.12P", kTwoUnitsPreserved + kSecuredRow, 0xFFF00, 0x10,
     "$000FFF00-$000FFF0F", 0xFFF0F, 0x4F},
    {"mailbox_fill_byte", "DEMO_MB.12P", kHalfAUnitPreserved + kFillRow, 0xF3800, 0x8, "$000F3800-$000F380F",
     0xF3808, 0xFF},
    {"table_preserved_byte", "DEMO_TF.12P", kTwoUnitsPreserved + kSecuredRow, 0xFFF00, 0x10,
     "$000FFF00-$000FFF0F", 0xFFF0F, 0x4F},
    {"table_fill_byte", "DEMO_TF.12P", kHalfAUnitPreserved + kFillRow, 0xF3800, 0x8, "$000F3800-$000F380F",
     0xF3808, 0xFF},
};

// Only what EM writes back is asked about: a unit larger than the algorithm's buffer goes out in pieces,
// and a piece that holds only the erased flash is not sent, so a TEST_VALUE= row on one of its bytes asks
// nothing and EM erases and writes the preserved data back.
class QuestionsOnlyAboutWhatIsSent : public PodTestInEachProgram {};

TEST_P(QuestionsOnlyAboutWhatIsSent, NoQuestionAboutFlashTheWriteBackDoesNotSend) {
    open();
    for (const char* demo : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        SCOPED_TRACE(demo);
        const std::string alg = algorithm_with(
            std::string("BIG_") + demo, demo,
            "BLOCKING_MASK=00007FFF/\r\nPRESERVE_RANGE=00038000/00038007/\r\n"
            "TEST_VALUE=00/000FC000/000000FF/000000FF/02/004/002/Erased byte - program anyway?/\r\n");
        const std::vector<std::uint8_t> held = {1, 2, 3, 4, 5, 6, 7, 8};
        podsim::set_flash(pod, 0xC0000, {0x00});
        podsim::set_flash(pod, 0xF8000, held);
        if (GetParam()) {
            set_script("CM " + alg);
            engine::PICK_SETUP_FILE();
        } else {
            choose_module(alg);
        }
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        dialogs.shown.clear();
        dialogs.message_answers = {shell::mrCancel}; // the stop answer, were it asked
        EXPECT_EQ(halt_of([] {
                      engine::erase_module(eng.algorithm_descriptor[engine::desc_erase_module],
                                           eng.algorithm_descriptor[engine::desc_module_start],
                                           eng.algorithm_descriptor[engine::desc_module_size]);
                  }),
                  -1)
            << status_text();
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().text;
        EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
        EXPECT_EQ(podsim::flash_byte(pod, 0xC0000), 0xFF);
        EXPECT_EQ(podsim::flash_block(pod, 0xF8000, held.size()), held);
        EXPECT_EQ(podsim::flash_byte(pod, 0xFC000), 0xFF);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, QuestionsOnlyAboutWhatIsSent, ::testing::Bool(), program_of);

INSTANTIATE_TEST_SUITE_P(Cases, WriteBackQuestions,
                         ::testing::Combine(::testing::ValuesIn(kQuestionCases), ::testing::Bool()),
                         case_in_program<QuestionCase>);

struct UnsortedCase {
    const char* name;
    const char* lines;   // further algorithm lines (NOSORT is always there)
    Spans records;       // the records, in file order, with the image's bytes
    Spans altered;       // records after them with other bytes than the image's
    const char* refused; // the address named in the refusal; nullptr: programmed
};

void PrintTo(const UnsortedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsortedRecords : public CasesInEachProgram<UnsortedCase> {};

// Without sorting, records are placed in file order; one that comes back into a blocking unit (or onto
// an address) that an earlier block of the run already holds is merged with it, the file's bytes over
// the pad bytes, so that every unit is programmed once. Only different data for one address is refused,
// before anything is written, with the address named.
TEST_P(UnsortedRecords, AUnitIsProgrammedOnce) {
    const auto& c = the_case();
    constexpr std::uint32_t first = 0xF8000, size = 0x200;
    const std::string alg =
        algorithm_with("UNSORTED.12P", "DEMO_MB.12P", std::string("NOSORT\r\n") + c.lines);
    std::vector<std::uint8_t> expected(size, 0xFF);
    std::string records;
    for (const auto& piece : c.records)
        records += image_records({piece}, first, expected);
    for (const auto& [at, length] : c.altered) {
        std::vector<std::uint8_t> d(length);
        for (std::uint32_t i = 0; i < length; ++i)
            d[i] = image_byte(at + i) ^ 0x5A;
        records += engine::format_upload_record(at, d.data(), std::uint8_t(length)) + "\r\n";
    }
    const std::string image = write_file("unsorted.s19", records);
    open();
    ASSERT_NO_FATAL_FAILURE(choose(alg, image));
    ASSERT_FALSE(eng.sort_enabled);
    podsim::clear_records(pod);
    const int code = halt_of([] { engine::command_pm(); });
    if (c.refused) {
        EXPECT_EQ(code, cli() ? engine::exit_programming_error : -1);
        EXPECT_TRUE(status_has(std::string("Error - Overlapping records hold different data at address $") +
                               c.refused + "."))
            << status_text();
        EXPECT_TRUE(status_has("Error during programming.")) << status_text();
        EXPECT_FALSE(status_has("Programmed.")) << status_text();
        EXPECT_TRUE(programmed_spans(pod).empty());
        expected.assign(size, 0xFF);
    } else {
        EXPECT_EQ(code, -1) << status_text();
        EXPECT_TRUE(status_has("Programmed.")) << status_text();
    }
    EXPECT_EQ(podsim::flash_block(pod, first, size), expected);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

const UnsortedCase kUnsortedCases[] = {
    {"back_into_a_closed_unit",
     "BLOCKING_MASK=0000003F/\r\n",
     {{0xF8000, 0x10}, {0xF8100, 0x10}, {0xF8010, 0x10}},
     {},
     nullptr},
    {"back_inside_the_open_unit",
     "BLOCKING_MASK=0000003F/\r\n",
     {{0xF8020, 0x10}, {0xF8000, 0x10}},
     {},
     nullptr},
    {"same_address_twice", "", {{0xF8000, 0x10}, {0xF8100, 0x10}, {0xF8008, 0x10}}, {}, nullptr},
    {"back_to_units_of_their_own",
     "BLOCKING_MASK=0000003F/\r\n",
     {{0xF8100, 0x10}, {0xF8000, 0x10}, {0xF8040, 0x10}},
     {},
     nullptr},
    // A linker's section order: vectors, constants from an odd address, then the code up to them.
    {"sections_in_linker_order",
     "BLOCKING_MASK=00000001/\r\n",
     {{0xF8180, 0x20}, {0xF8123, 0x1D}, {0xF8000, 0x123}},
     {},
     nullptr},
    {"different_data_for_one_address",
     "BLOCKING_MASK=0000003F/\r\n",
     {{0xF8000, 0x10}, {0xF8100, 0x10}},
     {{0xF8008, 0x1}},
     "000F8008"},
    {"different_data_without_units", "", {{0xF8000, 0x10}}, {{0xF800F, 0x2}}, "000F800F"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnsortedRecords,
                         ::testing::Combine(::testing::ValuesIn(kUnsortedCases), ::testing::Bool()),
                         case_in_program<UnsortedCase>);

} // namespace
} // namespace progtest
