// The parallel-port pod over the simulator's register front end: the reply nibbles, identification,
// speed, every BDM operation and block transfers, the handshake budgets and the long wait, the two
// closings, and the addresses that are never touched.
#include "link_fixture.h"
#include "lpt_adapter.h"
#include "link/connection_manager.h"
#include "link/channel.h"
#include "link/pod_driver.h"
#include "link/transports/parport.h"
#include "link/transports/pod_kinds.h"

#include <algorithm>
#include <set>

using namespace linktest;

namespace {

TEST(LptReply, EveryByteEncodedBySimulatorDecodesBack) {
    std::set<int> decoded;
    for (int r = 0; r < 256; ++r) {
        std::uint8_t a = 0, b = 0;
        podsim::lpt_encode_reply(static_cast<std::uint8_t>(r), &a, &b);
        EXPECT_EQ(targetlink::lpt_reply_byte(a, b), r) << r;
    }
    // Every index (A high nibble, B high nibble) gives a different byte: the table is a permutation.
    for (int v = 0; v < 256; ++v)
        decoded.insert(targetlink::lpt_reply_byte(static_cast<std::uint8_t>(v & 0xF0),
                                                  static_cast<std::uint8_t>((v & 0x0F) << 4)));
    EXPECT_EQ(decoded.size(), 256u);
    EXPECT_EQ(targetlink::lpt_reply_byte(0xF0, 0xF0), 0x3F);
    EXPECT_EQ(targetlink::lpt_reply_byte(0x00, 0x00), 0xC0);
    // Only the high nibbles count.
    EXPECT_EQ(targetlink::lpt_reply_byte(0xFF, 0xFF), 0x3F);
}

class LptTest : public LinkTest {
protected:
    SimPortIo io;
    int pod = -1;

    void SetUp() override {
        LinkTest::SetUp();
        platform::set_port_io(&io);
    }
    void TearDown() override {
        targetlink::close_port_driver();
        platform::set_port_io(nullptr);
        LinkTest::TearDown();
    }
    // A pod on LPT1 (0x378) and the kernel's ports: 0x378, then 0x278 with nothing on it.
    void add_lpt_pod(const podsim::PodConfig& c = lpt_pod()) {
        pod = podsim::add_pod(c);
        io.ports = {0x378, 0x278};
    }
    void open_lpt(std::uint16_t port = 1) {
        targetlink::hub_state().port_table_valid = false;
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(port));
    }
    std::vector<std::string> wire() const {
        std::vector<std::string> out;
        for (const auto& c : podsim::commands(pod))
            out.push_back(podsim::hex(c.payload));
        return out;
    }
};

TEST_F(LptTest, IdentifiesConnectsAndRunsEveryBdmOperation) {
    add_lpt_pod();
    open_lpt();
    EXPECT_EQ(targetlink::hub_state().base_address[0], 0x378u);
    EXPECT_EQ(io.claimed_port, 0);
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("BDM CORVEX detected - Flash Version 4.10"));
    // The reset at identification: control 7, 3 with 0xAA on the data lines, 7.
    const auto ctl = io.control_writes();
    ASSERT_GE(ctl.size(), 3u);
    EXPECT_EQ((std::vector<int>(ctl.begin(), ctl.begin() + 3)), (std::vector<int>{7, 3, 7}));
    // The version read is the first command on the wire.
    ASSERT_FALSE(wire().empty());
    EXPECT_EQ(wire()[0], "04 80 58 04");
    EXPECT_TRUE(targetlink::bdm_register_test());

    targetlink::bdm_write_byte(0x1001, 0x5A);
    EXPECT_EQ(targetlink::bdm_read_byte(0x1001), 0x5A);
    targetlink::bdm_write_word(0x1003, 0xBEEF);
    EXPECT_EQ(targetlink::bdm_read_word(0x1003), 0xBEEF);
    targetlink::bdm_write_long(0x1010, 0x12345678);
    EXPECT_EQ(targetlink::bdm_read_long(0x1010), 0x12345678u);
    EXPECT_EQ(targetlink::bdm_read_bd_byte(0xFF01) & 0xC0, 0xC0);
    targetlink::bdm_write_cpu_register(targetlink::BDM_WRITE_Y, 0x4321);
    EXPECT_EQ(targetlink::bdm_read_cpu_register(targetlink::BDM_READ_Y), 0x4321);
    EXPECT_EQ(podsim::registers(pod).y, 0x4321);
    // A branch to itself in RAM keeps the target running after GO.
    targetlink::bdm_write_word(0x1800, 0x20FE);
    targetlink::bdm_write_cpu_register(targetlink::BDM_WRITE_PC, 0x1800);
    targetlink::bdm_go();
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);
    EXPECT_TRUE(targetlink::bdm_enter_background());
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted);

    // Blocks longer than one chunk, odd start and odd length, both ways.
    std::vector<std::uint8_t> block(1001);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    podsim::clear_records(pod);
    targetlink::bdm_write_block(0x2001, static_cast<std::uint32_t>(block.size()), block.data());
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2001, block.size()), block);
    const auto w = wire();
    EXPECT_NE(std::find(w.begin(), w.end(), "07 04"), w.end());
    std::vector<std::uint8_t> back(block.size());
    targetlink::bdm_read_block(0x2001, static_cast<std::uint32_t>(back.size()), back.data());
    EXPECT_EQ(back, block);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

TEST_F(LptTest, BlockCommandsTakeTheirAddressFromX) {
    add_lpt_pod();
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    podsim::CpuRegisters r = podsim::registers(pod);
    r.x = 0x4321;
    podsim::set_registers(pod, r);
    const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    podsim::clear_records(pod);
    targetlink::bdm_write_block(0x2000, 6, data);
    EXPECT_EQ(wire(), (std::vector<std::string>{"E4 FF 01", "65", "45 1F FE", "07 04", "01 02 03 04 05 06",
                                                "45 43 21"}));
    podsim::clear_records(pod);
    std::uint8_t back[4] = {};
    targetlink::bdm_read_block(0x2000, 4, back);
    EXPECT_EQ(wire(), (std::vector<std::string>{"E4 FF 01", "65", "45 1F FE", "07 05 00 04", "45 43 21"}));
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[3], 4);
    EXPECT_EQ(podsim::registers(pod).x, 0x4321);
    // While the target runs, X cannot be used: the block goes word by word and still lands.
    targetlink::bdm_write_word(0x1800, 0x20FE);
    targetlink::bdm_write_cpu_register(targetlink::BDM_WRITE_PC, 0x1800);
    targetlink::bdm_go();
    podsim::clear_records(pod);
    targetlink::bdm_write_block(0x2100, 6, data);
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2100, 6), std::vector<std::uint8_t>(data, data + 6));
    for (const auto& c : wire())
        EXPECT_NE(c.substr(0, 2), "65") << c;
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    // The chunk size stays what the layer holds on this port.
    EXPECT_EQ(targetlink::bdm_state().block_write_chunk, 96);
    // Without a claimed port the link fails instead of hanging.
    targetlink::close_port_driver();
    targetlink::bdm_send_and_execute(targetlink::BDM_GO);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
}

TEST_F(LptTest, OldPodIsFoundBySpeedSearchAndClosesTheOldWay) {
    // Revision 2.00: no SYNC, so the divisor search runs; its version words keep the old closing.
    podsim::PodConfig c = lpt_pod(0x378, 2, 0);
    c.target.bus_hz = 4'000'000;
    add_lpt_pod(c);
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("TOLVEN12 detected - Flash Version 2.00"));
    EXPECT_TRUE(status.has("io_delay_cnt = $"));
    EXPECT_TRUE(podsim::link_in_window(pod));
    EXPECT_NE(targetlink::pod_state().lpt_old_protocol, 0);
    io.accesses.clear();
    targetlink::bdm_write_word(0x1000, 0x1234);
    EXPECT_EQ(io.control_writes().back(), 7);
    const auto ctl = io.control_writes();
    // Execute (5 then 4, or 4 then 5), then straight to 7.
    EXPECT_EQ(std::count(ctl.end() - 2, ctl.end(), 6), 0) << ::testing::PrintToString(ctl);
    EXPECT_EQ(targetlink::bdm_read_word(0x1000), 0x1234);
}

TEST_F(LptTest, NewPodClosesWithControlSixBeforeSeven) {
    add_lpt_pod();
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_EQ(targetlink::pod_state().lpt_old_protocol, 0);
    io.accesses.clear();
    targetlink::bdm_send_and_execute(targetlink::BDM_READ_D);
    const auto ctl = io.control_writes();
    ASSERT_GE(ctl.size(), 5u);
    // 5, 4 (execute), 4, 6, 7 (closing) or 4, 5 (execute), 4, 6, 7.
    EXPECT_EQ((std::vector<int>(ctl.end() - 3, ctl.end())), (std::vector<int>{4, 6, 7}));
    targetlink::bdm_read_reply_word();
    EXPECT_EQ(targetlink::bdm_state().bdm_result, podsim::registers(pod).d);
}

TEST_F(LptTest, SlowPodStillAnswersWithinTheBudget) {
    podsim::PodConfig c = lpt_pod();
    c.lpt_ack_delay_us = 200; // each answer 200 µs late: far beyond the quick polls
    add_lpt_pod(c);
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    targetlink::bdm_write_word(0x1000, 0xCAFE);
    EXPECT_EQ(targetlink::bdm_read_word(0x1000), 0xCAFE);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
}

TEST_F(LptTest, PodThatNeverAcknowledgesFailsWithinTheBudgets) {
    add_lpt_pod();
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    auto& b = targetlink::bdm_state();

    // A data byte: about 16,000 quick polls and about 49 ms of 10 µs polls, then the link is lost.
    podsim::unplug(pod);
    io.accesses.clear();
    std::uint64_t t0 = clock.time();
    targetlink::lpt_send_byte(0xE8);
    EXPECT_EQ(b.HS_ERROR, 0);
    const std::uint64_t send_us = clock.time() - t0;
    EXPECT_GE(send_us, 45'000u);
    EXPECT_LE(send_us, 60'000u);
    EXPECT_GE(io.status_reads(), 16'384u + 4'000u);
    EXPECT_LE(io.status_reads(), 16'384u + 6'000u);

    // The execute byte waits for its time-out, 1250 ms, and not much longer.
    podsim::replug(pod);
    targetlink::detect_interface();
    ASSERT_NE(b.HS_ERROR, 0);
    podsim::add_fault(pod, {podsim::FaultKind::NoAck, {0x64}, 0, 1, 0});
    t0 = clock.time();
    targetlink::bdm_send_and_execute(targetlink::BDM_READ_D);
    EXPECT_EQ(b.HS_ERROR, 0);
    const std::uint64_t exec_us = clock.time() - t0;
    EXPECT_GE(exec_us, 1'250'000u);
    EXPECT_LE(exec_us, 1'300'000u);
    EXPECT_NE(targetlink::open_channel()->link_error(), 0);
}

TEST_F(LptTest, LongWaitOutlastsTheBudgetUntilTheTimeOut) {
    add_lpt_pod();
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    auto& b = targetlink::bdm_state();
    // A command the pod needs 400 ms for: far beyond one budget (about 49 ms), inside the 1250 ms.
    podsim::add_fault(pod, {podsim::FaultKind::LateReply, {0x64}, 0, 1, 400'000});
    const std::uint64_t t0 = clock.time();
    targetlink::bdm_send_and_execute(targetlink::BDM_READ_D);
    EXPECT_NE(b.HS_ERROR, 0);
    EXPECT_GE(clock.time() - t0, 400'000u);
    targetlink::bdm_read_reply_word();
    EXPECT_EQ(b.bdm_result, podsim::registers(pod).d);
}

TEST_F(LptTest, AddressAtOrBelowFortyIsNeverTouched) {
    add_lpt_pod();
    io.ports = {0x40, 0x378};
    auto& hub = targetlink::hub_state();
    hub.cmdline_lpt_address = 0x40;
    hub.cmdline_lpt_address_given = true;
    hub.port_table_valid = false;
    targetlink::refresh_port_table();
    const int slot = hub.port_table[1].address == 0x40 ? 1 : 2;
    ASSERT_EQ(hub.port_table[slot].address, 0x40u);
    EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(static_cast<std::uint16_t>(slot)));
    EXPECT_EQ(io.claims, 0);
    // With the link set to that address by hand, nothing reaches the port either.
    hub.interface_type = targetlink::IFACE_PARALLEL;
    hub.base_address = {0x40, 0x41, 0x42};
    for (std::uint32_t a : {0x3Fu, 0x40u})
        EXPECT_EQ(targetlink::lpt_read_port_byte(a), 0);
    targetlink::lpt_write_port_byte(0x40, 7);
    targetlink::lpt_send_byte(0x12);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_TRUE(io.accesses.empty());
}

TEST_F(LptTest, AddressOfNoParallelPortIsRefused) {
    add_lpt_pod();
    auto& hub = targetlink::hub_state();
    // The command line's address lands in the first free slot (LPT1 0x378, LPT2 0x278 from the kernel);
    // the user's stored address (the address dialog's) in its own slot.
    hub.cmdline_lpt_address = 0x3BC;
    hub.cmdline_lpt_address_given = true;
    targetlink::write_user_lpt_address(4, 0x2BC);
    hub.port_table_valid = false;
    targetlink::refresh_port_table();
    struct Case {
        std::uint16_t port;
        std::uint32_t address;
        const char* line;
    };
    for (const Case& c : {Case{3, 0x3BC, "LPT3: address $03BC is not a parallel port of this machine."},
                          Case{4, 0x2BC, "LPT4: address $02BC is not a parallel port of this machine."}}) {
        ASSERT_EQ(hub.port_table[c.port].address, c.address);
        EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(c.port));
        EXPECT_TRUE(status.has(c.line)) << c.line;
    }
    EXPECT_EQ(io.claims, 0);
    EXPECT_TRUE(io.accesses.empty());
    // A port the kernel lists but with nothing on it opens; the pod is simply not there.
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(2));
    targetlink::detect_interface();
    EXPECT_TRUE(status.has("Could not contact Velkor BDM interface. Check Power and Connections."));
}

TEST_F(LptTest, WithoutACardDriverTheScanFindsNoCard) {
    add_lpt_pod();
    podsim::add_pod(pci_pod(1)); // a card in the machine, but no driver to reach it
    std::uint32_t res[4] = {1, 2, 3, 4};
    for (int k = 1; k <= 6; ++k)
        EXPECT_FALSE(targetlink::card_access().find(k, res)) << k;
    auto& hub = targetlink::hub_state();
    hub.port_table_valid = false;
    targetlink::refresh_port_table();
    EXPECT_EQ(hub.pci_count, 0u);
    EXPECT_EQ(hub.port_table[11].address, 0u);
    EXPECT_FALSE(targetlink::LOAD_PORT_DRIVER(11));
}

class PciCardTest : public LptTest {
protected:
    SimCardAccess cards;
    void SetUp() override {
        LptTest::SetUp();
        targetlink::set_card_access(&cards);
    }
    void TearDown() override {
        LptTest::TearDown();
        targetlink::set_card_access(nullptr);
    }
};

TEST_F(PciCardTest, OpenHandsTheResourcesOverAndSetsTheCardIdle) {
    podsim::add_pod(pci_pod(1));
    pod = podsim::add_pod(pci_pod(3));
    auto& hub = targetlink::hub_state();
    hub.port_table_valid = false;
    targetlink::refresh_port_table();
    EXPECT_EQ(hub.pci_count, 2u);
    EXPECT_EQ(hub.port_table[11].address, targetlink::PRESENT_MARK);
    EXPECT_EQ(hub.port_table[12].address, 0u);
    EXPECT_EQ(targetlink::port_description(13), "PCI3 : BDM Zephrin Card 3 (Address 00000100)");
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(13));
    EXPECT_EQ(hub.port_access_mode, 1);
    ASSERT_EQ(cards.selects.size(), 1u);
    EXPECT_EQ(cards.selects[0],
              (std::vector<std::uint32_t>{SimCardAccess::resource(3, 0), SimCardAccess::resource(3, 1),
                                          SimCardAccess::resource(3, 2), SimCardAccess::resource(3, 3)}));
    EXPECT_EQ(cards.region4_writes, (std::vector<std::uint32_t>{0xFF}));
    EXPECT_EQ(cards.region3_writes, (std::vector<std::uint32_t>{0xFFFFFFFF}));

    // The shadows: 0xFF before the first write, then what was written; both registers reach the card's
    // port register as lines (control XOR 0x0B).
    targetlink::lpt_clear_shadows();
    EXPECT_EQ(targetlink::lpt_read_port_byte(0x100), 0xFF);
    EXPECT_EQ(targetlink::lpt_read_port_byte(0x102), 0xFF);
    targetlink::lpt_write_port_byte(0x102, 0x07);
    targetlink::lpt_write_port_byte(0x100, 0x5A);
    EXPECT_EQ(targetlink::lpt_read_port_byte(0x100), 0x5A);
    EXPECT_EQ(targetlink::lpt_read_port_byte(0x102), 0x07);
    EXPECT_EQ(cards.region4_writes.back() & 0xFFFF, 0x0C5Au);
    EXPECT_EQ(podsim::pci_card_read(3) & 0xFF, 0x5Au);
    EXPECT_TRUE(io.accesses.empty());

    // The pod identifies and answers over the card; its status lines read as the PC register would.
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("BDM CORVEX detected - Flash Version 4.10"));
    targetlink::bdm_write_word(0x1000, 0xA55A);
    EXPECT_EQ(targetlink::bdm_read_word(0x1000), 0xA55A);
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x1000, 2), (std::vector<std::uint8_t>{0xA5, 0x5A}));
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();

    // Closed, the card is not written again and the link fails instead of waiting.
    targetlink::close_port_driver();
    const std::size_t writes = cards.region4_writes.size();
    targetlink::bdm_send_and_execute(targetlink::BDM_GO);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_EQ(cards.region4_writes.size(), writes);
}

TEST_F(LptTest, DriverEntryClaimsAtOpenAndReleasesAtClose) {
    add_lpt_pod();
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(1));
    EXPECT_EQ(io.claimed_port, 0);
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(1)); // already open: kept as it is
    EXPECT_EQ(io.claims, 1);
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(2)); // another port: the first is given back first
    EXPECT_EQ(io.claimed_port, 1);
    EXPECT_EQ(io.claims, 2);
    EXPECT_EQ(io.releases, 1);
    targetlink::close_port_driver();
    EXPECT_FALSE(io.claimed());
    EXPECT_EQ(io.releases, 2);
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(1));
    targetlink::hub_state().port_table_valid = false;
    targetlink::refresh_port_table(); // a rescan closes the port
    EXPECT_FALSE(io.claimed());
    EXPECT_EQ(io.releases, 3);
}

TEST_F(LptTest, LongWaitReloadsTheBudgetTo1000UntilTheTimeOut) {
    add_lpt_pod();
    open_lpt();
    ASSERT_TRUE(targetlink::connect_target());
    auto& b = targetlink::bdm_state();
    podsim::add_fault(pod, {podsim::FaultKind::NoAck, {0x64}, 0, 1, 0});
    std::uint16_t previous = 0, highest_after_first = 0;
    bool ran_out = false;
    int reloads = 0;
    io.on_status_read = [&] {
        const std::uint16_t hs = b.HS_ERROR;
        if (ran_out) highest_after_first = std::max(highest_after_first, hs);
        if (previous != 0 && previous <= 11 && hs > previous) {
            ran_out = true;
            ++reloads;
        }
        previous = hs;
    };
    targetlink::bdm_send_and_execute(targetlink::BDM_READ_D);
    io.on_status_read = nullptr;
    EXPECT_EQ(b.HS_ERROR, 0);
    EXPECT_TRUE(ran_out);
    // After the first budget, each reload gives 1000 (about 1 ms of 10 µs polls), never the full budget.
    EXPECT_EQ(highest_after_first, 1000);
    EXPECT_GE(reloads, 1100);
    EXPECT_LE(reloads, 1300);
}

TEST_F(LptTest, OldPodFirmwarePausesInTheHandshake) {
    struct Case {
        std::uint16_t port;
        bool slow;
    };
    podsim::add_pod(lpt_pod(0x378, 4, 3));
    podsim::add_pod(lpt_pod(0x278, 4, 10));
    io.ports = {0x378, 0x278};
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.port);
        open_lpt(c.port);
        ASSERT_TRUE(targetlink::connect_target());
        EXPECT_EQ(targetlink::pod_state().lpt_slow_handshake, c.slow);
        const std::uint64_t waited = clock.waited();
        targetlink::lpt_send_byte(targetlink::BDM_READ_D);
        EXPECT_EQ(clock.waited() - waited, c.slow ? 5u : 0u);
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        targetlink::close_port_driver();
    }
}

TEST_F(LptTest, SpeedListComesFromTheParallelDriverRows) {
    targetlink::init_connection_manager();
    targetlink::connection_settings().interface_selection = 0;
    targetlink::cm_form_create();
    const auto items = targetlink::connection_manager().speed_items;
    targetlink::shutdown_connection_manager();
    ASSERT_EQ(items.size(), 32u);
    EXPECT_EQ(items[0], " 0  -  BDM CLOCK FREQ  =  6600000 Hz");
    EXPECT_EQ(items[31], " 31  -  BDM CLOCK FREQ  =  492537 Hz");
    for (const targetlink::PodDriver* d : {&targetlink::LPT_DRIVER, &targetlink::PCI_DRIVER}) {
        ASSERT_EQ(d->speed_items, items.size());
        for (int i = 0; i < d->speed_items; ++i)
            EXPECT_EQ(d->speed_item(i), items[i]) << d->name << i;
    }
}

TEST_F(LptTest, LptRowsComeFromTheMachineThenTheUsersAddresses) {
    add_lpt_pod();
    io.ports = {0x378, 0x278, 0x3BC, 0x2BC}; // the kernel lists four ports
    targetlink::write_user_lpt_address(5, 0x1230);
    targetlink::write_user_lpt_address(6, 0x1240); // no slot 6 is ever filled
    auto& hub = targetlink::hub_state();
    hub.port_table_valid = false;
    targetlink::refresh_port_table();
    const std::uint32_t want[] = {0, 0x378, 0x278, 0x3BC, 0, 0x1230, 0};
    for (int p = 1; p <= 6; ++p)
        EXPECT_EQ(hub.port_table[p].address, want[p]) << p;
    EXPECT_EQ(hub.lpt_count, 4u);
    EXPECT_EQ(hub.port_user_flag[3], 0);
    EXPECT_EQ(hub.port_user_flag[5], 1);
}

} // namespace
