// Feature data (PF, DF), special locations and PT, RT and SA on the simulated pod.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/prog_feature.h"
#include "shell/pick_list.h"
#include "shell/text_vars.h"

namespace progtest {
namespace {

using engine::algfile;
using engine::eng;

// The demo algorithm's text with extra keyword lines (and NO_BASE_ADDRESS replaced when `base_line` is
// given), its CRC made right again.
std::string variant(const std::string& demo, const std::string& extra, const std::string& base_line) {
    // patch_alg_file hands the whole text to this lambda to edit in place; both edits happen
    // inside it, before the CRC is recomputed.
    return testsupport::patch_alg_file(read_all(demo), [&](std::string& text) {
        // An empty base_line keeps the demo's NO_BASE_ADDRESS= line. A given one replaces that
        // line and gets its own "\r\n" terminator.
        if (!base_line.empty())
            testsupport::replace_keyword_line(text, "NO_BASE_ADDRESS=", base_line + "\r\n");
        // The extra text goes in as given, so each extra line must already end in "\r\n", as the
        // callers' strings do.
        testsupport::insert_before_keyword(text, "USER=", extra);
    });
}

// The pick window confirms the row of a name (no row: cancelled).
void pick_name(const std::string& wanted) {
    // The runner captures `wanted` by value, so it stays valid after pick_name returns, when a
    // later command opens the pick window.
    shell::set_pick_window_runner([wanted](shell::PickListModel& m) {
        // Text variables are numbered from 1, but the model's selected row counts from 0: the
        // third variable is selected as 2.
        for (int r = 1; r <= shell::text_variable_count(); ++r) {
            std::string name;
            shell::text_variable_name(r, name);
            if (name == wanted) {
                m.selected = r - 1;
                return true;
            }
        }
        // Returning false reports the window as cancelled. A name that matches no variable, such
        // as "" below, ends here.
        return false;
    });
}

// One line is shown for each 16 bytes, starting with an 8-digit hex offset. In the ASCII column,
// bytes below 0x20 and above 0x7F become '.', while 0x7F is kept as it is.
TEST(FeatureDump, LinesAsATable) {
    std::string value = "Halbrook feature";
    // The length argument keeps the embedded NUL; a plain literal would stop at \x00.
    value += std::string("\x00\x7F\x80\x1F", 4);
    const std::vector<std::string> want = {
        "Feature Data Display : F1",
        "     OFFSET    DATA                                              ASCII",
        "     00000000  48 61 6C 62 72 6F 6F 6B 20 66 65 61 74 75 72 65   Halbrook feature",
        "     00000010  00 7F 80 1F                                       .\x7F..",
    };
    // Twenty bytes make a full first line and a second line at offset 00000010 holding 4 bytes.
    // The hex column is padded with spaces so the ASCII column stays aligned.
    EXPECT_EQ(engine::feature_dump_lines("F1", value), want);
    // Exactly 16 bytes: one full line, nothing after it.
    EXPECT_EQ(engine::feature_dump_lines("F", std::string(16, 'A')).size(), 3u);
}

// The parameter picks the algorithm: true gives DEMO_MB.12P (the "mailbox" case), false gives
// DEMO_TF.12P (the "table" case).
class FeatureTest : public PodTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string demo() { return data_file(GetParam() ? "DEMO_MB.12P" : "DEMO_TF.12P"); }
    // Text variables are reset first, so the pick list starts from the initial set. Without edits
    // the demo file is chosen directly; otherwise a patched copy is written as F.12P.
    void load(const std::string& extra = "", const std::string& base_line = "") {
        shell::init_text_variables();
        open();
        choose_module(extra.empty() && base_line.empty()
                          ? demo()
                          : write_file("F.12P", variant(demo(), extra, base_line)));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    }
    std::vector<std::uint8_t> flash(std::uint32_t a, std::size_t n) { return podsim::flash_block(pod, a, n); }
};

TEST_P(FeatureTest, DisplayShowsDatestr) {
    load();
    shell::set_text_variable_clock([]() -> std::time_t { return 1709640000; }); // 2024-03-05 12:00 UTC
    pick_name("DATESTR");
    engine::command_handler(engine::CMD_DF)();
    EXPECT_TRUE(status_has("Feature Data Display : DATESTR")) << status_text();
    // Eleven bytes, ten characters and a terminating 00, leave 5 empty three-character slots,
    // hence 15 spaces before the two-space gap.
    EXPECT_TRUE(status_has("     00000000  32 30 32 34 2D 30 33 2D 30 35 00 " + std::string(15, ' ') +
                           "  2024-03-05."))
        << status_text();
    // The fixed clock is cleared before the rest of the case.
    shell::set_text_variable_clock(nullptr);
    // No row chosen, and a name without a value.
    pick_name("");
    engine::command_handler(engine::CMD_DF)();
    EXPECT_TRUE(status_has("Error - Feature Name not specified.")) << status_text();
}

TEST_P(FeatureTest, ProgramFeatureOverAPreservedRange) {
    // The messages below place object address $8004 at $000C8004. Seven bytes written from $C8000
    // end at $C8006, so they overlap the preserved range and the overwrite warning is expected.
    load("PRESERVE_RANGE=00008004/00008007/\r\n");
    shell::set_text_variable("SERIALNO", "HB-0042");
    pick_name("SERIALNO");
    dialogs.input_answers = {"C8000"};
    engine::command_handler(engine::CMD_PF)();
    EXPECT_TRUE(status_has("Overwriting preserved range $000C8004-$000C8007.")) << status_text();
    EXPECT_TRUE(status_has("Programming Feature SERIALNO at $000C8000")) << status_text();
    EXPECT_TRUE(status_has(" ... Verified.")) << status_text();
    const std::string held(reinterpret_cast<const char*>(flash(0xC8000, 7).data()), 7);
    EXPECT_EQ(held, "HB-0042");
    // Only the 7 bytes of the value are written, so the next byte stays erased.
    EXPECT_EQ(flash(0xC8007, 1)[0], 0xFF);
    // The override is expected to be off again once PF has finished.
    EXPECT_FALSE(engine::progbuf.preserve_override);

    // A feature that would run past the module programs nothing.
    shell::init_status();
    // The call count taken before and compared after shows that the rejected PF never reached the
    // algorithm.
    const std::size_t calls = podsim::algorithm_calls(pod).size();
    // $FFFFC plus the 7 bytes of HB-0042 reaches $100002, which this case expects to fall outside
    // the module.
    dialogs.input_answers = {"FFFFC"};
    engine::command_handler(engine::CMD_PF)();
    EXPECT_TRUE(status_has("Start address does not point into module.")) << status_text();
    EXPECT_FALSE(status_has("Programming Feature")) << status_text();
    EXPECT_EQ(podsim::algorithm_calls(pod).size(), calls);
    EXPECT_EQ(flash(0xFFFFC, 4), std::vector<std::uint8_t>(4, 0xFF));
}

TEST_P(FeatureTest, SpecialLocations) {
    // The object addresses start at 0 here, the module at $0C0000: the byte is read back where it was
    // programmed.
    load("PRESERVE_RANGE=00008010/00008010/\r\n", "NO_BASE_ADDRESS=00000000/");
    // With a base of 0, an object address maps to the pod address 0xC0000 + address, as the check
    // at the loop's end uses.
    ASSERT_EQ(eng.base_address, 0u);
    // The seeds set up the cases: $8001 already holds the value to program, $8002 holds a
    // different byte, and $8010 is preserved and not blank.
    podsim::set_flash(pod, 0xC8001, {0x5A});
    podsim::set_flash(pod, 0xC8002, {0x12});
    podsim::set_flash(pod, 0xC8010, {0x34});
    engine::load_program_function();
    struct Case {
        std::uint32_t address;
        bool result;
        std::string line;
        std::uint8_t after;
    };
    // A blank location is written. The same value already present counts as success without a
    // write. A different value is refused. A preserved non-blank location is skipped but still
    // returns true.
    const std::vector<Case> cases = {
        {0x8000, true, "Programming Trim value $5A to location $8000 Success.", 0x5A},
        {0x8001, true, "Trim Location ($8001) has been programmed ($5A).", 0x5A},
        {0x8002, false, "Unable to program Trim Location $8002 as it is not blank($12).", 0x12},
        {0x8010, true, "Skipping Preserved Trim Location $8010 as it is not blank($34).", 0x34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        shell::init_status();
        EXPECT_EQ(engine::program_special_location(c.address, 0x5A, "Trim"), c.result);
        EXPECT_TRUE(status_has(c.line)) << status_text();
        EXPECT_EQ(flash(0xC0000 + c.address, 1)[0], c.after);
    }
    // The algorithm cannot program the byte: the read-back says so.
    podsim::AlgorithmBehaviour fail;
    fail.fail_codes = {10, 11};
    podsim::set_algorithm_behaviour(pod, fail);
    shell::init_status();
    // With those codes failing, the location stays $FF, and the read-back compare returns false.
    EXPECT_FALSE(engine::program_special_location(0x8020, 0x5A, "Trim"));
    EXPECT_TRUE(status_has(" Failure. Trim value in device($FF) does not match calculated value $5A."))
        << status_text();
}

TEST_P(FeatureTest, TrimIsOfferedOnlyWhenDeclaredAndProgrammed) {
    load();
    // With no trim declared, PT is neither offered nor enabled.
    EXPECT_FALSE(engine::command_slot(engine::CMD_PT).offered);
    EXPECT_FALSE(engine::command_enabled(engine::CMD_PT));
    engine::TrimDeclaration trim;
    trim.declared = true;
    trim.value_set = true;
    // Kind 2 splits the 16-bit value: the high byte $12 goes at first_address and the low byte $34
    // at the next address. Messages show object addresses, here $8010 and $8011.
    trim.kind = 2;
    trim.first_address = 0xC8010;
    trim.value = 0x1234;
    engine::set_trim_declaration(trim);
    EXPECT_TRUE(engine::command_slot(engine::CMD_PT).offered);
    ASSERT_TRUE(engine::command_enabled(engine::CMD_PT));
    engine::command_handler(engine::CMD_PT)();
    EXPECT_TRUE(status_has("Programming Trim High value $12 to location $8010 Success.")) << status_text();
    EXPECT_TRUE(status_has("Programming Trim Low value $34 to location $8011 Success.")) << status_text();
    EXPECT_EQ(flash(0xC8010, 2), (std::vector<std::uint8_t>{0x12, 0x34}));

    // Kind 99: trim, FTrim with the ADC's high bits, and the ADC's low byte below it.
    trim.kind = 99;
    trim.first_address = 0xC8020;
    trim.second_address = 0xC8031;
    trim.value = 0x0FF;
    trim.ftrim = 0x05;
    trim.adc_value = 0x0312;
    engine::set_trim_declaration(trim);
    engine::command_handler(engine::CMD_PT)();
    EXPECT_EQ(flash(0xC8020, 1)[0], 0x7F);
    // From adc_value 0x312, the low byte $12 goes at $8030. The bits above it, 3, placed in the
    // top two bits give $C0, which with ftrim $05 gives $C5 at $8031.
    EXPECT_EQ(flash(0xC8030, 2), (std::vector<std::uint8_t>{0x12, 0xC5}));
    EXPECT_TRUE(status_has("Programming FTrim/ADC26H value $C5 to location $8031 Success.")) << status_text();
    EXPECT_TRUE(status_has("Programming ADC26L value $12 to location $8030 Success.")) << status_text();
}

TEST_P(FeatureTest, RunApplicationReconnectsRunsAndReloads) {
    load();
    // Clearing the records leaves only this RT's commands for the scan below.
    podsim::clear_records(pod);
    engine::command_handler(engine::CMD_RT)();
    EXPECT_TRUE(status_has("Running programmed application ... done.")) << status_text();
    EXPECT_TRUE(status_has("Reloading programming algorithm ... done.")) << status_text();
    EXPECT_TRUE(eng.algorithm_loaded);
    // The pod was told to start the target (the BDM GO, 0x08) before the algorithm came back.
    bool go = false;
    for (const auto& c : podsim::commands(pod))
        go = go || (!c.payload.empty() && c.payload.back() == 0x08 && c.payload.size() <= 3);
    EXPECT_TRUE(go);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FeatureTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "mailbox" : "table"); });

// RT reloads the algorithm with the output off. When the reload fails (the file is gone since CM) its
// message is shown all the same and the reload is not "done."; chalbrook ends with the reload's code.
class RunApplicationReload : public PodTestInEachProgram {};

TEST_P(RunApplicationReload, AFailedReloadSaysWhy) {
    open();
    // A copy under a new name is loaded, so deleting it leaves the shared demo file in place.
    const std::string alg = write_file("GONE.12P", read_all(data_file("DEMO_TF.12P")));
    set_script("CM " + alg);
    choose_module(alg);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    // The algorithm stays loaded, but RT's reload will find no file.
    std::filesystem::remove(alg);
    // For the parameter true, RT is expected to halt with exit_algorithm_missing; otherwise -1,
    // meaning no halt.
    EXPECT_EQ(halt_of([] { engine::command_handler(engine::CMD_RT)(); }),
              GetParam() ? engine::exit_algorithm_missing : -1)
        << status_text();
    EXPECT_TRUE(status_has("Running programmed application ... done.")) << status_text();
    EXPECT_TRUE(status_has(".12P file does not exist.")) << status_text();
    EXPECT_FALSE(status_has("Reloading programming algorithm ... done.")) << status_text();
    EXPECT_FALSE(eng.algorithm_loaded);
    // Output suppression is expected to be undone even though the reload failed.
    EXPECT_FALSE(shell::output_suppressed());
}

INSTANTIATE_TEST_SUITE_P(Programs, RunApplicationReload, ::testing::Bool(), program_of);

// trim_value_error returns null for a usable value, else the message. A value that is not set is
// reported first, and kind 4 is reported as unsupported whatever its value.
TEST(TrimValues, TableOfKinds) {
    struct Case {
        int kind;
        std::uint16_t value;
        bool set;
        const char* error;
    };
    const char* invalid = " Error : Trim value is not valid.";
    const std::vector<Case> cases = {
        {1, 0x10, false, " Error : Trim value not set."},
        {1, 0, true, invalid},
        {1, 1, true, nullptr},
        {1, 254, true, nullptr},
        {1, 255, true, invalid},
        {2, 0, true, invalid},
        {2, 65534, true, nullptr},
        {2, 65535, true, invalid},
        {4, 100, true, "Error - 32 bit trim not supported."},
        {9, 0, true, invalid},
        {9, 0x1FE, true, nullptr},
        {9, 0x1FF, true, invalid},
        {9, 0x3FE, true, nullptr},
        {99, 0x200, true, nullptr},
        {99, 0x2FF, true, nullptr},
        {99, 0x3FF, true, invalid},
        {5, 10, true, invalid},
    };
    for (const Case& c : cases) {
        engine::TrimDeclaration t;
        t.declared = true;
        t.kind = c.kind;
        t.value = c.value;
        t.value_set = c.set;
        const char* got = engine::trim_value_error(t);
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " value " + std::to_string(c.value));
        // Null is mapped to "ok" so strings are compared instead of pointers, and no std::string
        // is built from a null.
        EXPECT_EQ(got ? std::string(got) : std::string("ok"),
                  c.error ? std::string(c.error) : std::string("ok"));
    }
}

} // namespace
} // namespace progtest
