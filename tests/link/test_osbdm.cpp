// The OSBDM/OSJTAG channel against the simulator's boards: binding the library, listing (with a board in
// its bootloader), opening with the architecture check, the four carried pod commands, the speed in
// 0.5 kHz units, and the BDM layer's block and register accesses through the board's own calls.
#include "link_fixture.h"
#include "link/channel.h"
#include "link/pod_driver.h"
#include "link/transports/osbdm.h"
#include "link/transports/pod_kinds.h"
#include "shell/strings.h"

#include <algorithm>
#include <fstream>

using namespace linktest;

namespace {

// Exact match against the recent trace lines; where a check must see only the lines of one step,
// the test clears the trace first so earlier output cannot satisfy it.
bool traced(const std::string& line) {
    const auto& t = targetlink::recent_trace_lines();
    return std::find(t.begin(), t.end(), line) != t.end();
}

// rfind with position 0 can only match at the start, so this is a starts-with test, used where the
// trace line ends in detail the test does not fix, such as the text after "not assigned(".
bool traced_prefix(const std::string& prefix) {
    for (const auto& l : targetlink::recent_trace_lines())
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// Simulator config for one OSBDM board. In the listing test, target type 4 lists as the S12 board
// and type 2 as the S08 board, while type 12 gets the generic name with target type 0; firmware
// type 1 with type 4 selects the s12 firmware mask.
podsim::PodConfig board(std::uint8_t target_type = 4, std::uint8_t firmware_type = 1) {
    podsim::PodConfig c;
    c.kind = podsim::PodKind::Osbdm;
    c.osbdm.target_type = target_type;
    c.osbdm.firmware_type = firmware_type;
    return c;
}

// Calls of the board that begin with `prefix`.
std::vector<std::string> calls(int pod, const std::string& prefix) {
    std::vector<std::string> out;
    // Keeps the board's records in the order they were made, so tests can compare whole sequences,
    // such as the three write_block calls of one block write.
    for (const auto& c : podsim::osbdm_calls(pod))
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Fixture for the OSBDM channel: each test starts with the simulator's exports bound, and teardown
// undoes the environment variable and USB runtime name that the library-loading test changes, so
// they do not carry into the next test.
class OsbdmTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // ASSERT here ends the test at once if binding fails, instead of letting every later check
        // fail for the same reason.
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
    }
    void TearDown() override {
        ::unsetenv("HALBROOK_PODSIM");
        // Restores the runtime name changed to a missing library in the loading test.
        targetlink::set_osbdm_usb_runtime("libusb-1.0.so.0");
        LinkTest::TearDown();
    }
    // Lists the boards and opens the one of that name.
    bool open_board(const std::string& name) {
        // Listing fills the device table that the open then matches the name or serial against; a
        // name not listed, as "SER07", fails to open.
        targetlink::osbdm_enumerate_usb_devices();
        return targetlink::osbdm_open_device(name);
    }
};

// With one export missing nothing is bound and every operation fails without calling the library.
const char* g_left_out = nullptr;
// Returns null only for the export named in g_left_out and forwards every other name to the
// simulator, so one bind attempt lacks exactly one function.
void* lookup_without(const char* name) {
    return std::string(name) == g_left_out ? nullptr : podsim::osbdm_symbol(name);
}

} // namespace

// Binding is all or nothing: each of three exports is left out in turn, and afterwards the library
// counts as unlinked, the trace names the missing export, and every entry point reports failure or
// zero.
TEST_F(OsbdmTest, BindsAllTwentyFunctionsOrNone) {
    EXPECT_TRUE(targetlink::osbdm_state().linked);
    EXPECT_EQ(podsim::osbdm_names().size(), 20u);
    const int p = add_pod(board());
    for (const char* name : {"osbdm_target_step", "osbdm_read_block", "osbdm_DLL_VERSION"}) {
        SCOPED_TRACE(name);
        g_left_out = name;
        // Cleared per name so the checks below see only this attempt's trace.
        targetlink::clear_trace_lines();
        EXPECT_FALSE(targetlink::osbdm_bind_functions(&lookup_without));
        EXPECT_FALSE(targetlink::osbdm_state().linked);
        EXPECT_TRUE(
            traced(std::string("link_function_to_dll : DLL Load ERROR : ") + name + " not assigned."));
        EXPECT_FALSE(targetlink::osbdm_enumerate_usb_devices());
        EXPECT_TRUE(traced("osbdm_enumerate_usb_devices Early Exit - DLL is not loaded."));
        EXPECT_FALSE(targetlink::osbdm_open_device(""));
        EXPECT_TRUE(traced("osbdm_open_device - ERROR - the library is not loaded. 35789."));
        EXPECT_FALSE(targetlink::osbdm_do_target_reset());
        EXPECT_FALSE(targetlink::osbdm_do_target_halt());
        EXPECT_FALSE(targetlink::osbdm_do_target_go());
        EXPECT_FALSE(targetlink::osbdm_set_target_speed(1000));
        // An unbound library reports speed 0 rather than a stale value.
        EXPECT_EQ(targetlink::osbdm_get_speed(), 0u);
        const std::uint8_t packet[] = {0x07, 0x01};
        EXPECT_FALSE(targetlink::osbdm_sendpacket(packet, 2));
        // The board was added before the loop; an empty call list shows none of the failed
        // operations reached it.
        EXPECT_TRUE(podsim::osbdm_calls(p).empty());
    }
}

// Loads the real shared library from a program folder, then a build lacking one export, then a
// setup whose USB runtime cannot load, checking the trace each time.
TEST_F(OsbdmTest, LibraryFromTheProgramFolderAndTheBuildLackingOneExport) {
    const std::string scenario = (home / "scenario.ini").string();
    // Two pods in the scenario, the second in bootloader mode; the simulator reads this file
    // through the environment variable set next.
    std::ofstream(scenario) << "[pod]\nkind = osbdm\n[pod]\nkind = osbdm\nosbdm_bootloader = yes\n";
    ::setenv("HALBROOK_PODSIM", scenario.c_str(), 1);
    // The loader looks in the program folder, so the loaded path below is that folder plus the
    // library file name.
    platform::set_program_folder(HALBROOK_BIN_DIR);
    targetlink::init_osbdm();
    targetlink::external_load_osbdm_library();
    ASSERT_TRUE(targetlink::osbdm_state().linked);
    EXPECT_TRUE(targetlink::osbdm_state().load_attempted);
    EXPECT_EQ(targetlink::osbdm_state().loaded_path, std::string(HALBROOK_BIN_DIR) + "/libzuzuvovu1.so");
    EXPECT_TRUE(traced("load_osbdm_library : " + targetlink::osbdm_state().loaded_path));
    EXPECT_TRUE(traced("link_function_to_dll : osbdm_write_fill linked properly."));
    ASSERT_TRUE(targetlink::osbdm_enumerate_usb_devices());
    // Devices are indexed from 1: with two boards the entries are devices[1] and devices[2], the
    // bootloader board second.
    ASSERT_EQ(targetlink::osbdm_device_count(), 2u);
    EXPECT_EQ(targetlink::osbdm_state().devices[1].name, "Embedded S12 OSBDM/OSJTAG Device");
    EXPECT_EQ(targetlink::osbdm_state().devices[2].name, "Embedded OSBDM/OSJTAG Device - Bootloader Mode");
    // Shut down before init_osbdm runs again with another folder.
    targetlink::shutdown_osbdm();

    // The build without osbdm_write_fill counts as not loaded and names the export.
    platform::set_program_folder(std::string(HALBROOK_BINARY_DIR) + "/podsim_incomplete");
    targetlink::clear_trace_lines();
    targetlink::init_osbdm();
    targetlink::external_load_osbdm_library();
    EXPECT_FALSE(targetlink::osbdm_state().linked);
    // Only the missing export is reported; the absent read_block error shows the other exports
    // bound before the bind was judged a failure.
    EXPECT_TRUE(traced_prefix("link_function_to_dll : DLL Load ERROR : osbdm_write_fill not assigned("));
    EXPECT_FALSE(traced_prefix("link_function_to_dll : DLL Load ERROR : osbdm_read_block"));
    EXPECT_TRUE(traced("Unable to load OSBDMDRIVER : ZUZUVOVU1.DLL"));
    // With the bind failed, listing fails and the device count stays 0.
    EXPECT_FALSE(targetlink::osbdm_enumerate_usb_devices());
    EXPECT_EQ(targetlink::osbdm_device_count(), 0u);

    // Without the USB runtime the library is not even tried.
    platform::set_program_folder(HALBROOK_BIN_DIR);
    // A runtime name that cannot load; the teardown restores the usual one.
    targetlink::set_osbdm_usb_runtime("libhalbrook-no-such-usb.so");
    targetlink::clear_trace_lines();
    targetlink::init_osbdm();
    targetlink::external_load_osbdm_library();
    EXPECT_FALSE(targetlink::osbdm_state().linked);
    EXPECT_TRUE(traced("ERROR Loading libusb dll (libhalbrook-no-such-usb.so)..."));
    // No load_osbdm_library line: once the USB runtime fails, the OSBDM library load is never
    // attempted.
    EXPECT_FALSE(traced_prefix("load_osbdm_library"));
}

// Boards are added bootloader first, then types 4, 2 and 12; the debug boards list in that order
// as SER01 to SER03 and the bootloader board comes last with an empty serial.
TEST_F(OsbdmTest, ListsBoardsByArchitectureAndTheBootloaderBoardLast) {
    podsim::PodConfig loader = board();
    loader.osbdm.bootloader = true;
    add_pod(loader);
    add_pod(board(4));
    add_pod(board(2));
    add_pod(board(12));
    ASSERT_TRUE(targetlink::osbdm_enumerate_usb_devices());
    const auto& s = targetlink::osbdm_state();
    ASSERT_EQ(s.device_count, 4u);
    struct Row {
        const char* name;
        const char* serial;
        std::uint8_t target_type;
    };
    const Row rows[] = {{"Embedded S12 OSBDM/OSJTAG Device", "SER01", 4},
                        {"Embedded S08 OSBDM/OSJTAG Device", "SER02", 2},
                        {"Embedded OSBDM/OSJTAG Device", "SER03", 0},
                        {"Embedded OSBDM/OSJTAG Device - Bootloader Mode", "", 0}};
    // Runs 1 to 4 because the device table is indexed from 1, while rows starts at 0.
    for (std::uint32_t i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.devices[i].description, rows[i - 1].name);
        EXPECT_EQ(s.devices[i].name, rows[i - 1].name);
        EXPECT_EQ(s.devices[i].serial, rows[i - 1].serial);
        EXPECT_EQ(s.devices[i].version.target_type, rows[i - 1].target_type);
    }
    // Software 3 and build 40 are what the connect test later shows as "Flash Version 3.40".
    EXPECT_EQ(s.devices[1].version.software, 3);
    EXPECT_EQ(s.devices[1].version.build, 40);
    // Listing alone opens no board.
    EXPECT_FALSE(s.device_open);

    // Through the port table: after the FTDI pods, with their names and descriptions.
    add_pod(podsim::PodConfig{});
    // Marking the table invalid makes the refresh rebuild it and so see the added pod.
    targetlink::hub_state().port_table_valid = false;
    targetlink::refresh_port_table();
    EXPECT_EQ(targetlink::usb_device_serial(1), "VK3000001");
    EXPECT_EQ(targetlink::usb_device_serial(2), "Embedded S12 OSBDM/OSJTAG Device");
    EXPECT_EQ(targetlink::usb_device_description(5), "Embedded OSBDM/OSJTAG Device - Bootloader Mode");
    EXPECT_EQ(targetlink::hub_state().usb_pod_count, 5u);
    EXPECT_TRUE(traced("osbdm_number_of_devices=4"));

    // More than 19 boards: none.
    restart_link();
    // Each restart here is followed by a fresh bind before boards are added or listed.
    ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
    // Twenty boards is one over the 19 the listing accepts, so it reports none rather than a
    // partial list.
    for (int i = 0; i < 20; ++i)
        add_pod(board());
    targetlink::osbdm_enumerate_usb_devices();
    EXPECT_EQ(targetlink::osbdm_device_count(), 0u);
    EXPECT_TRUE(traced("internal_num_osbdm_devices forced to 0."));
}

// Only a type-4 board in debug mode opens; S08 boards and the bootloader board show a message box,
// an unknown type is refused silently, and an empty name opens only when exactly one board is
// listed.
TEST_F(OsbdmTest, OpensOnlyAnHcs12BoardInDebugMode) {
    struct Case {
        const char* what;
        std::vector<podsim::PodConfig> boards;
        std::string name;
        bool opens;
        std::string message; // shown in a box; empty: none
    };
    podsim::PodConfig loader = board();
    loader.osbdm.bootloader = true;
    const std::string bootloader_text =
        "Error - The OSBDM/OSJTAG is currently in bootloader mode. Remove the "
        "bootloader jumper on the IRQ line, plug and unplug the board with the "
        "OSBDM/OSJTAG circuit, and retry the connection.";
    // By serial, SER02 is the type-4 board, the second one added, and it opens; SER01 here is the
    // S08 board.
    const std::vector<Case> cases = {
        {"S12 by name", {board(2), board(4)}, "Embedded S12 OSBDM/OSJTAG Device", true, ""},
        {"S12 by serial", {board(2), board(4)}, "SER02", true, ""},
        {"S08 embedded", {board(2, 1)}, "SER01", false, "wrong debug architecture(S08-Embedded). "},
        {"S08 generic", {board(2, 0)}, "SER01", false, "wrong debug architecture(S08-). "},
        {"unknown type, no box", {board(12)}, "SER01", false, ""},
        {"bootloader board",
         {loader},
         "Embedded OSBDM/OSJTAG Device - Bootloader Mode",
         false,
         bootloader_text},
        {"empty name, one board", {board()}, "", true, ""},
        {"empty name, two boards", {board(), board()}, "", false, ""},
        {"no such name", {board()}, "SER07", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart_link();
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        status.lines.clear();
        for (const auto& b : c.boards)
            add_pod(b);
        EXPECT_EQ(open_board(c.name), c.opens);
        EXPECT_EQ(targetlink::osbdm_state().device_open, c.opens);
        // The requested name is recorded whether or not the open succeeds, including the empty
        // name.
        EXPECT_EQ(targetlink::osbdm_state().last_opened_name, c.name);
        if (c.message.empty()) {
            EXPECT_FALSE(status.has("Error - The OSBDM/OSJTAG"));
        } else {
            EXPECT_TRUE(status.has(c.message));
        }
        // A refused board is closed again: its calls fail.
        std::uint8_t b = 0;
        // A one-byte read at 0x1000 succeeds only on an opened board.
        EXPECT_EQ(targetlink::osbdm_do_read_block(0, 8, 0x1000, &b, 1), c.opens);
    }

    // A board whose version query fails is left closed.
    restart_link();
    ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
    const int p = add_pod(board());
    targetlink::osbdm_enumerate_usb_devices();
    podsim::add_osbdm_status(p, {"osbdm_get_version", 5, 0, 1});
    EXPECT_FALSE(targetlink::osbdm_open_device("SER01"));
    EXPECT_FALSE(targetlink::osbdm_state().device_open);
    EXPECT_EQ(targetlink::osbdm_state().osbdm_last_error_status, 5);
    std::uint8_t b = 0;
    EXPECT_FALSE(targetlink::osbdm_do_read_block(0, 8, 0x1000, &b, 1));
    EXPECT_TRUE(targetlink::osbdm_open_device("SER01"));
}

// Sub-commands 0x01, 0x33, 0x34 and 0xAA after 0x07 pass through unchanged; the reply starts with
// 0xEE followed by the board's two feature bytes, 1 + 2 = 3 bytes.
TEST_F(OsbdmTest, CarriesFourPodCommandsWithTheHostsAcknowledge) {
    podsim::PodConfig c = board();
    c.osbdm.feature_reply = {0x12, 0x34};
    const int p = add_pod(c);
    ASSERT_TRUE(open_board("SER01"));
    podsim::clear_records(p);
    for (std::uint8_t sub : {0x01, 0x33, 0x34, 0xAA}) {
        SCOPED_TRACE(int(sub));
        const std::uint8_t packet[] = {0x07, sub, 0x5A};
        ASSERT_TRUE(targetlink::osbdm_sendpacket(packet, 3));
        std::uint8_t reply[64] = {};
        std::uint32_t count = 0;
        ASSERT_TRUE(targetlink::osbdm_receivepacket(reply, sizeof reply, count, 100));
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(reply[0], 0xEE);
        EXPECT_EQ(reply[1], 0x12);
        EXPECT_EQ(reply[2], 0x34);
    }
    EXPECT_EQ(wire(p), (std::vector<std::string>{"07 01 5A", "07 33 5A", "07 34 5A", "07 AA 5A"}));

    // Any other packet is refused before the library sees it, and so is one longer than 56 bytes.
    podsim::clear_records(p);
    targetlink::clear_trace_lines();
    const std::uint8_t other[] = {0x07, 0x02};
    EXPECT_FALSE(targetlink::osbdm_sendpacket(other, 2));
    EXPECT_TRUE(traced("ERROR - Command is OSBDM_ILLEGAL."));
    const std::uint8_t read_bd[] = {0xE4, 0xFF, 0x01};
    EXPECT_FALSE(targetlink::osbdm_sendpacket(read_bd, 3));
    std::vector<std::uint8_t> big(57, 0);
    big[0] = 0x07, big[1] = 0x34;
    EXPECT_FALSE(targetlink::osbdm_sendpacket(big.data(), 57));
    EXPECT_TRUE(traced("OSBDM_sendpacket: Error... OSBDM packet too large 57 bytes"));
    EXPECT_TRUE(podsim::commands(p).empty());
    big.resize(56);
    EXPECT_TRUE(targetlink::osbdm_sendpacket(big.data(), 56));

    // The copy takes the packet's own length: the exchange buffer behind it stays as it was.
    auto& buf = targetlink::osbdm_state().exchange_buffer;
    std::fill(buf.begin(), buf.end(), 0x77);
    std::uint8_t packet[64];
    std::fill(std::begin(packet), std::end(packet), 0x55);
    packet[0] = 0x07, packet[1] = 0x34, packet[2] = 0x01;
    podsim::clear_records(p);
    ASSERT_TRUE(targetlink::osbdm_sendpacket(packet, 3));
    EXPECT_EQ(wire(p), std::vector<std::string>{"07 34 01"});
    EXPECT_EQ(buf[5], 0x77);
    EXPECT_EQ(buf[63], 0x77);

    // The reply buffer's room goes to the library: a larger reply fails and writes nothing past it.
    restart_link();
    ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
    // Replies of 56, 57 and 70 bytes: the send succeeds up to 62 bytes, so 57 passes and 70 fails,
    // while the receive into a 64-byte buffer succeeds only for 56.
    for (const std::size_t size : {56u, 57u, 70u}) {
        SCOPED_TRACE(size);
        // Each size gets a fresh link and a single board, so SER01 is always the board with that
        // reply size.
        restart_link();
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        podsim::PodConfig big_reply = board();
        big_reply.osbdm.feature_reply.assign(size, 0x3C);
        add_pod(big_reply);
        ASSERT_TRUE(open_board("SER01"));
        const std::uint8_t sync[] = {0x07, 0x01};
        const bool sent = targetlink::osbdm_sendpacket(sync, 2);
        EXPECT_EQ(sent, size <= 62);
        std::uint8_t reply[64] = {};
        std::uint32_t count = 0;
        EXPECT_EQ(sent && targetlink::osbdm_receivepacket(reply, sizeof reply, count, 100), size == 56);
    }
}

// Port 21 selects the OSBDM subtype; an allowed pod command leaves HS_ERROR non-zero, a refused
// one sets it to 0 and the channel's link error non-zero.
TEST_F(OsbdmTest, PodCommandsThroughTheBdmLayerAndTheClosingCommand) {
    const int p = add_pod(board());
    open_port(21);
    ASSERT_EQ(targetlink::hub_state().usb_subtype, targetlink::USB_OSBDM);
    ASSERT_TRUE(targetlink::connect_target());
    podsim::clear_records(p);
    targetlink::bdm_put_byte(0x07);
    targetlink::bdm_send_and_execute(0x34);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_EQ(wire(p), std::vector<std::string>{"07 34"});

    targetlink::bdm_put_byte(0x07);
    targetlink::bdm_send_and_execute(0x02);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_NE(targetlink::open_channel()->link_error(), 0);

    // Closing a board in use sends 07 33 first.
    targetlink::bdm_state().HS_ERROR = 0xFFFF;
    targetlink::osbdm_state().osbdm_last_error_status = 0;
    podsim::clear_records(p);
    targetlink::usb_close();
    EXPECT_EQ(wire(p), std::vector<std::string>{"07 33"});
    EXPECT_FALSE(targetlink::osbdm_state().device_open);
}

// 1500 Hz reads back as 1500; setting 1000 kHz sends 2000 half-kilohertz units, and 0 and -3 are
// refused without a board call, leaving exactly one set_speed record.
TEST_F(OsbdmTest, SpeedInHalfKilohertz) {
    podsim::PodConfig c = board();
    c.base_hz = 1500; // the board's clock: its speed reads 3 units of 0.5 kHz
    const int p = add_pod(c);
    ASSERT_TRUE(open_board("SER01"));
    EXPECT_EQ(targetlink::osbdm_get_speed(), 1500u);
    EXPECT_TRUE(targetlink::osbdm_set_target_speed(1000));
    EXPECT_FALSE(targetlink::osbdm_set_target_speed(0));
    EXPECT_FALSE(targetlink::osbdm_set_target_speed(-3));
    EXPECT_EQ(calls(p, "osbdm_set_speed"), std::vector<std::string>{"osbdm_set_speed 2000"});
}

// The requested 350 ms receive time-out reaches the library unchanged; with debug time-outs on it
// becomes 5000000; switched off again at the end.
TEST_F(OsbdmTest, DebugTimeoutsReachTheReceiveTimeout) {
    add_pod(board());
    ASSERT_TRUE(open_board("SER01"));
    const std::uint8_t sync[] = {0x07, 0x01};
    std::uint8_t reply[64];
    std::uint32_t count = 0;
    ASSERT_TRUE(targetlink::osbdm_sendpacket(sync, 2));
    ASSERT_TRUE(targetlink::osbdm_receivepacket(reply, sizeof reply, count, 350));
    EXPECT_TRUE(traced("osbdm_receivepacket(350) - start"));
    targetlink::osbdm_set_debug_timeouts(true);
    ASSERT_TRUE(targetlink::osbdm_sendpacket(sync, 2));
    ASSERT_TRUE(targetlink::osbdm_receivepacket(reply, sizeof reply, count, 350));
    EXPECT_TRUE(traced("osbdm_receivepacket(5000000) - start"));
    targetlink::osbdm_set_debug_timeouts(false);
}

// Connecting reads the board's version 3.40 and sets the speed; block and register accesses then
// go through the board's read and write calls.
TEST_F(OsbdmTest, BdmLayerUsesTheBoardsOwnCalls) {
    const int pod = add_pod(board());
    open_port(21);
    ASSERT_EQ(targetlink::hub_state().usb_subtype, targetlink::USB_OSBDM);
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("BDM CORVEX detected - Flash Version 3.40"));
    EXPECT_TRUE(podsim::link_in_window(pod));
    // The speed goes back in 0.5 kHz units: twice the kilohertz of the speed read.
    const auto set = calls(pod, "osbdm_set_speed ");
    ASSERT_FALSE(set.empty());
    const std::uint32_t units = std::stoul(set.back().substr(16));
    EXPECT_NEAR(units * 500.0, podsim::bdm_clock_hz(pod), podsim::bdm_clock_hz(pod) * 0.06);
    EXPECT_EQ(targetlink::transfer_block_size(), 56u);

    targetlink::bdm_write_word(0x1200, 0xA1B2);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1200), 0xA1);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1201), 0xB2);
    EXPECT_EQ(targetlink::bdm_read_word(0x1200), 0xA1B2);
    targetlink::bdm_write_byte(0x1203, 0x7E);
    EXPECT_EQ(targetlink::bdm_read_byte(0x1203), 0x7E);
    // One word read is one call; 0x1200 appears in decimal as 4608 with a count of 2.
    EXPECT_EQ(calls(pod, "osbdm_read_block 0 16 4608 2").size(), 1u);

    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x30 + i);
    podsim::clear_records(pod);
    const std::uint64_t before = clock.waited();
    // 100 bytes go out as 48 + 48 + 4 at 8192, 8240 and 8288 (0x2000, +48, +96), and at least 4000
    // µs of waiting is counted per call.
    targetlink::bdm_write_block(0x2000, 100, data.data());
    EXPECT_EQ(calls(pod, "osbdm_write_block"),
              (std::vector<std::string>{"osbdm_write_block 0 8 8192 48", "osbdm_write_block 0 8 8240 48",
                                        "osbdm_write_block 0 8 8288 4"}));
    EXPECT_GE(clock.waited() - before, 3 * 4000u);
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2000, 100), data);
    std::vector<std::uint8_t> back(100);
    targetlink::bdm_read_block(0x2000, 100, back.data());
    EXPECT_EQ(back, data);

    // Registers: CPU register 1 is X, the CCR lies in the BDM register space.
    engine::mcu_state().reg_X = 0x4242;
    targetlink::bdm_write_cpu_registers();
    EXPECT_EQ(podsim::registers(pod).x, 0x4242);
    EXPECT_FALSE(calls(pod, "osbdm_write_block 1 16 1 2").empty());
    // 65286 is 0xFF06 in decimal.
    EXPECT_FALSE(calls(pod, "osbdm_write_block 3 8 65286 1").empty());
    EXPECT_TRUE(targetlink::bdm_register_test());
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();

    // A failed board call is a lost link.
    podsim::add_osbdm_status(pod, {"osbdm_read_block", 9, 0, 1});
    recovery.answer = [&] { return targetlink::RECOVERY_RETRY; };
    EXPECT_EQ(targetlink::bdm_read_word(0x1200), 0xA1B2);
    EXPECT_EQ(recovery.calls, 1);
}

// Erasing 0x10B0 to 0x11FF sets 0x150 bytes to 0xFF and is traced in decimal as 4272 4607;
// programming four bytes then verifies, and a buffer differing in the last byte does not.
TEST_F(OsbdmTest, BootloaderPassThroughsAndFirmwareMask) {
    podsim::PodConfig loader = board();
    loader.osbdm.bootloader = true;
    const int p = add_pod(loader);
    ASSERT_TRUE(targetlink::osbdm_bootloader_open_device_in_bootloader_mode());
    ASSERT_TRUE(targetlink::osbdm_bootloader_erase_flash_block(0x10B0, 0x11FF));
    EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 0x150), std::vector<std::uint8_t>(0x150, 0xFF));
    const std::vector<std::uint8_t> image = {0x12, 0x34, 0x56, 0x78};
    ASSERT_TRUE(targetlink::osbdm_bootloader_program_flash_block(0x10B0, 4, image.data()));
    EXPECT_TRUE(targetlink::osbdm_bootloader_verify_flash_block(0x10B0, 4, image.data()));
    const std::vector<std::uint8_t> other = {0x12, 0x34, 0x56, 0x00};
    EXPECT_FALSE(targetlink::osbdm_bootloader_verify_flash_block(0x10B0, 4, other.data()));
    EXPECT_EQ(calls(p, "osbdm_bootloader_erase"),
              std::vector<std::string>{"osbdm_bootloader_erase_flash_block 4272 4607"});
    EXPECT_TRUE(targetlink::osbdm_bootloader_close_device());

    // Target type, firmware type and id together select the mask: type 0 depends on the firmware
    // type, and type 2 with id 6 is unsupported like types 6 and 10.
    struct Mask {
        std::uint8_t target_type, firmware_type, osbdm_id;
        const char* mask;
    };
    const Mask masks[] = {{0, 1, 0, "osbdmens_embedded_cfv234.*"},
                          {0, 0, 0, "osbdmens_generic_cfv234.*"},
                          {1, 0, 0, "osbdmens_cfv1.*"},
                          {2, 0, 0, "osbdmens_s08.*"},
                          {2, 0, 6, "Architecture_Not_Supported.*"},
                          {3, 0, 0, "osbdmens_rs08.*"},
                          {4, 1, 0, "osbdmens_s12.*"},
                          {5, 0, 0, "osbdmens_dsc.*"},
                          {6, 0, 0, "Architecture_Not_Supported.*"},
                          {7, 0, 0, "osbdmens_arm.*"},
                          {8, 0, 0, "osbdmens_eppc.*"},
                          {9, 0, 0, "osbdmens_s12z.*"},
                          {10, 0, 0, "Architecture_Not_Supported.*"}};
    // Each is among the images no output of either program may replace.
    const std::vector<std::string> images = targetlink::firmware_image_patterns();
    for (const Mask& m : masks) {
        auto& v = targetlink::osbdm_state().version;
        v.target_type = m.target_type, v.firmware_type = m.firmware_type, v.osbdm_id = m.osbdm_id;
        EXPECT_EQ(targetlink::osbdm_firmware_file_mask(), m.mask) << int(m.target_type);
        EXPECT_NE(std::find(images.begin(), images.end(), m.mask), images.end()) << m.mask;
    }

    // Identification hands the updater the mask of the board's images, in the program folder.
    restart_link();
    ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
    podsim::PodConfig s12 = board();
    s12.osbdm.software_version = 4;
    add_pod(s12);
    open_port(21);
    // Identification hands the updater the s12 mask prefixed with the program folder.
    targetlink::detect_interface();
    EXPECT_EQ(targetlink::firmware_handoff().firmware_file_pattern,
              shell::AddBackSlash(platform::program_folder()) + "osbdmens_s12.*");

    // After an update the board comes back in debug mode under the name it was opened by.
    restart_link();
    ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
    add_pod(board());
    ASSERT_TRUE(open_board("SER01"));
    // The board opened as SER01 is reopened in debug mode under that name and is open afterwards.
    EXPECT_TRUE(targetlink::osbdm_bootloader_reopen_last_osbdm_device_in_debug_mode());
    EXPECT_TRUE(targetlink::osbdm_state().device_open);
}
