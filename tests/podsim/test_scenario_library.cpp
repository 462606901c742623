// Scenario files, and the fake D2XX library loaded the way the program loads the FTDI pod library.
#include "host.h"
#include "platform/dynlib.h"
#include "platform/program_folder.h"
#include "podsim/bootloader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <utility>

using namespace podsim_test;
namespace fs = std::filesystem;

namespace {

// Scenario text for the first test. Every key after the second [pod] line, including those in
// [target], [algorithm] and [fault], belongs to that second pod. Its flash line patches the two
// bytes at linear 0xFFFFE, and the test later finds them as the reset vector, both by linear
// address and through the CPU mappings.
const char* kScenario = R"(# two pods, the second with a paged target and a slow algorithm
[pod]
serial = VK3000100
description = Velkor USB BDM A

[pod]
serial = VK3000101
description = Velkor USB BDM B
revision = 3.21
check_value = 0x1234
user_area = 01 02 03
flash = 0xFFFFE 80 00
[target]
bus_hz = 25000000
ram = 0x0800 0x3800
flash = 0xF0000 0x10000
map = 0x8000 0x4000 window
map = 0xC000 0x4000 page 0x3F
power = external
tolerance = 3
[algorithm]
latency_us = 2500
fail = 9 10
hang = 50
[fault]
kind = late_reply
match = 07 15
skip = 1
count = 2
value = 1500000
)";

// Checks the parsed fields of both pods, then the simulated state the load builds from those
// fields.
TEST(Scenario, TextDescribesPodsTargetsAlgorithmsAndFaults) {
    // ScopedClock keeps the fake clock installed until the test returns.
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    // init empties the simulator before the load, so the pods counted below come only from
    // kScenario.
    podsim::init();
    std::string error;
    ASSERT_TRUE(podsim::load_scenario_text(kScenario, &error)) << error;
    // Each [pod] line starts a new pod and later sections attach to the latest one, so kScenario
    // yields exactly two pods.
    ASSERT_EQ(podsim::pod_count(), 2);
    EXPECT_EQ(podsim::pod_config(0).serial, "VK3000100");
    const podsim::PodConfig& b = podsim::pod_config(1);
    // "revision = 3.21" is split at the dot into major 3 and minor 21. The error test shows that a
    // revision without a dot is refused.
    EXPECT_EQ(b.major, 3);
    EXPECT_EQ(b.minor, 21);
    EXPECT_EQ(b.check_value, 0x1234);
    EXPECT_EQ(b.user_area, (Bytes{1, 2, 3}));
    // bus_hz is written in decimal, while the ram and flash starts use 0x prefixes; both forms are
    // accepted.
    EXPECT_EQ(b.target.bus_hz, 25'000'000u);
    EXPECT_EQ(b.target.ram_start, 0x0800);
    EXPECT_EQ(b.target.flash_start, 0xF0000u);
    ASSERT_EQ(b.target.mappings.size(), 2u) << "map lines replace the default mappings";
    EXPECT_TRUE(b.target.mappings[0].windowed);
    EXPECT_EQ(b.target.mappings[1].fixed_page, 0x3F);
    // "tolerance = 3" becomes the link tolerance in percent, stored as the floating value 3.0.
    EXPECT_EQ(b.target.link_tolerance_percent, 3.0);
    EXPECT_EQ(b.algorithm.latency_us, 2500u);
    // A key with several numbers, such as "fail = 9 10", keeps all of them in their written order.
    EXPECT_EQ(b.algorithm.fail_codes, (std::vector<std::uint32_t>{9, 10}));
    // One [fault] section gives one fault. Its "count = 2" is accepted but not checked here.
    ASSERT_EQ(b.faults.size(), 1u);
    EXPECT_EQ(b.faults[0].kind, podsim::FaultKind::LateReply);
    EXPECT_EQ(b.faults[0].match, (Bytes{0x07, 0x15}));
    EXPECT_EQ(b.faults[0].skip, 1u);
    EXPECT_EQ(b.faults[0].value, 1'500'000u);
    // flash_byte takes a linear flash address, so it sees the patch exactly where the scenario
    // wrote it.
    EXPECT_EQ(podsim::flash_byte(1, 0xFFFFE), 0x80);
    // Bytes 80 00 at 0xFFFFE, read high byte first, give the reset vector 0x8000, and that becomes
    // the starting PC.
    EXPECT_EQ(podsim::registers(1).pc, 0x8000) << "the target starts from its reset vector";
    // read_cpu goes through the CPU mappings. "map = 0xC000 0x4000 page 0x3F" shows 0xFFFE at 0x3F
    // * 0x4000 + 0x3FFE = 0xFFFFE, which is the patched byte.
    EXPECT_EQ(podsim::read_cpu(1, 0xFFFE), 0x80);
    podsim::shutdown();
}

// Names are matched without regard to case, as "Wrong_Ack" and "NONE" show.
TEST(Scenario, EveryFaultKindAndPowerSourceByName) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    const std::pair<const char*, podsim::FaultKind> kinds[] = {
        {"no_ack", podsim::FaultKind::NoAck},           {"Wrong_Ack", podsim::FaultKind::WrongAck},
        {"short_reply", podsim::FaultKind::ShortReply}, {"late_reply", podsim::FaultKind::LateReply},
        {"unplug", podsim::FaultKind::Unplug},          {"trickle", podsim::FaultKind::Trickle},
        {"extra_bytes", podsim::FaultKind::ExtraBytes},
    };
    for (const auto& [name, kind] : kinds) {
        // init before every load empties the pod list, so pod 0 is always the pod that was just
        // loaded.
        podsim::init();
        std::string error;
        ASSERT_TRUE(podsim::load_scenario_text(
            std::string("[pod]\n[fault]\nkind = ") + name + "\nvalue = $1F\n", &error))
            << error;
        ASSERT_EQ(podsim::pod_config(0).faults.size(), 1u);
        EXPECT_EQ(podsim::pod_config(0).faults[0].kind, kind) << name;
        EXPECT_EQ(podsim::pod_config(0).faults[0].value, 0x1Fu) << name;
    }
    const std::pair<const char*, podsim::TargetPower> powers[] = {
        {"external", podsim::TargetPower::External},
        {"pod", podsim::TargetPower::FromPod},
        {"NONE", podsim::TargetPower::None},
    };
    for (const auto& [name, power] : powers) {
        podsim::init();
        std::string error;
        ASSERT_TRUE(podsim::load_scenario_text(
            std::string("[pod]\n[target]\npower = ") + name + "\npage_register = none\n", &error))
            << error;
        EXPECT_EQ(podsim::pod_config(0).target.power, power) << name;
        EXPECT_FALSE(podsim::pod_config(0).target.has_page_register);
    }
    podsim::shutdown();
}

// Loads the example scenario from the source tree and checks a sample of keys from each of its
// sections. The values are compared exactly, so a change to example.txt must be matched here.
TEST(Scenario, TheExampleFileWithEveryKeyLoads) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    podsim::init();
    std::string error;
    ASSERT_TRUE(podsim::load_scenario_file(std::string(HALBROOK_SOURCE_DIR) + "/podsim/scenarios/example.txt",
                                           &error))
        << error;
    ASSERT_EQ(podsim::pod_count(), 1);
    const podsim::PodConfig& c = podsim::pod_config(0);
    EXPECT_EQ(c.algorithm.sync_proof, 0x55551DDDu);
    EXPECT_EQ(c.kit.product_id, 0x10);
    EXPECT_EQ(c.kit.ident, "Velkor,USB-CX-12,KT0001");
    EXPECT_EQ(c.faults.size(), 1u);
    // Three map lines replace the default mappings, as in the first test.
    EXPECT_EQ(c.target.mappings.size(), 3u);
    // The example's flash also gives a reset vector of 0x8000.
    EXPECT_EQ(podsim::registers(0).pc, 0x8000);
    EXPECT_EQ(c.kind, podsim::PodKind::Ftdi);
    EXPECT_EQ(c.osbdm.target_type, 4);
    EXPECT_EQ(c.osbdm.build_version, 0x28);
    EXPECT_EQ(c.osbdm.feature_reply, (std::vector<std::uint8_t>{0x12, 0x34}));
    ASSERT_EQ(c.osbdm.statuses.size(), 1u);
    EXPECT_EQ(c.osbdm.statuses[0].call, "osbdm_read_block");
    podsim::init(); // nothing saved: the example's flash file is never written by a test
}

// Each bad text must fail with exactly the given message and leave no pod behind, even when
// earlier sections in it were well formed.
TEST(Scenario, ErrorsNameTheLineAndAddNothing) {
    // A null text stands for the 33 [pod] lines built below. Messages start with the line number,
    // counted from 1. The flash-range message is the exception: it names the pod instead, by the
    // serial VK3000001 that a pod with no serial key carries.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"serial = X\n", "line 1: key outside a [pod] section"},
        {"[pod]\nrevision = 5\n", "line 2: bad revision \"5\""},
        {"[pod]\n[target]\nram = 0xF000 0x2000\n", "line 3: ram = START SIZE inside 64 KB"},
        {"[pod]\n[target]\nflash = 0 0x2000000\n", "line 3: flash = LINEAR_START SIZE (at most 16 MB)"},
        {"[pod]\n[fault]\nkind = sometimes\n",
         "line 3: kind = no_ack | wrong_ack | short_reply | late_reply | unplug | trickle | extra_bytes"},
        {"[target]\n", "line 1: [target] before any [pod]"},
        {"[pod]\nflash = 0x100 FF\n", "flash bytes outside the flash of pod VK3000001"},
        {"[pod]\nuser_area = 0G\n", "line 2: hexadecimal bytes expected"},
        {"[pods]\n", "line 1: unknown section [pods]"},
        {"[pod]\ncolour = red\n", "line 2: unknown key \"colour\" in [pod]"},
        {"[pod]\n[target]\nspeed = 1\n", "line 3: unknown key \"speed\" in [target]"},
        {"[pod]\n[algorithm]\nmood = 1\n", "line 3: unknown key \"mood\" in [algorithm]"},
        {"[pod]\n[fault]\nwhen = 1\n", "line 3: unknown key \"when\" in [fault]"},
        {"[pod]\n[target]\nmap = 0xC000 0x8000 page 1\n", "line 3: map = CPU_START SIZE window | page N"},
        {"[pod]\n[target]\nmap = 0x8000 0x4000 window 2\n", "line 3: map = CPU_START SIZE window | page N"},
        {"[pod]\n[target]\npower = mains\n", "line 3: power = external | pod | none"},
        {"[pod]\nbootloader = maybe\n", "line 2: yes or no expected"},
        {"[pod]\nregion_pod = maybe\n", "line 2: yes or no expected"},
        {"[pod]\nregion_application = 0x10000\n", "line 2: bad number \"0x10000\""},
        {"[pod]\nflash = 0xC0000 1\n", "line 2: hexadecimal bytes expected"},
        {"[pod]\nkind = usb\n", "line 2: kind = ftdi | osbdm | kit"},
        {"[pod]\nosbdm_version = 10 03\n", "line 2: eight hexadecimal bytes expected"},
        {"[pod]\n[osbdm_status]\nwhen = 1\n", "line 3: unknown key \"when\" in [osbdm_status]"},
        {"[osbdm_status]\n", "line 1: [osbdm_status] before any [pod]"},
        {nullptr, "line 33: at most 32 pods"},
    };
    std::string pods;
    for (int i = 0; i < 33; ++i)
        pods += "[pod]\n";
    for (const auto& c : cases) {
        const std::string text = c.text ? c.text : pods;
        podsim::init();
        std::string error;
        EXPECT_FALSE(podsim::load_scenario_text(text, &error)) << text;
        EXPECT_EQ(error, c.error) << text;
        // A failed load adds nothing. With 33 pods, even the first 32 sections that parsed are
        // dropped, so the count stays at 0.
        EXPECT_EQ(podsim::pod_count(), 0) << text;
    }
    // More pods than the program numbers can be listed, so that its cut at 19 can be tested.
    podsim::init();
    std::string error;
    // Dropping the first "[pod]\n", which is six characters, leaves exactly 32 sections, the most
    // that load.
    EXPECT_TRUE(podsim::load_scenario_text(pods.substr(6), &error)) << error;
    EXPECT_EQ(podsim::pod_count(), 32);
    podsim::init();
    // A missing file fails the load. Its message is not compared.
    EXPECT_FALSE(podsim::load_scenario_file("/nonexistent/podsim.txt", &error));
    podsim::shutdown();
}

// A scratch folder named after the process id, so separate test processes get separate folders. It
// is emptied first in case an earlier run left one behind, and removed with all its contents when
// the object goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("podsim_test_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A flash file carries the target's flash from one run to the next: read when the scenario is loaded
// (a shorter image fills the start), written whole at the end.
TEST(Scenario, FlashFileIsReadAtTheStartAndWrittenAtTheEnd) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    TempDir tmp;
    // A three-byte image, far shorter than the flash, so it fills only the first three flash
    // bytes.
    std::ofstream(tmp.path / "image.bin", std::ios::binary) << "\x01\x02\x03";
    // The flash_file name is relative and is found next to the scenario file. The flash patch goes
    // on after the image is read, so it wins over the image.
    std::ofstream(tmp.path / "scenario.txt") << "[pod]\nflash_file = image.bin\nflash = 0xC0001 AA\n";
    podsim::init();
    std::string error;
    ASSERT_TRUE(podsim::load_scenario_file((tmp.path / "scenario.txt").string(), &error)) << error;
    // Linear 0xC0000 is the first flash byte. 0x01 and 0x03 come from the file, 0xAA from the
    // patch at 0xC0001, and the 0xFF at 0xC0003 is flash the image did not reach.
    EXPECT_EQ(podsim::flash_block(0, 0xC0000, 4), (Bytes{0x01, 0xAA, 0x03, 0xFF})) << "patches go on top";
    // Writing the last flash byte, 0xFFFFF, lets the test see that the saved image runs to the end
    // of flash.
    podsim::set_flash(0, 0xFFFFF, {0x5A});
    // The flash file is written at shutdown, so it is read only after this call.
    podsim::shutdown();
    std::ifstream in(tmp.path / "image.bin", std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The saved image is the whole flash, 0x40000 bytes covering linear 0xC0000 to 0xFFFFF, not
    // just the three bytes that were read in.
    ASSERT_EQ(image.size(), 0x40000u);
    EXPECT_EQ(image[1], 0xAA);
    // Image offset 0x3FFFF is linear 0xFFFFF.
    EXPECT_EQ(image[0x3FFFF], 0x5A);
    // The save leaves no image.bin.tmp beside the image.
    EXPECT_FALSE(fs::exists(tmp.path / "image.bin.tmp"));
}

// A scenario's region pod: the versions it holds, what it runs, and its state in the record file at the
// end (an application of 0 leaves it in its bootloader).
TEST(Scenario, RegionPodsTheirVersionsAndTheirStateInTheRecordFile) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    TempDir tmp;
    // First pod: a kit pod with both region versions set. Second: a region pod with only an
    // application of 0. Third: not a region pod at all. Each pod writes its own record file.
    std::ofstream(tmp.path / "scenario.txt")
        << "[pod]\nkind = kit\nregion_pod = yes\nregion_bootloader = 110\nregion_application = 512\n"
           "record_file = one.txt\n[pod]\nregion_pod = yes\nregion_application = 0\nrecord_file = two.txt\n"
           "[pod]\nrecord_file = three.txt\n";
    podsim::init();
    std::string error;
    ASSERT_TRUE(podsim::load_scenario_file((tmp.path / "scenario.txt").string(), &error)) << error;
    // Region 1 holds the bootloader version and region 4 the application version, as the values
    // 110 and 512 show.
    EXPECT_EQ(podsim::region_version(0, 1), 110);
    EXPECT_EQ(podsim::region_version(0, 4), 512);
    // With a non-zero application version, the pod runs its application.
    EXPECT_FALSE(podsim::running_bootloader(0));
    // Without region_bootloader, the bootloader version comes out as 102.
    EXPECT_EQ(podsim::region_version(1, 1), 102);
    EXPECT_EQ(podsim::region_version(1, 4), 0);
    // An application version of 0 keeps the pod in its bootloader.
    EXPECT_TRUE(podsim::running_bootloader(1));
    // Record files are written at shutdown, so they are read only after it.
    podsim::shutdown();
    const auto read = [&](const char* name) {
        std::ifstream in(tmp.path / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The region line must appear whole, between two newlines, giving both versions and what is
    // running.
    EXPECT_NE(read("one.txt").find("\nregion bootloader 110 application 512 running application\n"),
              std::string::npos)
        << read("one.txt");
    EXPECT_NE(read("two.txt").find("\nregion bootloader 102 application 0 running bootloader\n"),
              std::string::npos)
        << read("two.txt");
    // A pod that is not a region pod writes no region line at all.
    EXPECT_EQ(read("three.txt").find("region"), std::string::npos) << read("three.txt");
}

// Gives each D2XX export name its own null slot, which a successful load fills with the function's
// address, then loads the library from the given folder. The program folder is set only for the
// load and cleared afterwards. The slots are returned even when the load fails, so callers can
// check that they stayed null.
std::vector<void*> bind_all(platform::DynLib& lib, const std::string& folder, bool* loaded) {
    std::vector<void*> slots(podsim::d2xx_names().size(), nullptr);
    std::vector<platform::Export> exports;
    for (std::size_t i = 0; i < slots.size(); ++i)
        exports.push_back({podsim::d2xx_names()[i], &slots[i]});
    platform::set_program_folder(folder);
    *loaded = lib.load("VKUSBV1.dll", exports);
    platform::set_program_folder("");
    return slots;
}

// Uses the fake library the way the program does: the scenario is named by an environment
// variable, pods are listed and opened through D2XX calls, frames are written and read back, and
// the saved files are checked after close.
TEST(FakeD2xxLibrary, LoadsListsPodsAndExchangesAFrame) {
    TempDir tmp;
    fs::path flash_file = tmp.path / "flash.bin";
    fs::path scenario = tmp.path / "scenario.txt";
    std::ofstream(scenario) << "[pod]\nserial = VK3000200\ndescription = Velkor one\n"
                               "[pod]\nserial = VK3000201\ndescription = Velkor two\nflash_file = flash.bin\n"
                               "record_file = record.txt\nflash = 0xC0000 12 34\n";
    ::setenv("HALBROOK_PODSIM", scenario.c_str(), 1);
    platform::DynLib lib;
    bool loaded = false;
    std::vector<void*> s = bind_all(lib, HALBROOK_BIN_DIR, &loaded);
    ASSERT_TRUE(loaded) << lib.error();
    EXPECT_EQ(lib.path(), std::string(HALBROOK_BIN_DIR) + "/libvkusbv1.so");
    // Finds a bound function by its D2XX name, or returns null if the name is not in the list.
    auto slot = [&](const char* name) {
        for (std::size_t i = 0; i < s.size(); ++i)
            if (std::string(podsim::d2xx_names()[i]) == name) return s[i];
        return static_cast<void*>(nullptr);
    };
    auto list = reinterpret_cast<FT_ListDevices_fn>(slot("FT_ListDevices"));
    auto open_ex = reinterpret_cast<FT_OpenEx_fn>(slot("FT_OpenEx"));
    auto write = reinterpret_cast<FT_Write_fn>(slot("FT_Write"));
    auto queue = reinterpret_cast<FT_GetQueueStatus_fn>(slot("FT_GetQueueStatus"));
    auto read = reinterpret_cast<FT_Read_fn>(slot("FT_Read"));
    auto close = reinterpret_cast<FT_Close_fn>(slot("FT_Close"));
    std::uint32_t count = 0;
    // With FT_LIST_NUMBER_ONLY, only the count is written; two [pod] sections give 2.
    ASSERT_EQ(list(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    char text[PODSIM_D2XX_TEXT_MAX];
    // With FT_LIST_BY_INDEX, the first argument carries the index in place of a pointer, here 1
    // for the second pod. The pod's description is copied into text.
    ASSERT_EQ(
        list(reinterpret_cast<void*>(std::uintptr_t(1)), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
        FT_OK);
    EXPECT_STREQ(text, "Velkor two");
    FT_HANDLE h = nullptr;
    // The serial selects the second pod, the one with a flash file and a record file.
    ASSERT_EQ(open_ex(const_cast<char*>("VK3000201"), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    // Version text, then a word into RAM and back.
    auto exchange = [&](const Bytes& payload) {
        Bytes f = frame(payload);
        std::uint32_t n = 0;
        EXPECT_EQ(write(h, f.data(), std::uint32_t(f.size()), &n), FT_OK);
        std::uint32_t avail = 0;
        queue(h, &avail);
        Bytes r(avail);
        std::uint32_t got = 0;
        if (avail) read(h, r.data(), avail, &got);
        // got may be smaller than avail, so the buffer is cut to what was actually read.
        r.resize(got);
        return hex_of(r);
    };
    EXPECT_EQ(exchange({0x04, 0x40, 0x58, 0x04}), "EE 35 2E 30 37");
    // The replies to these steps are not checked; only the later reads are.
    exchange({0x07, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0x0C});
    exchange({0x00});
    exchange({0xC8, 0x10, 0x00, 0xCA, 0xFE});
    // The word CA FE written to 0x1000 in the step before comes back.
    EXPECT_EQ(exchange({0xE8, 0x10, 0x00}), "EE CA FE");
    exchange({0xC0, 0x00, 0x30, 0x30, 0x30}); // PPAGE 0x30: the first flash page in the window
    // The two bytes the scenario patched at linear 0xC0000 come back through the paged window.
    EXPECT_EQ(exchange({0x07, 0x05, 0x7F, 0xFE, 0x00, 0x02}), "EE 12 34");
    // Closing the handle is what writes the flash file and the record file.
    EXPECT_EQ(close(h), FT_OK);
    // Closing saved the flash the scenario asked for.
    std::ifstream saved(flash_file, std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // As in the scenario test, the saved image is the full 0x40000 bytes.
    ASSERT_EQ(image.size(), 0x40000u);
    EXPECT_EQ(image[0], 0x12);
    EXPECT_EQ(image[1], 0x34);
    std::ifstream rec(tmp.path / "record.txt");
    std::string record((std::istreambuf_iterator<char>(rec)), std::istreambuf_iterator<char>());
    // The seven exchanges above are recorded as seven commands, with no violations.
    EXPECT_EQ(record, "commands 7\nviolations 0\n");
    ::unsetenv("HALBROOK_PODSIM");
}

// The simulator inside the library stays private to it: a program that links the simulator itself
// (as this test does) and loads the library has two of them that must not meet.
TEST(FakeD2xxLibrary, ExportsOnlyTheD2xxNames) {
    // One slot beyond the D2XX names, for the simulator's own podsim::init symbol, which the
    // library must not export.
    std::vector<void*> slots(podsim::d2xx_names().size() + 1, nullptr);
    std::vector<platform::Export> exports;
    for (std::size_t i = 0; i < podsim::d2xx_names().size(); ++i)
        exports.push_back({podsim::d2xx_names()[i], &slots[i]});
    exports.push_back({"_ZN6podsim4initEv", &slots.back()}); // podsim::init()
    platform::set_program_folder(HALBROOK_BIN_DIR);
    platform::DynLib lib;
    // The load fails because that single symbol is missing, which shows the simulator's functions
    // are not visible from outside the library.
    EXPECT_FALSE(lib.load("VKUSBV1.dll", exports));
    platform::set_program_folder("");
    EXPECT_EQ(lib.error(), "missing export _ZN6podsim4initEv");
}

// The podsim_incomplete build of the library leaves out FT_SetLatencyTimer.
TEST(FakeD2xxLibrary, OneMissingExportAndTheLibraryDoesNotLoad) {
    platform::DynLib lib;
    // loaded starts as true, so the test can see bind_all set it to false.
    bool loaded = true;
    std::vector<void*> s = bind_all(lib, std::string(HALBROOK_BINARY_DIR) + "/podsim_incomplete", &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(lib.error(), "missing export FT_SetLatencyTimer");
    // The load is all or nothing: no slot is filled, not even those whose names the library does
    // export.
    for (void* p : s)
        EXPECT_EQ(p, nullptr);
}

} // namespace
