// The option loop of both programs: every option with good and bad values.
#include "engine_fixture.h"
#include "tests/support/script_blanks.h"

#include <cerrno>

namespace enginetest {
namespace {

using engine::CommandLineSettings;
using engine::parse_command_line;
using shell::ProgramKind;

// Row label; the generator at the end of the INSTANTIATE_TEST_SUITE_P below turns it into the
// test's name, so each row needs its own name made only of letters, digits and underscores.
struct ErrorCase {
    const char* name;
    // Which program's option loop the row runs first; only halbrook rows are run again as
    // CHalbrook in the test body.
    ProgramKind kind;
    // Arguments as the program receives them after its own name; a value-taking option reads the
    // next element, so the order within the vector matters.
    std::vector<std::string> args;
    std::string message; // status line
    // Whether the error is meant to be shown in a message box as well as on the status line; every
    // CHalbrook error is expected without one.
    bool box;
    // Halt code the program ends with; in the rows 42 marks a known option with a missing or bad
    // value, 43 an argument not recognised (and the /LOGFILE name error), 54 a USB port without a
    // number.
    int code;
};

// Short aliases so the table rows below fit on a line; H is the program without a script, C the
// one that can take a script file.
const auto H = ProgramKind::halbrook;
const auto C = ProgramKind::chalbrook;

// Joins the engine fixture with the value-parameterised interface so each ErrorCase row runs as
// its own test with the fixture's setup.
class OptionErrors : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

// Runs the row's arguments through the option loop, checks the returned error field by field, then
// replays halbrook rows as CHalbrook to show both programs refuse the same input with the same
// code.
TEST_P(OptionErrors, EndWithTheirMessageAndCode) {
    const ErrorCase& c = GetParam();
    CommandLineSettings s;
    // The file-kind callback answers none for every name, so no argument can be read as an
    // existing script file and CHalbrook has only the option reading left.
    auto e =
        parse_command_line(c.kind, c.args, s, [](const std::string&) { return platform::FileKind::none; });
    // ASSERT rather than EXPECT: the later lines dereference e, which is only valid when
    // parse_command_line returned an error.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(e->show_box, c.box);
    EXPECT_EQ(e->halt_code, c.code);
    // The replay is skipped for CHalbrook rows and for "!" and "HIDEAPP", because CHalbrook
    // accepts those two as options (see the c_keep_open row), so there is no error to compare.
    if (c.kind != H || c.args[0] == "!" || c.args[0] == "HIDEAPP") return;
    // CHalbrook ends the same way, without a box; its "not recognised" line has a blank before "(".
    CommandLineSettings cs;
    // A fresh settings object, so nothing the halbrook run left in s can hide a difference in what
    // CHalbrook sets.
    auto ce = parse_command_line(C, c.args, cs, [](const std::string&) { return platform::FileKind::none; });
    ASSERT_TRUE(ce.has_value());
    // The expected CHalbrook message starts from the halbrook one and is adjusted only where the
    // two differ.
    std::string want = c.message;
    // "parameter" is 9 characters, so p + 9 is the position of "("; for "...parameter(BOGUS)."
    // this gives "...parameter (BOGUS).". Rows whose halbrook text already has the blank
    // ("parameter (X).") do not contain "parameter(" and are left unchanged.
    if (const auto p = want.find("parameter("); p != std::string::npos) want.insert(p + 9, " ");
    EXPECT_EQ(ce->message, want);
    // Every CHalbrook error is expected without a box, even where the halbrook row had one.
    EXPECT_FALSE(ce->show_box);
    // The halt code is the same in both programs; only the wording and the box differ.
    EXPECT_EQ(ce->halt_code, c.code);
}

// Rows show the loop's first failure ends it (stops_at_first_error never reaches BOGUS),
// single-character arguments get the blank before "(" while longer ones do not, 9 and USB0 are
// refused as ports, 70000 is refused for IO_DELAY_CNT though numeric, and BDM_SPEED reports with
// the PCI_DELAY line.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    ::testing::Values(
        ErrorCase{"single_char", H, {"X"}, "Error - Invalid command line parameter (X).", true, 43},
        ErrorCase{"port_9", H, {"9"}, "Error - Invalid command line parameter (9).", true, 43},
        ErrorCase{"bang_in_halbrook", H, {"!"}, "Error - Invalid command line parameter (!).", true, 43},
        ErrorCase{"unknown", H, {"BOGUS"}, "Error - Invalid command line parameter(BOGUS).", true, 43},
        ErrorCase{"lpt9", H, {"LPT9"}, "Error - Invalid command line parameter(LPT9).", true, 43},
        ErrorCase{"logfile_missing", H, {"/LOGFILE"}, "Error in logfile name on command line.()", true, 43},
        ErrorCase{"lptaddr_missing", H, {"LPTADDR"}, "Error in lptport address on command line.()", true, 42},
        ErrorCase{
            "lptaddr_bad", H, {"LPTADDR", "xyz"}, "Error in lptport address on command line.(xyz)", true, 42},
        ErrorCase{
            "usb_not_number", H, {"USBX"}, "Error in Port/Interface settings on commandline.", true, 54},
        ErrorCase{"usb0", H, {"USB0"}, "Error - Invalid command line parameter(USB0).", true, 43},
        ErrorCase{"activate_71",
                  H,
                  {"ACTIVATECOMMAND=71"},
                  "Error - Invalid command line parameter(ACTIVATECOMMAND=71).",
                  true,
                  43},
        ErrorCase{"activate_0",
                  H,
                  {"ACTIVATECOMMAND=0"},
                  "Error - Invalid command line parameter(ACTIVATECOMMAND=0).",
                  true,
                  43},
        ErrorCase{"freq_last", H, {"FREQ"}, "Error in frequency on command line.", true, 42},
        ErrorCase{"freq_bad", H, {"FREQ", "fast"}, "Error in frequency on command line.", true, 42},
        ErrorCase{
            "pci_delay_bad", H, {"PCI_DELAY", "z"}, "Error in pci_delay number on command line.", true, 42},
        ErrorCase{
            "bdm_speed_missing", H, {"BDM_SPEED"}, "Error in pci_delay number on command line.", true, 42},
        ErrorCase{"io_delay_bad",
                  H,
                  {"IO_DELAY_CNT", "70000"},
                  "Error in io_delay_cnt number on command line.",
                  true,
                  42},
        ErrorCase{"reset_delay_bad",
                  H,
                  {"RESET_DELAY", "q"},
                  "Error in reset_delay number on command line.",
                  true,
                  42},
        ErrorCase{"hs_error_one_value",
                  H,
                  {"HS_ERROR", "5"},
                  "Error in hs_error number on command line.",
                  false,
                  42},
        ErrorCase{"hs_error_bad",
                  H,
                  {"HS_ERROR", "5", "x"},
                  "Error in hs_error number on command line.",
                  false,
                  42},
        ErrorCase{"hideapp_in_halbrook",
                  H,
                  {"HIDEAPP"},
                  "Error - Invalid command line parameter(HIDEAPP).",
                  true,
                  43},
        ErrorCase{"stops_at_first_error",
                  H,
                  {"FREQ", "x", "BOGUS"},
                  "Error in frequency on command line.",
                  true,
                  42},
        ErrorCase{"c_unknown",
                  C,
                  {"nofile.cfg"},
                  "Error - Invalid command line parameter (nofile.cfg).",
                  false,
                  43},
        ErrorCase{"c_single", C, {"Z"}, "Error - Invalid command line parameter (Z).", false, 43},
        ErrorCase{"c_freq", C, {"FREQ"}, "Error in frequency on command line.", false, 42},
        ErrorCase{"c_usb", C, {"USBQ"}, "Error in Port/Interface settings on commandline.", false, 54}),
    [](const auto& info) { return std::string(info.param.name); });

// USBX gives one line on the status bar and another in the box: the box text speaks of the script
// file, not the command line.
TEST_F(EngineTest, UsbErrorBoxSaysScriptFile) {
    CommandLineSettings s;
    // No file-kind callback is passed here, so the call relies on the default argument of
    // parse_command_line.
    auto e = parse_command_line(ProgramKind::halbrook, {"USBX"}, s);
    // Plain ASSERT_TRUE on the optional-like result; a false result would make the dereference on
    // the next line invalid.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->box_text, "Error in Port setting in scriptfile.");
}

// Good values: each row checks the settings the arguments leave.
struct GoodCase {
    // Row label used as the test name's suffix by the generator at the end of the instantiation.
    const char* name;
    ProgramKind kind;
    // Arguments run through the option loop; options later in the vector can override what earlier
    // ones set (see later_overrides).
    std::vector<std::string> args;
    // Captureless lambdas in the rows convert to this plain function pointer; it states the
    // settings the arguments must leave and uses EXPECT so several fields can fail at once.
    void (*check)(const CommandLineSettings&);
};
// Fixture plus value parameter, so each GoodCase row is a separate test sharing the EngineTest
// setup.
class OptionValues : public EngineTest, public ::testing::WithParamInterface<GoodCase> {};

// Parses the row's arguments, expects no error and applies the row's check; halbrook rows are then
// parsed again as CHalbrook and must leave the same settings.
TEST_P(OptionValues, SetTheirSettings) {
    const GoodCase& c = GetParam();
    CommandLineSettings s;
    // Only the name "script.cfg" reads as a regular file, which is what lets the c_script row have
    // CHalbrook take it as its script; every other name reads as absent.
    auto e = parse_command_line(c.kind, c.args, s, [](const std::string& f) {
        return f == "script.cfg" ? platform::FileKind::regular : platform::FileKind::none;
    });
    // The streamed message only matters when the assertion fails, that is when e holds an error,
    // so the dereference is reached only in that case.
    ASSERT_FALSE(e.has_value()) << e->message;
    c.check(s);
    // CHalbrook rows are not replayed as halbrook, since options such as "?", "!" and "HIDEAPP"
    // are refused there.
    if (c.kind != H) return;
    // Every option of Halbrook means the same to CHalbrook.
    CommandLineSettings cs;
    // The replay uses a callback with no files at all, so a halbrook option that CHalbrook could
    // also read as a file name is always taken as the option here.
    auto ce = parse_command_line(C, c.args, cs, [](const std::string&) { return platform::FileKind::none; });
    ASSERT_FALSE(ce.has_value()) << ce->message;
    c.check(cs);
}

// Defaults come first (no arguments); the other rows each change one or two settings and show
// three hex forms: "$7A1200" (8000000), "0x10" (16) and "20h" (0x20), while LPTADDR reads a bare
// "378" as 0x378 and RESET_DELAY reads "500" as 500.
INSTANTIATE_TEST_SUITE_P(Table, OptionValues,
                         ::testing::
                             Values(GoodCase{"none",
                                             H,
                                             {},
                                             [](const CommandLineSettings& s) {
                                                 // With no arguments, scanning and sorting are on and
                                                 // no port is opened.
                                                 EXPECT_TRUE(s.scan);
                                                 EXPECT_TRUE(s.sort);
                                                 EXPECT_FALSE(s.open_port);
                                                 // Default interface class 4 and subtype 3; the
                                                 // INTERFACE test below treats subtype 3 as the value
                                                 // left when a kind gives none.
                                                 EXPECT_EQ(s.interface_class, 4);
                                                 EXPECT_EQ(s.interface_subtype, 3);
                                             }},
                                    GoodCase{"digit",
                                             H,
                                             {"3"},
                                             [](const CommandLineSettings& s) {
                                                 // A bare digit opens that parallel port number: "3"
                                                 // sets open_port to 3 and the parallel flag, as
                                                 // "lpt3" does.
                                                 EXPECT_EQ(s.open_port, 3);
                                                 EXPECT_TRUE(s.parallel_interface);
                                             }},
                                    GoodCase{"v",
                                             H,
                                             {"v"},
                                             [](const CommandLineSettings& s) {
                                                 // "v" is matched whatever its case; CHalbrook names
                                                 // it "V" in its refusals.
                                                 EXPECT_TRUE(s.range_check_skip);
                                             }},
                                    GoodCase{
                                        "debugtimeouts",
                                        H,
                                        {"/debugtimeouts"},
                                        [](const CommandLineSettings& s) { EXPECT_TRUE(s.debug_timeouts); }},
                                    GoodCase{"nosort",
                                             H,
                                             {"NOSORT"},
                                             [](const CommandLineSettings& s) { EXPECT_FALSE(s.sort); }},
                                    GoodCase{"prjfile",
                                             H,
                                             {"%PRJFILE.S19%"},
                                             [](const CommandLineSettings& s) { EXPECT_TRUE(s.sort); }},
                                    GoodCase{"noscan",
                                             H,
                                             {"noscan"},
                                             [](const CommandLineSettings& s) { EXPECT_FALSE(s.scan); }},
                                    GoodCase{"logfile",
                                             H,
                                             {"/LOGFILE", "cap.log"},
                                             [](const CommandLineSettings& s) {
                                                 // The word after /LOGFILE is the file name, kept as
                                                 // written here.
                                                 EXPECT_EQ(s.log_file, "cap.log");
                                             }},
                                    GoodCase{"verbose",
                                             H,
                                             {"/VERBOSE"},
                                             [](const CommandLineSettings& s) { EXPECT_TRUE(s.verbose); }},
                                    GoodCase{"lpt3",
                                             H,
                                             {"LPT3"},
                                             [](const CommandLineSettings& s) { EXPECT_EQ(s.open_port, 3); }},
                                    GoodCase{"lpt3_lower",
                                             H,
                                             {"lpt3"},
                                             [](const CommandLineSettings& s) {
                                                 // LPT is matched case-insensitively: "lpt3" leaves
                                                 // the same port and parallel flag as "LPT3".
                                                 EXPECT_EQ(s.open_port, 3);
                                                 EXPECT_TRUE(s.parallel_interface);
                                             }},
                                    GoodCase{"lptaddr",
                                             H,
                                             {"LPTADDR", "378"},
                                             [](const CommandLineSettings& s) {
                                                 // "378" has no prefix yet is read as hex, 0x378;
                                                 // naming an address also sets open_port to 1.
                                                 EXPECT_EQ(s.lpt_address, 0x378u);
                                                 EXPECT_EQ(s.open_port, 1);
                                             }},
                                    GoodCase{"lptaddr_dollar",
                                             H,
                                             {"lptaddr", "$278"},
                                             [](const CommandLineSettings& s) {
                                                 // The "$" prefix is accepted too: "$278" gives
                                                 // 0x278, same as a bare "278" would by the row
                                                 // above.
                                                 EXPECT_EQ(s.lpt_address, 0x278u);
                                             }},
                                    GoodCase{"pci2",
                                             H,
                                             {"PCI2"},
                                             [](const CommandLineSettings& s) {
                                                 // A PCIn port name sets interface class 0 and is
                                                 // stored in port_name, with port_given set as PORT=
                                                 // does.
                                                 EXPECT_EQ(s.interface_class, 0);
                                                 EXPECT_TRUE(s.port_given);
                                                 EXPECT_EQ(s.port_name, "PCI2");
                                             }},
                                    GoodCase{"usb1_then_option",
                                             H,
                                             {"USB1", "/LOGFILE", "x.log"},
                                             [](const CommandLineSettings& s) {
                                                 // The argument after USBn is an option of its own.
                                                 EXPECT_EQ(s.open_port, 21);
                                                 EXPECT_EQ(s.interface_class, 1);
                                                 // The port name is stored in its written form
                                                 // "USB1".
                                                 EXPECT_EQ(s.port_name, "USB1");
                                                 EXPECT_EQ(s.log_file, "x.log");
                                             }},
                                    GoodCase{"pci1_then_option",
                                             H,
                                             {"PCI1", "NOSORT"},
                                             [](const CommandLineSettings& s) { EXPECT_FALSE(s.sort); }},
                                    GoodCase{
                                        "usb_hex",
                                        H,
                                        {"USB$A"},
                                        [](const CommandLineSettings& s) { EXPECT_EQ(s.open_port, 30); }},
                                    GoodCase{"param",
                                             H,
                                             {"/PARAM3=hello"},
                                             [](const CommandLineSettings& s) {
                                                 // The digit after /PARAM picks the slot, so
                                                 // /PARAM3=hello fills params[3]; each such option
                                                 // also adds a note of the form "/PARAMn = value".
                                                 EXPECT_EQ(s.params[3], "hello");
                                                 ASSERT_EQ(s.notes.size(), 1u);
                                                 EXPECT_EQ(s.notes[0], "/PARAM3 = hello");
                                             }},
                                    GoodCase{"param_keeps_case_and_length",
                                             H,
                                             {"/param0=/data/" + std::string(300, 'a') + "/Up.s19"},
                                             [](const CommandLineSettings& s) {
                                                 // The value after "=" is stored unchanged: no
                                                 // upper-casing like the option names, and 300
                                                 // repeated characters plus the path parts are kept
                                                 // whole.
                                                 EXPECT_EQ(s.params[0],
                                                           "/data/" + std::string(300, 'a') + "/Up.s19");
                                             }},
                                    GoodCase{"activate_hex",
                                             H,
                                             {"ACTIVATECOMMAND=$1A"},
                                             [](const CommandLineSettings& s) {
                                                 // Each ACTIVATECOMMAND= adds one entry; "$1A" is hex
                                                 // 1A, that is 26. The error rows show 0 and 71 are
                                                 // refused.
                                                 ASSERT_EQ(s.activated_commands.size(), 1u);
                                                 EXPECT_EQ(s.activated_commands[0], 26);
                                             }},
                                    GoodCase{"if_tolven16",
                                             H,
                                             {"INTERFACE=TOLVEN16"},
                                             [](const CommandLineSettings& s) {
                                                 // TOLVEN16 and TOLVEN16/32 both give class 0; the
                                                 // "/" inside the value is part of the kind's name,
                                                 // not a path.
                                                 EXPECT_EQ(s.interface_class, 0);
                                             }},
                                    GoodCase{"if_tolven1632",
                                             H,
                                             {"INTERFACE=TOLVEN16/32"},
                                             [](const CommandLineSettings& s) {
                                                 EXPECT_EQ(s.interface_class, 0);
                                             }},
                                    GoodCase{"if_usbcorvex",
                                             H,
                                             {"interface=usbcorvex"},
                                             [](const CommandLineSettings& s) {
                                                 // INTERFACE values match whatever their case:
                                                 // "usbcorvex" gives class 1 as "USBCORVEX" does.
                                                 EXPECT_EQ(s.interface_class, 1);
                                             }},
                                    GoodCase{"if_spirlet",
                                             H,
                                             {"INTERFACE=SPIRLET"},
                                             [](const CommandLineSettings& s) {
                                                 // The class-2 kinds also set a subtype: SPIRLET 1,
                                                 // OPENSDA 2, the VORTAN family 0.
                                                 EXPECT_EQ(s.interface_class, 2);
                                                 EXPECT_EQ(s.interface_subtype, 1);
                                             }},
                                    GoodCase{"if_opensda",
                                             H,
                                             {"INTERFACE=OPENSDA"},
                                             [](const CommandLineSettings& s) {
                                                 EXPECT_EQ(s.interface_class, 2);
                                                 EXPECT_EQ(s.interface_subtype, 2);
                                             }},
                                    GoodCase{"if_vortanmax",
                                             H,
                                             {"INTERFACE=VORTANMAX"},
                                             [](const CommandLineSettings& s) {
                                                 EXPECT_EQ(s.interface_class, 2);
                                                 EXPECT_EQ(s.interface_subtype, 0);
                                             }},
                                    GoodCase{"port_upper",
                                             H,
                                             {"PORT=usb1"},
                                             [](const CommandLineSettings& s) {
                                                 // The value of PORT= is upper-cased before it is
                                                 // stored: "usb1" becomes "USB1".
                                                 EXPECT_TRUE(s.port_given);
                                                 EXPECT_EQ(s.port_name, "USB1");
                                             }},
                                    GoodCase{
                                        "port_auto_parallel",
                                        H,
                                        {"PORT=2"},
                                        [](const CommandLineSettings& s) {
                                            // PORT= with a number and no INTERFACE given picks the
                                            // parallel class 0 and records one note saying so.
                                            EXPECT_EQ(s.interface_class, 0);
                                            ASSERT_EQ(s.notes.size(), 1u);
                                            EXPECT_EQ(
                                                s.notes[0],
                                                "Note - Auto-selecting parallel port cable interface type.");
                                        }},
                                    GoodCase{"port_named_kind_kept",
                                             H,
                                             {"INTERFACE=USBCORVEX", "PORT=2"},
                                             [](const CommandLineSettings& s) {
                                                 // When INTERFACE came first, PORT=2 keeps the named
                                                 // class 1 and adds no note, so the auto-selection
                                                 // only applies while no kind has been named.
                                                 EXPECT_EQ(s.interface_class, 1);
                                                 EXPECT_TRUE(s.notes.empty());
                                             }},
                                    GoodCase{"freq",
                                             H,
                                             {"FREQ", "$7A1200"},
                                             [](const CommandLineSettings& s) {
                                                 // "$7A1200" is hex: 7*16^5 + 10*16^4 + 1*16^3 +
                                                 // 2*16^2 = 8000000 Hz.
                                                 EXPECT_EQ(s.bus_frequency_hz, 8000000u);
                                             }},
                                    GoodCase{
                                        "bdm_speed",
                                        H,
                                        {"BDM_SPEED", "7"},
                                        [](const CommandLineSettings& s) { EXPECT_EQ(s.speed_setting, 7u); }},
                                    GoodCase{"pci_delay",
                                             H,
                                             {"PCI_DELAY", "0x10"},
                                             [](const CommandLineSettings& s) {
                                                 // "0x10" is the C hex form, 16.
                                                 EXPECT_EQ(s.speed_setting, 16u);
                                             }},
                                    GoodCase{
                                        "io_delay",
                                        H,
                                        {"IO_DELAY_CNT", "20h"},
                                        [](const CommandLineSettings& s) {
                                            // A trailing "h" marks hex as well: "20h" is 0x20, 32.
                                            EXPECT_EQ(s.io_delay_cnt, 0x20);
                                        }},
                                    GoodCase{
                                        "reset_delay",
                                        H,
                                        {"RESET_DELAY", "500"},
                                        [](const CommandLineSettings& s) { EXPECT_EQ(s.reset_delay, 500); }},
                                    GoodCase{
                                        "hs_error",
                                        H,
                                        {"HS_ERROR", "100", "$20"},
                                        [](const CommandLineSettings& s) {
                                            // HS_ERROR takes two values, the reload count then the
                                            // LPT count; "$20" is 32. With only one value the loop
                                            // fails (hs_error_one_value).
                                            EXPECT_EQ(s.hs_error_reload, 100);
                                            EXPECT_EQ(s.hs_error_lpt_count, 0x20);
                                        }},
                                    GoodCase{"later_overrides",
                                             H,
                                             {"LPT2", "5"},
                                             [](const CommandLineSettings& s) { EXPECT_EQ(s.open_port, 5); }},
                                    GoodCase{"c_keep_open",
                                             C,
                                             {"?", "!", "HIDEAPP"},
                                             [](const CommandLineSettings& s) {
                                                 // These three arguments are options only in
                                                 // CHalbrook; halbrook refuses "!" and "HIDEAPP" (see
                                                 // the error rows).
                                                 EXPECT_TRUE(s.keep_open_always);
                                                 EXPECT_TRUE(s.keep_open_on_error);
                                                 EXPECT_TRUE(s.hide_app);
                                             }},
                                    GoodCase{"c_script",
                                             C,
                                             {"script.cfg", "USB1"},
                                             [](const CommandLineSettings& s) {
                                                 // "script.cfg" is taken as the script because the
                                                 // callback reports it as a regular file, and the
                                                 // USB1 after it is still parsed as an option (port
                                                 // 21).
                                                 EXPECT_EQ(s.script_file, "script.cfg");
                                                 EXPECT_EQ(s.open_port, 21);
                                             }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs every INTERFACE kind through both programs and checks its class and subtype, then shows an
// unknown kind is refused with code 43.
TEST_F(EngineTest, EveryInterfaceKindSetsItsClassAndSubtype) {
    struct Case {
        const char* kind;
        int cls;
        // A kind with no subtype of its own leaves the default 3 untouched.
        int subtype; // 3: left as it was (none given)
    } cases[] = {
        {"BDMCORVEX", 0, 3}, {"TOLVENMC", 0, 3},       {"TOLVENCF", 0, 3},   {"TOLVENCFLV", 0, 3},
        {"TOLVENPPC", 0, 3}, {"TOLVENPPCNEXUS", 0, 3}, {"TOLVEN1632", 0, 3}, {"TOLVEN16/32", 0, 3},
        {"TOLVEN16", 0, 3},  {"TOLVEN32", 0, 3},       {"TOLVEN12", 0, 3},   {"PARALLEL", 0, 3},
        {"USBCORVEX", 1, 3}, {"SPIRLET", 2, 1},        {"OPENSDA", 2, 2},    {"VORTANPRO", 2, 0},
        {"VORTANMAX", 2, 0}, {"VORTAN", 2, 0},         {"vortan", 2, 0},
    };
    // Each kind runs in both programs with a fresh settings object, so no earlier case's values
    // remain.
    for (const auto& c : cases) {
        for (auto kind : {ProgramKind::halbrook, ProgramKind::chalbrook}) {
            CommandLineSettings s;
            // No file-kind callback is given; the default is relied on, and the expected results
            // show no kind is taken as a script.
            auto e = parse_command_line(kind, {std::string("INTERFACE=") + c.kind}, s);
            ASSERT_FALSE(e) << c.kind;
            // Streaming c.kind names the failing kind in the output, since one test covers them
            // all.
            EXPECT_EQ(s.interface_class, c.cls) << c.kind;
            EXPECT_EQ(s.interface_subtype, c.subtype) << c.kind;
        }
    }
    CommandLineSettings s;
    // SERIAL is not among the kinds, so the whole argument is refused as an unknown parameter.
    auto e = parse_command_line(ProgramKind::halbrook, {"INTERFACE=SERIAL"}, s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->halt_code, 43);
}

// SHOWPORTS names the file the port list goes to and ends the option loop, so the BOGUS that
// follows is never read and no error comes back.
TEST_F(EngineTest, ShowPortsNamesItsFileAndStopsTheLoop) {
    struct Case {
        // The argument as written; SHOWPORTSX shows any text after SHOWPORTS that is not "=name"
        // is ignored and the default name is used.
        std::string arg;
        // Expected path: a bare or relative name goes under the fixture's dir (ports.txt by
        // default), an absolute name is kept as given.
        std::string file;
    } cases[] = {
        {"SHOWPORTS", (dir / "ports.txt").string()},
        {"showports=list.txt", (dir / "list.txt").string()},
        {"SHOWPORTSX", (dir / "ports.txt").string()},
        {"SHOWPORTS=/tmp/elsewhere.txt", "/tmp/elsewhere.txt"},
    };
    for (const auto& c : cases) {
        CommandLineSettings s;
        // BOGUS sits after SHOWPORTS to prove the loop stops there; any parse of BOGUS would
        // return an error.
        auto e = parse_command_line(ProgramKind::halbrook, {c.arg, "BOGUS"}, s);
        EXPECT_FALSE(e) << c.arg;
        EXPECT_EQ(s.show_ports_file, c.file) << c.arg;
    }
}

// The names of the outputs are trimmed of every blank a script takes, as a name in a script is, in both
// programs: a no-break space pasted after one made a file whose name ends in it, and the visible file
// kept its old content.
TEST_F(EngineTest, OutputNamesAreTrimmedOfEveryBlank) {
    // Each blank the script reader trims is tried in turn; SCOPED_TRACE names it in any failure.
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        for (const ProgramKind kind : {H, C}) {
            CommandLineSettings log;
            // The blank is put before the name and once and twice after it, so leading, trailing
            // and repeated blanks are all covered.
            EXPECT_FALSE(parse_command_line(kind, {"/LOGFILE", x + "log.txt" + x + x}, log));
            EXPECT_EQ(log.log_file, "log.txt");
            CommandLineSettings ports;
            // The same trimming applies to the SHOWPORTS= name before it is joined to the
            // fixture's dir.
            EXPECT_FALSE(parse_command_line(kind, {"SHOWPORTS=" + x + "pl.txt" + x}, ports));
            EXPECT_EQ(ports.show_ports_file, (dir / "pl.txt").string());
        }
    }
}

// The creation callback sets errno to ENOENT and reports failure, so open_log_file's error message
// is built from that errno without touching the file system.
TEST_F(EngineTest, LogFileThatCannotBeCreatedIsAnError) {
    auto e = engine::open_log_file("/no/such/dir/x.log", {}, [](const std::string&) {
        errno = ENOENT;
        return false;
    });
    ASSERT_TRUE(e);
    // The message is the command-line logfile error with the name in parentheses, followed by the
    // errno text; "No such file or directory" is the standard text for ENOENT.
    EXPECT_EQ(e->message,
              "Error in logfile name on command line.(/no/such/dir/x.log) - the log file cannot be "
              "created: No such file or directory.");
    // A log file that cannot be created ends with 43, the same code as a missing /LOGFILE name.
    EXPECT_EQ(e->halt_code, 43);
}

// What CHalbrook makes of an argument: an option, the script, or neither.
enum class Reading {
    option,         // the option; no script named
    script,         // the script file
    both_readings,  // 43: it reads as the option and names a file
    not_recognised, // 43: no option, no file
    usb_error,      // 54: USB and no number
};

// What the name leads to in the rows below: the first argument only (an option's value never names a
// script).
platform::FileKind g_first_kind = platform::FileKind::none;
// Name and kind for the file-kind callback below; each row sets both before parsing and the test
// clears them at its end, so later tests see no file.
std::string g_first_arg;
// Only an exact match of the first argument reports g_first_kind; every other name, including
// option values such as "x.log", reads as absent.
platform::FileKind first_argument_kind(const std::string& name) {
    return name == g_first_arg ? g_first_kind : platform::FileKind::none;
}

// Every option form of CHalbrook against script names of its shape, with the file there and not there.
// An argument that a test takes by its first characters and that goes on past the option's own form with
// an extension or a folder is a script name: it runs when the file is there and is not recognised when it
// is not, whatever option it begins like. An option's own form (whole words and prefix options alike) that
// also names a file is neither reading: refused with both. A folder is never a script.
TEST_F(EngineTest, OptionFormsAgainstScriptNames) {
    // One argument list with the option name the refusal should quote and the reading expected
    // when the first argument exists as a file and when it does not.
    struct Case {
        std::vector<std::string> args;
        // The option as CHalbrook names it in the refusal, upper-cased and with a prefix option's
        // full form: "v" gives "V", "USB$A" gives "USB10". Empty for names that are never read as
        // an option.
        std::string option; // the option the refusal names
        Reading present;
        Reading missing;
    };
    // Short aliases for the table; usb_error is written out in the one row that uses it.
    const auto O = Reading::option, S = Reading::script, B = Reading::both_readings,
               N = Reading::not_recognised;
    // Rows come in groups: prefix options and names that go past them with an extension or folder,
    // whole words with their values, then names like no option.
    const std::vector<Case> cases = {
        // Taken by their first characters: the option's own form, then names that go on past it.
        {{"LPT1"}, "LPT1", B, O},
        {{"lpt1"}, "LPT1", B, O},
        {{"LPT1X"}, "LPT1", B, O},
        {{"lpt1board.cfg"}, "", S, N},
        {{"lpt1.cfg"}, "", S, N},
        {{"LPT1/board"}, "", S, N},
        {{"lpt1\\board"}, "", S, N},
        {{"PCI2"}, "PCI2", B, O},
        {{"pci2board.cfg"}, "", S, N},
        {{"USB1"}, "USB1", B, O},
        {{"USB$A"}, "USB10", B, O},
        {{"usb1board.cfg"}, "", S, N},
        {{"usb1/board"}, "", S, N},
        {{"USBX"}, "USB", B, Reading::usb_error},
        {{"SHOWPORTS"}, "SHOWPORTS", B, O},
        {{"SHOWPORTSX"}, "SHOWPORTS", B, O},
        {{"SHOWPORTS=list.txt"}, "SHOWPORTS", B, O},
        {{"showports-check.cfg"}, "", S, N},
        {{"showports.cfg"}, "", S, N},
        {{"/PARAM1=board.cfg"}, "/PARAM1=", B, O},
        {{"ACTIVATECOMMAND=5"}, "ACTIVATECOMMAND=", B, O},
        {{"activatecommand=5.cfg"}, "", S, N},
        {{"INTERFACE=USBCORVEX"}, "INTERFACE=", B, O},
        {{"interface=usbcorvex.cfg"}, "", S, N},
        {{"INTERFACE=TOLVEN16/32"}, "INTERFACE=", B, O},
        {{"INTERFACE=TOLVEN16/32.cfg"}, "", S, N},
        {{"INTERFACE=TOLVEN16/board.cfg"}, "", S, N},
        {{"PORT=USB1"}, "PORT=", B, O},
        {{"PORT=192.168.1.10"}, "PORT=", B, O},
        {{"port=usb1.cfg"}, "", S, N},
        {{"port=usb1/x"}, "", S, N},
        // Whole words, alone and with their values.
        {{"1"}, "1", B, O},
        {{"8"}, "8", B, O},
        {{"v"}, "V", B, O},
        {{"!"}, "!", B, O},
        {{"?"}, "?", B, O},
        {{"hideapp"}, "HIDEAPP", B, O},
        {{"HIDEAPP"}, "HIDEAPP", B, O},
        {{"nosort"}, "NOSORT", B, O},
        {{"NOSCAN"}, "NOSCAN", B, O},
        {{"%PRJFILE.S19%"}, "%PRJFILE.S19%", B, O},
        {{"/VERBOSE"}, "/VERBOSE", B, O},
        {{"/DEBUGTIMEOUTS"}, "/DEBUGTIMEOUTS", B, O},
        {{"/LOGFILE", "x.log"}, "/LOGFILE", B, O},
        {{"LPTADDR", "378"}, "LPTADDR", B, O},
        {{"FREQ", "8000000"}, "FREQ", B, O},
        {{"PCI_DELAY", "5"}, "PCI_DELAY", B, O},
        {{"BDM_SPEED", "5"}, "BDM_SPEED", B, O},
        {{"IO_DELAY_CNT", "5"}, "IO_DELAY_CNT", B, O},
        {{"RESET_DELAY", "5"}, "RESET_DELAY", B, O},
        {{"HS_ERROR", "5", "6"}, "HS_ERROR", B, O},
        // Names like no option.
        {{"myboard.cfg"}, "", S, N},
        {{"Z"}, "", S, N},
    };
    // Each row runs three times: the first argument as a regular file, as absent, and as a folder.
    // A folder gives the missing reading when the row is an option, otherwise the script reading,
    // because a script name stays the script's even if it later fails to open.
    for (const Case& c : cases) {
        // A folder of that name is no script: the option stays the option, and a script name stays the
        // script's (refused when it is opened).
        const std::pair<platform::FileKind, Reading> kinds[] = {
            {platform::FileKind::regular, c.present},
            {platform::FileKind::none, c.missing},
            {platform::FileKind::folder, c.present == Reading::both_readings ? c.missing : Reading::script},
        };
        // The structured binding gives the file kind to report and the reading expected with it.
        for (const auto& [kind, reading] : kinds) {
            // Only the first argument is checked against the file kinds; the values after an
            // option never name a script.
            const std::string& arg = c.args[0];
            // The trace shows the argument and "no file" or "a" plus the file kind's text, so a
            // failure names which of the three runs broke.
            SCOPED_TRACE(
                arg + ", " +
                (kind == platform::FileKind::none ? "no file" : "a " + platform::file_kind_text(kind)));
            // Set before the parse, since first_argument_kind reads these globals during the call.
            g_first_arg = arg;
            g_first_kind = kind;
            CommandLineSettings s;
            const auto e = parse_command_line(C, c.args, s, &first_argument_kind);
            switch (reading) {
            case Reading::option:
                // An accepted option must leave script_file empty; the streamed message only
                // matters when e unexpectedly holds an error.
                EXPECT_FALSE(e) << e->message;
                EXPECT_FALSE(s.script_file);
                break;
            case Reading::script:
                EXPECT_FALSE(e) << e->message;
                // The script is stored under the argument exactly as written, not upper-cased like
                // an option.
                EXPECT_EQ(s.script_file, arg);
                break;
            case Reading::both_readings:
                ASSERT_TRUE(e);
                // The refusal names both readings and tells how to force the file: "./" is put
                // before the name, or "/." when the name starts with "/", so "LPT1" gives "./LPT1"
                // and "/VERBOSE" gives "/./VERBOSE".
                EXPECT_EQ(e->message, "Error - Invalid command line parameter (" + arg +
                                          "): it reads as the option " + c.option + " and names the file " +
                                          arg + "; write " + (arg[0] == '/' ? "/." : "./") + arg +
                                          " to run that file as the script.");
                // Both the double reading and the plain refusal end with 43.
                EXPECT_EQ(e->halt_code, 43);
                break;
            case Reading::not_recognised:
                ASSERT_TRUE(e);
                EXPECT_EQ(e->message, "Error - Invalid command line parameter (" + arg + ").");
                EXPECT_EQ(e->halt_code, 43);
                break;
            // Only the code is checked for the USB error; its wording is covered by the error
            // table above.
            case Reading::usb_error:
                ASSERT_TRUE(e);
                EXPECT_EQ(e->halt_code, 54);
                break;
            }
        }
    }
    // Resets the shared state so first_argument_kind answers none for any later user.
    g_first_arg.clear();
    g_first_kind = platform::FileKind::none;
}

// Halbrook has no script: the options taken by their first characters take such names as the Part's
// loop does, whatever the name goes on with.
TEST_F(EngineTest, HalbrookTakesPrefixOptionsWhateverFollows) {
    // Even with every name reported as a regular file, halbrook reads "lpt2board.cfg" by its first
    // characters as LPT2 and opens port 2; it has no script reading to choose instead.
    CommandLineSettings s;
    ASSERT_FALSE(parse_command_line(H, {"lpt2board.cfg"}, s,
                                    [](const std::string&) { return platform::FileKind::regular; }));
    EXPECT_EQ(s.open_port, 2);
}

} // namespace
} // namespace enginetest
