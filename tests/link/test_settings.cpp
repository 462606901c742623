// Connection settings in the desktop file and the user's addresses in the registry store.
#include "link_fixture.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "shell/ini_access.h"

#include <fstream>

using namespace linktest;

namespace {
// Each call replaces the whole desktop file, because the stream opens it for writing and truncates
// it.
void write_desktop(const std::filesystem::path& home, const std::string& text) {
    std::ofstream(home / "Halbrook.dsk") << text;
}
std::string ini_value(const std::string& section, const std::string& key) {
    return shell::GET_INI_STRING(shell::program_state.desktop_file_name, section, key, "<none>");
}
} // namespace

TEST_F(LinkTest, SettingsDefaultsWithoutStartupSection) {
    write_desktop(home, "[OTHER]\nX=1\n");
    // A nonzero value is set first to show that loading without a STARTUP section resets
    // IO_DELAY_CNT to 0 instead of keeping it.
    targetlink::bdm_state().IO_DELAY_CNT = 33;
    targetlink::load_connection_settings();
    const auto& cs = targetlink::connection_settings();
    EXPECT_EQ(cs.PORT, 21);
    EXPECT_EQ(cs.interface_selection, 1);
    EXPECT_TRUE(cs.show_dialog_at_start);
    EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, 0);
    EXPECT_EQ(cs.user_frequencies, (targetlink::FrequencyBlock{4, 0, 0, 3, 3, 1, 0}));
    EXPECT_EQ(cs.VortanPro_currentvoltage, 255u);
}

TEST_F(LinkTest, SettingsLoadRules) {
    struct Case {
        const char* file;
        int port;
        int io_delay;
        bool dialog;
    };
    // PORT=60 belongs to no family and moves up to 61. PORT=20 moves to 21, and a delay of 5000 is
    // capped at 4096. NOCONNECTIONGDLG=1 in [VKDEBUG] turns the dialog off despite SHOWDIALOG=1.
    // PORT=41 with the name ttyS5 resolves to 46, the COM port that opens ttyS5.
    const Case cases[] = {
        {"[STARTUP]\nPORT=60\n", 61, 0, true},
        {"[STARTUP]\nPORT=20\nIO_DELAY_CNT=5000\n", 21, 4096, true},
        {"[STARTUP]\nPORT=43\nIO_DELAY_CNT=17\nSHOWDIALOG=1\n[VKDEBUG]\nNOCONNECTIONGDLG=1\n", 43, 17, false},
        {"[STARTUP]\nPORT=41\nPORT_NAME_STRING=ttyS5\n", 46, 0, true},
        // The name is looked for in the family of the stored number only.
        {"[STARTUP]\nPORT=22\nPORT_NAME_STRING=ttyS5\n", 22, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case starts from a fresh link, so no value read in an earlier case can carry over.
        restart_link();
        write_desktop(home, c.file);
        targetlink::load_connection_settings();
        EXPECT_EQ(targetlink::connection_settings().PORT, c.port);
        EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, c.io_delay);
        EXPECT_EQ(targetlink::connection_settings().show_dialog_at_start, c.dialog);
        if (!c.dialog) {
            // The suppressed dialog is saved as SHOWDIALOG=0.
            targetlink::save_connection_settings();
            EXPECT_EQ(ini_value("STARTUP", "SHOWDIALOG"), "0");
        }
    }
}

TEST_F(LinkTest, WaitsFromTheDesktopFileAreBounded) {
    // A negative wait would read as weeks of waiting at power-up or reset: it keeps the current
    // value; nothing waits longer than a minute.
    struct Case {
        const char* value;
        std::uint32_t expected;
    };
    // A negative value and 4294967295 both keep the current value: the Corvex power-up default of
    // 1000 and the preset reset delay of 1000, while the other three waits keep their default of
    // 250. Values above 60000 are cut to 60000.
    const Case cases[] = {{"300", 300},         {"0", 0},         {"-1", 1000},     {"-2147483648", 1000},
                          {"4294967295", 1000}, {"60000", 60000}, {"60001", 60000}, {"2000000000", 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        restart_link();
        // The reset delay is preset to 1000 so that a kept value gives the same expected number as
        // the Corvex power-up default.
        targetlink::bdm_state().RESET_DELAY = 1000;
        const std::string v = c.value;
        write_desktop(home, "[STARTUP]\nCorvex_PowerUpDelay=" + v + "\nCorvex_PowerDownDelay=" + v +
                                "\nVortanPro_PowerUpDelay=" + v + "\nVortanPro_PowerDownDelay=" + v +
                                "\nRESET_DELAY=" + v + "\n");
        targetlink::load_connection_settings();
        const targetlink::ConnectionSettings& cs = targetlink::connection_settings();
        EXPECT_EQ(cs.Corvex_PowerUpDelay, c.expected); // default 1000
        EXPECT_EQ(cs.Corvex_PowerDownDelay, c.expected == 1000 ? 250u : c.expected);
        EXPECT_EQ(cs.VortanPro_PowerUpDelay, c.expected == 1000 ? 250u : c.expected);
        EXPECT_EQ(cs.VortanPro_PowerDownDelay, c.expected == 1000 ? 250u : c.expected);
        EXPECT_EQ(targetlink::bdm_state().RESET_DELAY, c.expected);
    }
}

TEST_F(LinkTest, WaitsSetFromOptionsAndDirectivesAreBoundedToo) {
    struct Case {
        std::uint32_t value, expected;
    };
    const Case cases[] = {{0, 0},         {300, 300},     {60000, 60000},
                          {60001, 60000}, {65535, 60000}, {0xFFFFFFFF, 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        restart_link();
        // Each setter writes both the Corvex and the VortanPro field and caps the value at 60000,
        // so 65535 and 0xFFFFFFFF both become 60000.
        targetlink::set_power_up_delay(c.value);
        targetlink::set_power_down_delay(c.value);
        targetlink::set_reset_delay(c.value);
        const targetlink::ConnectionSettings& cs = targetlink::connection_settings();
        EXPECT_EQ(cs.Corvex_PowerUpDelay, c.expected);
        EXPECT_EQ(cs.VortanPro_PowerUpDelay, c.expected);
        EXPECT_EQ(cs.Corvex_PowerDownDelay, c.expected);
        EXPECT_EQ(cs.VortanPro_PowerDownDelay, c.expected);
        EXPECT_EQ(targetlink::bdm_state().RESET_DELAY, c.expected);
    }
}

TEST_F(LinkTest, EthernetPortFoundAgainByItsAddress) {
    // PORT=65 with an empty name string is replaced by the IP from [PORT]. That address becomes
    // the first user entry, so the stored port becomes 61.
    write_desktop(home, "[STARTUP]\nPORT=65\nPORT_NAME_STRING=\n[PORT]\nIP=192.168.7.7\n");
    targetlink::load_connection_settings();
    EXPECT_EQ(targetlink::connection_settings().PORT, 61);
    EXPECT_EQ(targetlink::ethernet_port_ip(61), "192.168.7.7");
    EXPECT_EQ(targetlink::hub_state().ethernet_programmer_list.at(0).description, "User Specified");
}

TEST_F(LinkTest, SettingsSaveAndLoadRoundTrip) {
    add_pod();
    open_port(21);
    auto& cs = targetlink::connection_settings();
    cs.Corvex_PowerUpDelay = 1500;
    cs.VortanPro_currentvoltage = 128;
    cs.user_frequencies[targetlink::FREQ_VORTAN] = 255;
    cs.interface_selection = 3;
    targetlink::bdm_state().IO_DELAY_CNT = 12;
    targetlink::bdm_state().IO_DELAY_SET = true;
    targetlink::bdm_state().RESET_DELAY = 40;
    // Saving records both the number and the open pod's serial, so a later load can find the pod
    // again by name.
    targetlink::save_connection_settings();
    EXPECT_EQ(ini_value("STARTUP", "PORT"), "21");
    EXPECT_EQ(ini_value("STARTUP", "PORT_NAME_STRING"), "VK3000001");
    EXPECT_EQ(ini_value("STARTUP", "FREQ_VORTAN"), "255");
    // A restart clears the in-memory state. Everything checked below must therefore come back from
    // the desktop file.
    restart_link(); // the next start
    targetlink::load_connection_settings();
    EXPECT_EQ(cs.Corvex_PowerUpDelay, 1500u);
    EXPECT_EQ(cs.VortanPro_currentvoltage, 128u);
    EXPECT_EQ(cs.user_frequencies[targetlink::FREQ_VORTAN], 255u);
    EXPECT_EQ(cs.interface_selection, 3);
    EXPECT_EQ(cs.PORT, 21);
    EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, 12);
    EXPECT_TRUE(targetlink::bdm_state().IO_DELAY_SET);
    EXPECT_EQ(targetlink::bdm_state().RESET_DELAY, 40u);
}

// A run that opened no port (the pod was not plugged in) leaves the stored port as it was, so the next
// start finds the pod again; without any stored port the default USB port stays the default.
TEST_F(LinkTest, NoOpenedPortKeepsTheStoredPort) {
    struct Case {
        const char* file;
        const char* stored; // PORT after the save
        int next;           // PORT read back
    };
    // With a stored port, the save rewrites PORT=21 even though nothing was opened. Without one,
    // no PORT key is written, and the next load falls back to the default, 21.
    const Case cases[] = {
        {"[STARTUP]\nPORT=21\nPORT_NAME_STRING=VK3000001\n", "21", 21},
        {"[OTHER]\nX=1\n", "<none>", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        restart_link();
        write_desktop(home, c.file);
        targetlink::load_connection_settings();
        ASSERT_EQ(targetlink::hub_state().open_port_number, 0);
        targetlink::save_connection_settings();
        EXPECT_EQ(ini_value("STARTUP", "PORT"), c.stored);
        restart_link(); // the next start
        targetlink::load_connection_settings();
        EXPECT_EQ(targetlink::connection_settings().PORT, c.next);
    }
}

TEST_F(LinkTest, CommandLineProgramSkipsSaveSettingsSection) {
    // A save under the chalbrook program kind writes no SAVESETTINGS key. Under halbrook it writes
    // the key as "0".
    shell::program_state.program_kind = shell::ProgramKind::chalbrook;
    targetlink::save_connection_settings();
    EXPECT_EQ(ini_value("SAVESETTINGS", "prog_auto_show_module_CRC_on_choose_module"), "<none>");
    shell::program_state.program_kind = shell::ProgramKind::halbrook;
    targetlink::save_connection_settings();
    EXPECT_EQ(ini_value("SAVESETTINGS", "prog_auto_show_module_CRC_on_choose_module"), "0");
}

TEST_F(LinkTest, UserIpAddressesAreRenumberedWithoutLoss) {
    targetlink::add_user_ip("10.0.0.1");
    targetlink::add_user_ip(" 10.0.0.2 ");
    targetlink::add_user_ip("10.0.0.3");
    targetlink::add_user_ip("10.0.0.2"); // already there
    EXPECT_EQ(targetlink::count_user_ips(), 3);
    targetlink::remove_user_ip("10.0.0.2");
    EXPECT_EQ(targetlink::count_user_ips(), 2);
    EXPECT_EQ(targetlink::read_user_ip(1), "10.0.0.1");
    EXPECT_EQ(targetlink::read_user_ip(2), "10.0.0.3");
    EXPECT_EQ(targetlink::read_user_ip(3), "");

    // A store whose names are out of order or have a gap: no value is written over.
    const std::string key = targetlink::REG_ETHERNET;
    for (const auto& n : platform::registry_value_names(key))
        platform::registry_delete_value(key, n);
    // virtualip2 is written before virtualip1, so the store lists its names out of order.
    platform::registry_write_string(key, "virtualip2", "B");
    platform::registry_write_string(key, "virtualip1", "A");
    targetlink::remove_user_ip("none");
    targetlink::add_user_ip("C");
    std::vector<std::string> values;
    for (const auto& n : platform::registry_value_names(key)) {
        std::string v;
        platform::registry_read_string(key, n, v);
        values.push_back(v);
    }
    std::sort(values.begin(), values.end());
    // The values are sorted before comparing because the store's name order is not checked here,
    // only that A, B and C all survive.
    EXPECT_EQ(values, (std::vector<std::string>{"A", "B", "C"}));

    // Stores with gaps, empty values or names out of order: every address can still be found,
    // removed and not added twice, and the numbers end up 1..count.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> store; // in the store's order
        const char* remove;
        const char* add;
        std::vector<std::string> expected; // virtualip1.. afterwards
    };
    // In "gap", removing C and then adding the existing A leaves only A. In "reversed with a gap",
    // removing A and adding D gives C and then D. The empty value in the middle is dropped from
    // the numbering. In "crossed names", the result A, B, E follows the store's order, not the
    // numbers in the names.
    const std::vector<Case> cases = {
        {"gap", {{"virtualip1", "A"}, {"virtualip3", "C"}}, "C", "A", {"A"}},
        {"gap, add an existing one", {{"virtualip1", "A"}, {"virtualip3", "C"}}, "none", "C", {"A", "C"}},
        {"reversed with a gap", {{"virtualip3", "C"}, {"virtualip1", "A"}}, "A", "D", {"C", "D"}},
        {"empty value in between",
         {{"virtualip1", "A"}, {"virtualip2", ""}, {"virtualip3", "C"}},
         "none",
         "C",
         {"A", "C"}},
        {"crossed names", {{"virtualip2", "A"}, {"virtualip1", "B"}}, "none", "E", {"A", "B", "E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& n : platform::registry_value_names(key))
            platform::registry_delete_value(key, n);
        for (const auto& [name, text] : c.store)
            platform::registry_write_string(key, name, text);
        targetlink::remove_user_ip(c.remove);
        targetlink::add_user_ip(c.add);
        ASSERT_EQ(targetlink::count_user_ips(), static_cast<int>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(targetlink::read_user_ip(static_cast<int>(i + 1)), c.expected[i]) << i + 1;
    }
}

TEST_F(LinkTest, ParallelAddressesAndNetworkCard) {
    // An unwritten slot reads as 0, and an unwritten network card IP reads as an empty string.
    EXPECT_EQ(targetlink::read_user_lpt_address(3), 0u);
    targetlink::write_user_lpt_address(3, 0x278);
    EXPECT_EQ(targetlink::read_user_lpt_address(3), 0x278u);
    EXPECT_EQ(targetlink::read_network_card_ip(), "");
    targetlink::write_network_card_ip("192.168.0.9");
    EXPECT_EQ(targetlink::read_network_card_ip(), "192.168.0.9");
}

// Every range's entry, the numbers of no family between the ranges (each counts with the range
// above it, 10 with the parallel ports), and outside the numbers the interface selection.
TEST_F(LinkTest, FrequencyEntryOfEveryRangeAndOfTheNumbersBetween) {
    using namespace targetlink;
    struct Case {
        int selection, port, entry; // -1: no entry
    };
    // Ports 1 to 10 have no entry, 11 to 19 use Zephrin, 20 to 39 Normal, 40 to 119 Vortan, 120 to
    // 179 Spirlet and 180 to 189 OpenSDA. For port 0 and port 190 the interface selection decides:
    // selection 1 gives Normal, 3 gives Vortan and 91 gives Spirlet, while selections 0, 7 and -1
    // give no entry.
    const Case cases[] = {
        {1, 1, -1},
        {1, 9, -1},
        {1, 10, -1},
        {1, 11, FREQ_ZEPHRIN},
        {1, 19, FREQ_ZEPHRIN},
        {0, 20, FREQ_NORMAL},
        {0, 39, FREQ_NORMAL},
        {0, 40, FREQ_VORTAN},
        {0, 59, FREQ_VORTAN},
        {0, 60, FREQ_VORTAN},
        {0, 100, FREQ_VORTAN},
        {0, 119, FREQ_VORTAN},
        {0, 120, FREQ_SPIRLET},
        {0, 160, FREQ_SPIRLET},
        {0, 179, FREQ_SPIRLET},
        {0, 180, FREQ_OPENSDA},
        {0, 189, FREQ_OPENSDA},
        {1, 0, FREQ_NORMAL},
        {3, 190, FREQ_VORTAN},
        {91, 0, FREQ_SPIRLET},
        {0, 190, -1},
        {7, 0, -1},
        {-1, 0, -1},
    };
    auto& cs = connection_settings();
    // Each entry gets a distinct value from 11 to 17, so a wrong entry chosen would show as a
    // wrong number.
    cs.user_frequencies = FrequencyBlock{11, 12, 13, 14, 15, 16, 17};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selection) + " " + std::to_string(c.port));
        const std::uint32_t want = c.entry < 0 ? 0u : cs.user_frequencies[static_cast<std::size_t>(c.entry)];
        EXPECT_EQ(frequency_setting_for_port(c.selection, c.port), want);
    }
}

// A stored number of no family moves up to the first number of the range above it.
TEST_F(LinkTest, StoredPortOfNoFamilyMovesToTheRangeAbove) {
    // Numbers in gaps move up by one (0 to 1, 60 to 61, 180 to 181), while 39, a valid USB number,
    // and 190 are kept as stored.
    for (const auto& [stored, loaded] : {std::pair{0, 1},
                                         {10, 11},
                                         {20, 21},
                                         {40, 41},
                                         {60, 61},
                                         {100, 101},
                                         {120, 121},
                                         {160, 161},
                                         {180, 181},
                                         {190, 190},
                                         {39, 39}}) {
        SCOPED_TRACE(stored);
        // The settings and ports are reset in each iteration so that one case's loaded port does
        // not affect the next.
        targetlink::init_connection_settings();
        targetlink::init_ports();
        write_desktop(home, "[STARTUP]\nPORT=" + std::to_string(stored) + "\n");
        targetlink::load_connection_settings();
        EXPECT_EQ(targetlink::connection_settings().PORT, loaded);
    }
}

TEST_F(LinkTest, FrequencyBlockPerPort) {
    add_pod();
    targetlink::refresh_port_table();
    auto& cs = targetlink::connection_settings();
    EXPECT_EQ(targetlink::frequency_setting_for_port(1, 21), cs.user_frequencies[targetlink::FREQ_NORMAL]);
    EXPECT_EQ(targetlink::frequency_setting_for_port(0, 12), cs.user_frequencies[targetlink::FREQ_ZEPHRIN]);
    EXPECT_EQ(targetlink::frequency_setting_for_port(0, 3), 0u);
    EXPECT_EQ(targetlink::frequency_setting_for_port(99, 0), cs.user_frequencies[targetlink::FREQ_OPENSDA]);
    // The third argument is a list index. For port 41, index 34 stores 255 and index 38 stores
    // 4095. Index 7 stores 7, matching the identity mapping below 32 shown in the checks below.
    targetlink::set_port_frequency(2, 41, 34);
    EXPECT_EQ(cs.user_frequencies[targetlink::FREQ_VORTAN], 255u);
    targetlink::set_port_frequency(2, 41, 38);
    EXPECT_EQ(cs.user_frequencies[targetlink::FREQ_VORTAN], 4095u);
    targetlink::set_port_frequency(1, 21, 7);
    EXPECT_EQ(cs.user_frequencies[targetlink::FREQ_NORMAL], 7u);
    struct Case {
        std::uint32_t value;
        int index;
    };
    // frequency_list_index is the identity for 0 to 31. It gives 32 for every value from 32 to 63,
    // 33 for 64 and 38 for 4095, and it returns 0 for 4096, which is above the top entry.
    for (const Case c :
         {Case{0, 0}, Case{31, 31}, Case{32, 32}, Case{63, 32}, Case{64, 33}, Case{4095, 38}, Case{4096, 0}})
        EXPECT_EQ(targetlink::frequency_list_index(c.value), c.index) << c.value;
}
