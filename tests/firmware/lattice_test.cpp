// The dormant logic-device step through a stand-in library of our own that calls the five callbacks.
#include "firmware_fixture.h"

#include "firmware/lattice.h"
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <stdexcept>

namespace fwtest {
namespace {

// Stands in for the pod's port: each write, pulse count and delay is recorded in call order, and
// each read returns port_word. With throw_on_write set, write_port throws before recording, so a
// refused write leaves no entry in writes.
struct FakePldPort : firmware::PldPort {
    std::vector<int> writes;
    std::vector<int> clocks;
    std::vector<int> delays;
    std::uint16_t port_word = 0;
    bool throw_on_write = false;
    void write_port(std::uint8_t v) override {
        if (throw_on_write) throw std::runtime_error("pod gone");
        writes.push_back(v);
    }
    void clock_pulses(std::uint8_t n) override { clocks.push_back(n); }
    std::uint16_t read_port_word() override { return port_word; }
    void delay_ms(std::uint16_t ms) override { delays.push_back(ms); }
};

std::vector<std::uint8_t> u16(char op, unsigned n) {
    return {static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(n & 0xFF),
            static_cast<std::uint8_t>(n >> 8)};
}

class LatticeFixture : public FirmwareFixture {
protected:
    // The lattice state is set up before the port is bound, and TearDown undoes both in the
    // reverse order, so no test starts with a port left from another.
    void SetUp() override {
        FirmwareFixture::SetUp();
        firmware::init_lattice();
        firmware::set_pld_port(&port_);
    }
    void TearDown() override {
        firmware::set_pld_port(nullptr);
        firmware::shutdown_lattice();
        FirmwareFixture::TearDown();
    }
    void install_library(const char* build_folder = "fake_lattice") {
        std::filesystem::copy_file(
            std::string(HALBROOK_BINARY_DIR) + "/tests/" + build_folder + "/liblatticeprogdll.so",
            folder_ + "/liblatticeprogdll.so", std::filesystem::copy_options::overwrite_existing);
    }
    // corvex.env: 50 header bytes and the program, each byte scrambled from the start values.
    void data_file(const std::vector<std::uint8_t>& program) {
        // The header and the body each get their own scrambler, so the program's scrambling starts
        // again from the start values after the header.
        // DataBytesAreDescrambledFromTheStartValuesAfterTheHeader relies on this.
        std::string bytes;
        firmware::PldScrambler header, body;
        for (std::size_t i = 0; i < firmware::PLD_HEADER_BYTES; ++i)
            bytes += static_cast<char>(header.scramble(static_cast<std::uint8_t>(i * 7)));
        for (std::uint8_t b : program)
            bytes += static_cast<char>(body.scramble(b));
        std::ofstream(folder_ + "/corvex.env", std::ios::binary) << bytes;
    }
    std::vector<std::string> status_texts() {
        // The step's texts, as the progress window saw them.
        return recorded_;
    }
    // Each status change is appended to recorded_ in order. Unset clears the view in its
    // destructor, so the view pointing at the local rec is dropped even when the step throws.
    bool run() {
        struct Recorder : firmware::ProgressView {
            std::vector<std::string>* out;
            void window_shown(const firmware::ProgressWindowModel&) override {}
            void status_changed(const firmware::ProgressWindowModel& m) override {
                out->push_back(m.status_label);
            }
            void result_shown(const firmware::ProgressWindowModel&) override {}
        } rec;
        rec.out = &recorded_;
        firmware::set_progress_view(&rec);
        struct Unset {
            ~Unset() { firmware::set_progress_view(nullptr); }
        } unset;
        return firmware::run_pld_programming_step();
    }
    // RTLD_NOLOAD only looks up a library that is already mapped and never maps it. The dlclose
    // drops the reference that this lookup took, so the check itself keeps nothing loaded.
    bool library_mapped() {
        void* h = ::dlopen((folder_ + "/liblatticeprogdll.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) ::dlclose(h);
        return h != nullptr;
    }

    FakePldPort port_;
    std::vector<std::string> recorded_;
};

// A count of 0 still gives one call with 0, 256 splits into 255 and 1, and 510 into 255 and 255.
// The expected counter is twice the pulses asked for: 2 × 1021 = 2042.
TEST_F(LatticeFixture, ClockPulsesGoInPiecesOfAtMost255) {
    install_library();
    std::vector<std::uint8_t> program;
    for (unsigned n : {0u, 255u, 256u, 510u}) {
        const auto op = u16('C', n);
        program.insert(program.end(), op.begin(), op.end());
    }
    data_file(program);
    EXPECT_TRUE(run());
    EXPECT_EQ(port_.clocks, (std::vector<int>{0, 255, 255, 1, 255, 255}));
    EXPECT_EQ(firmware::pld_progress().counter, 2 * (0 + 255 + 256 + 510));
}

// A write op repeats its single data byte by its count, so 'W', 2, 0x5C writes 0x5C twice. 'R', 1
// passes here because bit 11 of the port word is set.
TEST_F(LatticeFixture, PortWritesReadsAndDelaysReachThePod) {
    install_library();
    port_.port_word = 0x0800; // bit 11
    std::vector<std::uint8_t> program = u16('W', 2);
    program.push_back(0x5C);
    for (std::uint8_t b : u16('D', 300))
        program.push_back(b);
    program.insert(program.end(), {'R', 1, 'X', 0});
    data_file(program);
    EXPECT_TRUE(run());
    EXPECT_EQ(port_.writes, (std::vector<int>{0x5C, 0x5C}));
    EXPECT_EQ(port_.delays, std::vector<int>{300});
    // This run's data file holds only the read op, so the failure comes from the read alone.
    port_.port_word = 0xF7FF; // bit 11 clear: the read gives 0, the stand-in reports a verification failure
    data_file({'R', 1});
    EXPECT_FALSE(run());
}

// Each clock pulse adds 2 to the counter (as in ClockPulsesGoInPiecesOfAtMost255), so the 12000
// pulses take it from 8000 to 32000.
TEST_F(LatticeFixture, ProgressTextsShowTheQuotientRecordedBefore) {
    install_library();
    std::vector<std::uint8_t> program;
    auto add = [&](std::vector<std::uint8_t> op) { program.insert(program.end(), op.begin(), op.end()); };
    add(u16('W', 3999)), program.push_back(1); // counter 3999: no text
    add(u16('W', 1)), program.push_back(1);    // 4000: "0%"
    add(u16('W', 4000)), program.push_back(1); // 8000: "1%"
    add(u16('C', 12000));                      // 32000, no text from clock pulses
    add(u16('W', 1)), program.push_back(1);    // 32001: one text, "2%"
    data_file(program);
    EXPECT_TRUE(run());
    EXPECT_EQ(recorded_, (std::vector<std::string>{"Loading PLD programming data ... ", "Success. ",
                                                   "Programming PLD ... 0%", "Programming PLD ... 0%",
                                                   "Programming PLD ... 1%", "Programming PLD ... 2%",
                                                   "Programming PLD ... 100% ... Success! ", " ", " "}));
    EXPECT_EQ(firmware::pld_progress().quotient, 8);
}

// Each case writes a fresh data file whose only op ends the program with that code. Every code
// above 4 falls to " Failure.". After each run, success or not, the library is unloaded and
// unmapped.
TEST_F(LatticeFixture, ResultCodesHaveTheirTexts) {
    install_library();
    struct Case {
        std::uint8_t code;
        bool ok;
        const char* last;
    } cases[] = {{0, true, " "},
                 {1, false, " Error - Verification Failure"},
                 {2, false, " Error - Can't Find the File"},
                 {3, false, " Error - Wrong File Type"},
                 {4, false, " Error - File Error"},
                 {5, false, " Failure."},
                 {200, false, " Failure."}};
    for (const Case& c : cases) {
        recorded_.clear();
        data_file({'X', c.code});
        EXPECT_EQ(run(), c.ok) << int(c.code);
        ASSERT_FALSE(recorded_.empty());
        EXPECT_EQ(recorded_.back(), c.last) << int(c.code);
        EXPECT_FALSE(firmware::lattice_library_loaded());
        EXPECT_FALSE(library_mapped());
    }
}

// The build that lacks the entry point stops the step right after the loading text, with no
// "Success." text.
TEST_F(LatticeFixture, LibraryWithoutTheExportFailsToLoad) {
    install_library("fake_lattice_no_export");
    data_file({'X', 0});
    EXPECT_FALSE(run());
    EXPECT_EQ(recorded_, (std::vector<std::string>{"Loading PLD programming data ... ",
                                                   "Error while loading LATTICEPROGDLL.DLL."}));
}

// Without corvex.env the step ends on the file error, and the library is not left mapped.
TEST_F(LatticeFixture, MissingDataFileFailsBeforeSuccess) {
    install_library();
    EXPECT_FALSE(run());
    EXPECT_EQ(recorded_, (std::vector<std::string>{"Loading PLD programming data ... ",
                                                   "Error opening CORVEX.ENV file."}));
    EXPECT_FALSE(library_mapped());
}

// Fifty bytes fill the header and leave no program, so reads give 256, a value outside the byte
// range, in the same way as when no file is open.
TEST_F(LatticeFixture, ShortDataFileOpensAndGivesNoData) {
    install_library();
    std::ofstream(folder_ + "/corvex.env", std::ios::binary) << std::string(50, 'h');
    EXPECT_TRUE(firmware::pld_open_data_file(folder_ + "/corvex.env"));
    EXPECT_EQ(firmware::pld_get_byte(), 256);
    EXPECT_EQ(firmware::pld_get_byte(), 256);
    firmware::pld_close_data_file();
    EXPECT_EQ(firmware::pld_get_byte(), 256); // nothing open
    // A name elsewhere falls back to the file of that name in the program folder.
    EXPECT_TRUE(firmware::pld_open_data_file("/nonexistent/corvex.env"));
    firmware::pld_close_data_file();
    EXPECT_FALSE(firmware::pld_open_data_file("/nonexistent/other.env"));
}

// The file is read directly, so no library is needed. Six data bytes give six values, then 256 at
// the end.
TEST_F(LatticeFixture, DataBytesAreDescrambledFromTheStartValuesAfterTheHeader) {
    data_file({1, 2, 3, 0xFF, 0, 0x80});
    ASSERT_TRUE(firmware::pld_open_data_file(folder_ + "/corvex.env"));
    std::vector<int> got;
    for (int i = 0; i < 7; ++i)
        got.push_back(firmware::pld_get_byte());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 0xFF, 0, 0x80, 256}));
}

// The write throws on its first call. The clock op that follows never reaches the port, which
// shows the step stops touching the pod after the exception.
TEST_F(LatticeFixture, ExceptionsInCallbacksWaitForTheLibraryToReturn) {
    install_library();
    port_.throw_on_write = true;
    std::vector<std::uint8_t> program = u16('W', 3);
    program.push_back(7);
    for (std::uint8_t b : u16('C', 5))
        program.push_back(b);
    data_file(program);
    EXPECT_THROW(run(), std::runtime_error);
    // After the first exception no callback touches the pod; the library and file are released.
    EXPECT_TRUE(port_.clocks.empty());
    EXPECT_FALSE(firmware::lattice_library_loaded());
    EXPECT_FALSE(library_mapped());

    port_.throw_on_write = false;
    // An ExitingApplication thrown from a callback also comes out of run unchanged.
    struct ExitingPort : FakePldPort {
        void write_port(std::uint8_t) override { throw shell::ExitingApplication(); }
    } exiting;
    firmware::set_pld_port(&exiting);
    EXPECT_THROW(run(), shell::ExitingApplication);
}

// With the switch off, the step counts as done (true) without loading the library, opening the
// progress window or writing status lines.
TEST_F(LatticeFixture, SwitchIsOffAndNothingIsLoaded) {
    install_library();
    data_file({'X', 0});
    EXPECT_FALSE(firmware::pld_programming_enabled());
    EXPECT_TRUE(firmware::run_pld_step_if_enabled());
    EXPECT_TRUE(recorded_.empty());
    EXPECT_TRUE(status_.lines.empty());
    EXPECT_FALSE(firmware::lattice_library_loaded());
    EXPECT_FALSE(library_mapped());
    // No entry point bound: nothing is called.
    EXPECT_EQ(firmware::lattice_prog_main(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// The name passed is the .dll one, while the file copied in is liblatticeprogdll.so. Loading
// succeeds only once that copy sits in the program folder.
TEST_F(LatticeFixture, LibraryIsTakenOnlyFromTheProgramFolder) {
    // Not in the program folder: not loaded, even though a copy exists elsewhere.
    EXPECT_FALSE(firmware::load_lattice_library("latticeprogdll.dll"));
    platform::DynLib lib;
    void* slot = nullptr;
    // A bare file name does not load, a missing full path fails, and the built full path loads and
    // fills the slot.
    EXPECT_FALSE(lib.load_path("liblatticeprogdll.so", {{"lattice_prog_main", &slot}}));
    EXPECT_FALSE(lib.load_path(std::string(HALBROOK_BINARY_DIR) + "/tests/fake_lattice/missing.so",
                               {{"lattice_prog_main", &slot}}));
    EXPECT_TRUE(lib.load_path(std::string(HALBROOK_BINARY_DIR) + "/tests/fake_lattice/liblatticeprogdll.so",
                              {{"lattice_prog_main", &slot}}));
    EXPECT_NE(slot, nullptr);
    lib.unload();
    install_library();
    EXPECT_TRUE(firmware::load_lattice_library("latticeprogdll.dll"));
    firmware::unload_lattice_library();
}

} // namespace
} // namespace fwtest
