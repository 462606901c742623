// Port table, numbering, names and channel opening.
#include "link_fixture.h"
#include "link/transports/pod_kinds.h"
#include "lpt_adapter.h"
#include "tests/support/kit_link.h"
#include "platform/registry.h"

using namespace linktest;

namespace {
// Builds a simulated pod from only a serial and a description. The listing test below keeps pods
// "vk3lower" and "VK3000002" but drops one with the description "Someone Else" and one with the
// serial "XX3000001". So both fields decide whether a pod is listed, and letter case made no
// difference in the cases shown.
podsim::PodConfig pod(const std::string& serial, const std::string& description = "Velkor USB BDM") {
    podsim::PodConfig c;
    c.serial = serial;
    c.description = description;
    return c;
}
} // namespace

TEST_F(LinkTest, FtdiListingFiltersAndNumbersPods) {
    add_pod(pod("vk3lower"));
    add_pod(pod("VK3OTHER", "Someone Else"));
    add_pod(pod("XX3000001"));
    add_pod(pod("VK3000002", "velkor pod"));
    // The table is built again here because the pods were added after the fixture started.
    targetlink::refresh_port_table();
    const auto& f = targetlink::ftdi_state();
    // Only two of the four pods pass the filter. They are numbered from 1 in ftdi_serials, not
    // from 0, and they keep their order of addition: the first pod is entry 1 and the fourth is
    // entry 2.
    ASSERT_EQ(f.ftdi_pod_count, 2u);
    EXPECT_EQ(f.ftdi_serials[1], "vk3lower");
    EXPECT_EQ(f.ftdi_serials[2], "VK3000002");
    // Port 21 is the first USB number, so it carries the first listed pod's serial as its first
    // name. Port 22's third name is its family name "USB2". Port 23 has no pod and keeps address
    // 0.
    EXPECT_EQ(targetlink::hub_state().port_table[21].names[0], "vk3lower");
    EXPECT_EQ(targetlink::hub_state().port_table[22].names[2], "USB2");
    EXPECT_EQ(targetlink::hub_state().port_table[23].address, 0u);
}

TEST_F(LinkTest, MoreThanNineteenPodsStayInsideTheirRange) {
    // The loop adds 21 pods, with serials VK3100 to VK3120, and then one kit pod, which is more
    // than the USB range can number.
    for (int i = 0; i < 21; ++i)
        add_pod(pod("VK3" + std::to_string(100 + i)));
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    add_pod(testsupport::kit_pod("Velkor,USB-CX-12,KT1"));
    targetlink::refresh_port_table();
    // Both counters stop at 19. Port 39 is the last USB number (21 + 18) and holds the 19th pod,
    // VK3118. Port 40 stays empty, and port 41 is still COM1, so the extra pods do not spill into
    // the serial range. The pods left out are reported with a "not numbered" status line.
    EXPECT_EQ(targetlink::ftdi_state().ftdi_pod_count, 19u);
    EXPECT_EQ(targetlink::hub_state().usb_pod_count, 19u);
    EXPECT_EQ(targetlink::hub_state().port_table[39].names[0], "VK3118");
    EXPECT_EQ(targetlink::hub_state().port_table[40].address, 0u);
    EXPECT_EQ(targetlink::hub_state().port_table[41].names[0], "COM1");
    EXPECT_TRUE(status.has("not numbered"));
}

TEST_F(LinkTest, FtdiOpenBoundsAndMissingLibrary) {
    const int p = add_pod();
    open_port();
    targetlink::Channel* open = targetlink::open_channel();
    ASSERT_NE(open, nullptr);
    // With one pod, channel indices 0 and 2 both fall outside 1..count and give null. The check on
    // the next line shows that these failed opens leave the channel that is already open in place.
    EXPECT_EQ(targetlink::FtdiChannel::open(0), nullptr);
    EXPECT_EQ(targetlink::FtdiChannel::open(2), nullptr);
    EXPECT_EQ(targetlink::open_channel(), open);
    (void)p;
    // Without the library there are no pods and no message.
    status.lines.clear();
    targetlink::unload_ftdi_library();
    targetlink::ftdi_enumerate_maker_pods();
    EXPECT_EQ(targetlink::ftdi_device_count(), 0u);
    // After unloading, enumeration finds no devices, and the last status holds the value 7 that
    // the next checks compare against.
    EXPECT_EQ(targetlink::ftdi_state().ftdi_last_status, 7u);
    // The channel opened before the unload stays usable as an object. It reports nothing pending,
    // and its link error equals the stored last status.
    auto* channel = dynamic_cast<targetlink::FtdiChannel*>(open);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->pending(), 0u);
    EXPECT_EQ(channel->link_error(), 7);
    // A load from this path fails, and the emptiness check after it shows that the failure adds no
    // status line.
    EXPECT_FALSE(targetlink::load_ftdi_library((home / "VKUSBV1.dll").string()));
    EXPECT_TRUE(status.lines.empty());
    // A set with one entry missing counts as not loaded, and names the entry.
    EXPECT_FALSE(targetlink::ftdi_bind_functions([](const char* name) -> void* {
        return std::string(name) == "FT_EE_Program" ? nullptr : podsim::d2xx_symbol(name);
    }));
    EXPECT_TRUE(status.has("FT_EE_Program not found in Velkor USB-FTDI DLL."));
    EXPECT_FALSE(targetlink::ftdi_state().ftdi_loaded);
}

TEST_F(LinkTest, LoadPortDriverEdges) {
    add_pod(pod("VK3000001"));
    const int second = add_pod(pod("VK3000002"));
    // Port 21 is opened first so that every failing call below can be checked against a live
    // channel and a known open port number.
    open_port(21);
    targetlink::Channel* open = targetlink::open_channel();
    ASSERT_NE(open, nullptr);
    // Out of range: fails and leaves 21 as the open port number.
    for (std::uint16_t bad : {std::uint16_t(0), std::uint16_t(190)}) {
        EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(bad));
        EXPECT_EQ(targetlink::hub_state().open_port_number, 21);
    }
    // An absent port fails without closing the open channel.
    EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(25));
    EXPECT_EQ(targetlink::open_channel(), open);
    // The same port again is not reopened.
    targetlink::hub_state().open_port_number = 21;
    EXPECT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
    EXPECT_EQ(targetlink::open_channel(), open);
    // A USB open that fails leaves no subtype and port 0.
    podsim::unplug(second);
    EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(22));
    EXPECT_EQ(targetlink::hub_state().usb_subtype, targetlink::USB_NONE);
    EXPECT_EQ(targetlink::hub_state().open_port_number, 0);
    // The interface type follows the number's range (the kernel lists a parallel port at 0x378).
    linktest::SimPortIo ports;
    ports.ports = {0x378};
    platform::set_port_io(&ports);
    // The user address for parallel slot 1 is written, and the table is marked invalid so that the
    // next load does not take the old table as current.
    targetlink::write_user_lpt_address(1, 0x378);
    targetlink::hub_state().port_table_valid = false;
    EXPECT_TRUE(targetlink::LOAD_PORT_DRIVER(1));
    EXPECT_EQ(targetlink::hub_state().interface_type, targetlink::IFACE_PARALLEL);
    // The first base address is the given 0x378 and the third is 0x37A, that is, the base plus 2.
    EXPECT_EQ(targetlink::hub_state().base_address[0], 0x378u);
    EXPECT_EQ(targetlink::hub_state().base_address[2], 0x37Au);
    // The channel is closed and the simulated port I/O removed, so the calls after this and later
    // tests do not reach the simulated hardware.
    targetlink::close_port_driver();
    platform::set_port_io(nullptr);
    // COM ports are always listed, but there is no serial layer to open them with yet.
    EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(43));
    EXPECT_EQ(targetlink::hub_state().interface_type, targetlink::IFACE_SAP);
}

TEST_F(LinkTest, DescriptionsAndAddressTexts) {
    add_pod();
    targetlink::refresh_port_table();
    struct Case {
        int port;
        const char* text;
    };
    // The numbers map to families as follows: 1.. are LPT, 11.. are PCI cards, 21.. are USB, 41..
    // are COM and 61 is ethernet. A second USB list starts at 101, 121 is another ethernet list,
    // and 163 and 189 carry USB3 and USB9. Gaps such as 10, 20 and 120, and any number from 190
    // up, belong to no family.
    const Case cases[] = {
        {1, "LPT1 : Parallel Port 1 (Not Detected)"},
        {11, "PCI1 : BDM Zephrin Card 1 (Not Detected)"},
        {21, "USB1 : Velkor USB BDM (VK3000001)"},
        {25, "USB5 : Not Detected."},
        {43, "COM3 : Serial Port 3"},
        {61, "Ethernet Device : Not Detected."},
        {101, "USB1 : Not Detected."},
        {121, "Ethernet Device : Not Detected."},
        {163, "USB3 : Not Detected."},
        {189, "USB9 : Not Detected."},
        // Numbers of no family.
        {10, "Port10 is Invalid."},
        {20, "Port20 is Invalid."},
        {120, "Port120 is Invalid."},
        {190, "Port190 is Invalid."},
        {200, "Port200 is Invalid."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(targetlink::port_description(c.port), c.text) << c.port;
    // The address argument is used as given and printed as four uppercase hex digits, so 0x278
    // reads "0278".
    EXPECT_EQ(targetlink::port_description_for(2, 0x278), "LPT2 : Parallel Port 2 (Address 0278)");
    // For a found USB pod the address text is the pod's serial. For a COM port it is the COM name,
    // so 44 gives "COM4" even though 0x100 is passed.
    EXPECT_EQ(targetlink::port_address_text(21, 0x100), "VK3000001");
    EXPECT_EQ(targetlink::port_address_text(44, 0x100), "COM4");
    // A parallel port's address is the one given, found or not; other families only answer for a
    // port the scan found.
    EXPECT_EQ(targetlink::port_address_text(3, 0x3BC), "03BC");
    EXPECT_EQ(targetlink::port_address_text(12, 0x100), "");
    EXPECT_EQ(targetlink::port_address_text(25, 0x100), "");
    EXPECT_EQ(targetlink::port_address_text(10, 0x100), "");
    EXPECT_EQ(targetlink::port_address_text(101, 0x100), "");
}

TEST_F(LinkTest, KitDescriptionsAreRewritten) {
    testsupport::KitBound kit;
    // The kit binding must be in place before kit pods are added; otherwise their identification
    // strings would not be rewritten.
    ASSERT_TRUE(kit.bound);
    for (const char* ident :
         {"Velkor,USB-CX-12 (FS) Velkor,K1", "Velkor,USB-CX-12 FX REV 3,K2", "Velkor,USB-CX-12 : DEMO,K3"})
        add_pod(testsupport::kit_pod(ident));
    targetlink::refresh_port_table();
    // Each identification string is split at its commas, and the last field becomes the name in
    // parentheses. The "USB-CX-12" model texts are rewritten: "(FS) Velkor" becomes "Corvex
    // Universal Velkor" and "FX REV 3" becomes "Corvex Universal FX REV 3". The ": DEMO" variant
    // becomes just "DEMO" and gains a trailing " *".
    EXPECT_EQ(targetlink::port_description(21), "USB1 : Corvex Universal Velkor (K1)");
    EXPECT_EQ(targetlink::port_description(22), "USB2 : Corvex Universal FX REV 3 (K2)");
    EXPECT_EQ(targetlink::port_description(23), "USB3 : DEMO (K3) *");
}

TEST_F(LinkTest, FindPortByName) {
    add_pod();
    struct Case {
        const char* name;
        std::uint8_t type, family;
        int port; // 0: not found
    };
    // The type argument limits the search to a family. "ttyS3" is found as port 44 only under type
    // 2 and is not found under type 1. Serials match without regard to case, as "vk3000001" finds
    // port 21. "LPT1" under type 0 is not found.
    const Case cases[] = {
        {"USB1", 1, 0, 21}, {"vk3000001", 1, 0, 21}, {"ttyS3", 2, 0, 44}, {"ttyS3", 1, 0, 0},
        {"COM2", 2, 0, 42}, {"COM2", 4, 3, 42},      {"LPT1", 0, 0, 0},   {"nothing", 4, 3, 0},
    };
    for (const Case& c : cases) {
        // The port starts at 999 so the check can prove that a failed search leaves the output
        // untouched.
        std::uint16_t port = 999;
        const bool found = targetlink::find_port_by_name(false, c.type, port, c.name, c.family);
        EXPECT_EQ(found, c.port != 0) << c.name;
        EXPECT_EQ(port, c.port ? c.port : 999) << c.name;
    }
    // A dotted address is taken as a user device of both ethernet lists.
    std::uint16_t port = 0;
    // When the first argument is true, an unknown dotted address is added as a user device. It
    // lands at 61 in the first ethernet list and, as find_ethernet_port shows, at 121 in the
    // second.
    EXPECT_TRUE(targetlink::find_port_by_name(true, 2, port, "192.168.1.20", 0));
    EXPECT_EQ(port, 61);
    EXPECT_EQ(targetlink::port_settings_name(61), "192.168.1.20");
    EXPECT_EQ(targetlink::port_description(61), "IP=192.168.1.20 , Name=User Specified     (Vortan)");
    std::uint16_t trace_port = 0;
    targetlink::find_ethernet_port("192.168.1.20", trace_port, false, true);
    EXPECT_EQ(trace_port, 121);
    // Starting from port 21 confines the search to the USB family, so "USB1" resolves to 21.
    port = 21;
    EXPECT_TRUE(targetlink::find_port_by_name_in_current_family(false, "USB1", port));
    EXPECT_EQ(port, 21);
}

// A COM port's second name is the device it opens: "ttyS1" names /dev/ttyS1 (COM2), and a port the
// store maps to another device goes by that device's name.
TEST_F(LinkTest, ComPortsAreFoundByTheDeviceTheyOpen) {
    // Removing the store entries for COM1, COM2 and COM9 makes those ports open their default
    // devices. Mapping COM5 to /dev/ttyUSB0 makes "ttyUSB0" find port 45. "ttyS4" then finds
    // nothing, because COM5 no longer opens it.
    for (int n : {1, 2, 9})
        platform::registry_delete_value(platform::REG_SERIAL_PORTS, "COM" + std::to_string(n));
    platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM5", "/dev/ttyUSB0");
    struct Case {
        const char* name;
        int port;
        const char* device;
    };
    const Case cases[] = {
        {"ttyS0", 41, "/dev/ttyS0"}, {"ttyS1", 42, "/dev/ttyS1"},     {"TTYS8", 49, "/dev/ttyS8"},
        {"COM2", 42, "/dev/ttyS1"},  {"ttyUSB0", 45, "/dev/ttyUSB0"}, {"ttyS4", 0, ""},
    };
    // The table is marked invalid so that the store changes above are read when it is built again.
    targetlink::hub_state().port_table_valid = false;
    for (const Case& c : cases) {
        std::uint16_t port = 0;
        EXPECT_EQ(targetlink::find_port_by_name(false, 2, port, c.name, 0), c.port != 0) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
        if (c.port != 0) {
            // serial_device_path takes the COM number, which is the port number minus 40 (42 gives
            // COM2 and /dev/ttyS1).
            EXPECT_EQ(platform::serial_device_path(c.port - 40), c.device) << c.name;
        }
    }
}

TEST_F(LinkTest, ShowPortsListing) {
    add_pod();
    targetlink::refresh_port_table();
    targetlink::add_user_ip_device("10.0.0.5");
    targetlink::name_ports();
    std::vector<std::string> lines;
    targetlink::list_ports(&lines);
    // The single pod is listed twice: once under its serial, and once under "USB1" with
    // [DUPLICATE] and the same PortNum=21. The user IP device appears once in each of the two
    // ethernet lists, VORTAN and SPIRLET. Fields are padded to fixed widths, which is why prefixes
    // are compared.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("INTERFACE=USBCORVEX      PORT=VK3000001                ; ") +
                            "USB1 : Velkor USB BDM (VK3000001)[PortNum=21]");
    EXPECT_EQ(lines[1].substr(0, 55), "INTERFACE=USBCORVEX      PORT=USB1                     ");
    EXPECT_NE(lines[1].find("[PortNum=21][DUPLICATE]"), std::string::npos);
    EXPECT_EQ(lines[2].substr(0, 45), "INTERFACE=VORTAN         PORT=10.0.0.5       ");
    EXPECT_EQ(lines[3].substr(0, 45), "INTERFACE=SPIRLET        PORT=10.0.0.5       ");
    // A null line vector is accepted; the test only requires that the call returns.
    targetlink::list_ports(nullptr);
}

TEST_F(LinkTest, CommandLineParallelAddressFillsTheFirstFreeSlot) {
    // Slot 1 is already taken by 0x378, so the command-line address 0x3BC goes to slot 2. It is
    // also written to the store, and the parallel count becomes 2.
    targetlink::write_user_lpt_address(1, 0x378);
    targetlink::hub_state().cmdline_lpt_address = 0x3BC;
    targetlink::hub_state().cmdline_lpt_address_given = true;
    targetlink::refresh_port_table();
    EXPECT_EQ(targetlink::hub_state().port_table[2].address, 0x3BCu);
    EXPECT_EQ(targetlink::read_user_lpt_address(2), 0x3BCu);
    EXPECT_EQ(targetlink::hub_state().lpt_count, 2u);
    // A second run finds it in the store.
    targetlink::hub_state().port_table_valid = false;
    // On rebuild, 0x3BC comes back from the store into slot 2, and slot 3 stays empty, so the same
    // address is not given a second slot.
    targetlink::refresh_port_table();
    EXPECT_EQ(targetlink::hub_state().port_table[2].address, 0x3BCu);
    EXPECT_EQ(targetlink::hub_state().port_table[3].address, 0u);
}

TEST_F(LinkTest, ConnectionManagerPortList) {
    add_pod();
    // The port list items are filled only while the connection window exists. Their contents
    // follow the interface selection: 0 lists LPT1 only, 1 lists the one USB pod and 2 gives four
    // entries.
    targetlink::hub_state().connection_window_exists = true;
    targetlink::connection_settings().interface_selection = 0;
    targetlink::refresh_port_table();
    ASSERT_EQ(targetlink::hub_state().port_list_items.size(), 1u);
    EXPECT_EQ(targetlink::hub_state().port_list_items[0], "LPT1 : Parallel Port 1 (Not Detected)");
    targetlink::connection_settings().interface_selection = 1;
    targetlink::refresh_port_table();
    ASSERT_EQ(targetlink::hub_state().port_list_items.size(), 1u);
    // List index and port number convert both ways. Out-of-range inputs give 0 for a port and -1
    // for an index.
    EXPECT_EQ(targetlink::port_to_list_index(21), 0);
    EXPECT_EQ(targetlink::list_index_to_port(0), 21);
    EXPECT_EQ(targetlink::list_index_to_port(-1), 0);
    EXPECT_EQ(targetlink::port_to_list_index(300), -1);
    targetlink::connection_settings().interface_selection = 2;
    targetlink::refresh_port_table();
    EXPECT_EQ(targetlink::hub_state().port_list_items.size(), 4u);
}

TEST(LinkPortHelpers, VersionKindsAddressesAndModelNames) {
    using targetlink::PlatformId;
    struct Case {
        PlatformId id;
        int major, minor;
        int kind;
        bool loads;
    };
    // Each platform and version pair maps to a fixed kind number. libraries_allowed is false for
    // kinds 0, 1 and 4 and true for the other kinds checked here.
    const Case cases[] = {{PlatformId::win32s, 3, 1, 0, false}, {PlatformId::win95, 4, 0, 1, false},
                          {PlatformId::win95, 4, 10, 2, true},  {PlatformId::win95, 4, 90, 3, true},
                          {PlatformId::nt, 4, 0, 4, false},     {PlatformId::nt, 5, 0, 5, true},
                          {PlatformId::nt, 5, 1, 6, true},      {PlatformId::nt, 5, 2, 7, true},
                          {PlatformId::nt, 6, 0, 8, true},      {PlatformId::nt, 6, 1, 9, true},
                          {PlatformId::nt, 6, 2, 10, true},     {PlatformId::nt, 10, 0, 12, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(targetlink::windows_version_kind_for(c.id, c.major, c.minor), c.kind);
        EXPECT_EQ(targetlink::libraries_allowed(static_cast<std::uint8_t>(c.kind)), c.loads);
    }
    // The kind of the host running the tests must allow libraries, since other tests load pod
    // libraries.
    EXPECT_TRUE(targetlink::libraries_allowed(targetlink::windows_version_kind()));
    for (const char* ip : {"1.2.3.4", "255.255.255.0"})
        EXPECT_TRUE(targetlink::is_dotted_ipv4(ip)) << ip;
    // A valid address needs exactly four dot-separated decimal fields, each at most 255 and none
    // empty.
    for (const char* ip : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", "1..2.3", ""})
        EXPECT_FALSE(targetlink::is_dotted_ipv4(ip)) << ip;
    // Only a reply whose first field is "Velkor" and whose second field is a number gives a
    // specific model name. A non-numeric field or another maker falls back to plain "Vortan".
    EXPECT_EQ(targetlink::stand_alone_model_from_reply("Velkor,13,x"), "Vortan Universal FX");
    EXPECT_EQ(targetlink::stand_alone_model_from_reply("Velkor,zz"), "Vortan");
    EXPECT_EQ(targetlink::stand_alone_model_from_reply("Other,0"), "Vortan");
    EXPECT_EQ(targetlink::stand_alone_model_name(0), "Vortan Pro");
}

TEST(LinkPortHelpers, PciCardRegisterEmulation) {
    targetlink::init_ports();
    // Access mode 1 routes register writes through the emulation latch that the checks below
    // inspect.
    targetlink::hub_state().port_access_mode = 1;
    targetlink::lpt_emul_write(0x1002, 0x05);
    // A write of 0x05 to 0x1002 lands in the latch's high byte as 0x0E, and reading 0x1002 then
    // gives 0x0B. A write to 0x1000 sets the low byte directly.
    EXPECT_EQ((targetlink::hub_state().lpt_emul_latch >> 8) & 0xFF, 0x0Eu);
    EXPECT_EQ(targetlink::lpt_emul_read(0x1002), 0x0B);
    targetlink::lpt_emul_write(0x1000, 0x5A);
    EXPECT_EQ(targetlink::hub_state().lpt_emul_latch & 0xFF, 0x5Au);
    targetlink::lpt_emul_write(0x40, 0x77); // register addresses up to 64 are ignored
    EXPECT_EQ(targetlink::hub_state().lpt_emul_latch & 0xFF, 0x5Au);
    targetlink::shutdown_ports();
}

TEST_F(LinkTest, PodLibraryLoadedFromTheProgramFolder) {
    // The fake library lists one default pod of its own.
    platform::set_program_folder(HALBROOK_BIN_DIR);
    ::unsetenv("HALBROOK_PODSIM");
    targetlink::shutdown_ftdi();
    targetlink::init_ftdi();
    ASSERT_TRUE(targetlink::ftdi_state().ftdi_loaded);
    targetlink::hub_state().port_table_valid = false;
    targetlink::refresh_port_table();
    EXPECT_EQ(targetlink::ftdi_state().ftdi_pod_count, 1u);
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
    targetlink::detect_interface();
    // The interface is reported as detected with a flash version even though HS_ERROR ends up
    // nonzero.
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_TRUE(status.has("detected - Flash Version"));
    targetlink::shutdown_ports();
    targetlink::shutdown_ftdi();

    // A build without one export counts as not loaded and names the export.
    platform::set_program_folder(std::string(HALBROOK_BINARY_DIR) + "/podsim_incomplete");
    status.lines.clear();
    targetlink::init_ftdi();
    EXPECT_FALSE(targetlink::ftdi_state().ftdi_loaded);
    EXPECT_EQ(std::count(status.lines.begin(), status.lines.end(),
                         "FT_SetLatencyTimer not found in Velkor USB-FTDI DLL."),
              1);
    EXPECT_EQ(targetlink::ftdi_device_count(), 0u);
}
