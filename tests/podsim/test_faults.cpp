// Faults of the pod channel, as the host sees them through the D2XX calls.
#include "host.h"

#include <functional>
#include <utility>

using namespace podsim_test;

namespace {

class Faults : public SimFixture {};

// Each case puts one fault on the first 07 15 (skip 0, count 1) and compares the reply. The value
// tunes the kind: WrongAck with 0 sends EF, while 0x11 sends 11 in place of EE. ShortReply with 0
// drops one byte, while 9 leaves nothing. ExtraBytes with 0 adds one EE, while 3 adds three. Only
// NoAck leaves the command unexecuted.
TEST_F(Faults, EachKindChangesTheReplyAsDeclared) {
    struct Case {
        const char* name;
        podsim::FaultKind kind;
        std::uint64_t value;
        std::string reply; // of 07 15 while the fault applies
        // Expected executed flag of the last entry in the pod's command log.
        bool executed;
    } cases[] = {
        {"no acknowledge", podsim::FaultKind::NoAck, 0, "", false},
        {"wrong acknowledge", podsim::FaultKind::WrongAck, 0, "EF 5A A5", true},
        {"wrong acknowledge, chosen byte", podsim::FaultKind::WrongAck, 0x11, "11 5A A5", true},
        {"short reply", podsim::FaultKind::ShortReply, 0, "EE 5A", true},
        {"reply cut to nothing", podsim::FaultKind::ShortReply, 9, "", true},
        {"a stray acknowledge behind the reply", podsim::FaultKind::ExtraBytes, 0, "EE 5A A5 EE", true},
        {"three stray bytes", podsim::FaultKind::ExtraBytes, 3, "EE 5A A5 EE EE EE", true},
    };
    for (const auto& c : cases) {
        // A fresh start per case keeps one case's fault and command log out of the next.
        start(podsim::PodConfig{});
        podsim::add_fault(pod, podsim::Fault{c.kind, {0x07, 0x15}, 0, 1, c.value});
        EXPECT_EQ(hex_of(cmd({0x07, 0x15})), c.reply) << c.name;
        // back() is the entry for the command just sent.
        EXPECT_EQ(podsim::commands(pod).back().executed, c.executed) << c.name;
        // The same command again gets the plain reply, because count 1 is used up.
        EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5") << c.name << ": applies once";
    }
}

TEST_F(Faults, MatchSkipAndCountSelectTheCommands) {
    // Every READ_WORD from the third on, twice.
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::NoAck, {0xE8}, 2, 2, 0});
    // One character per READ_WORD: '+' when a reply came, '-' when none did.
    std::string got;
    for (int i = 0; i < 5; ++i)
        got += cmd({0xE8, 0x10, 0x00}).empty() ? "-" : "+";
    // Skip 2 lets the first two through, count 2 silences the third and fourth, and the fifth
    // passes again.
    EXPECT_EQ(got, "++--+");
    // The match {E8} is a prefix that 07 15 does not start with.
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5") << "other commands pass";
    // count 0: for ever.
    podsim::clear_faults(pod);
    // An empty match fits every command, and value 0x55 stands in for the acknowledge byte.
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::WrongAck, {}, 0, 0, 0x55});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cmd({0x07, 0x15}).at(0), 0x55);
}

TEST_F(Faults, LateReplyArrivesOnlyWhenItsTimeHasCome) {
    // The value is the delay in microseconds on the fake clock, here 1.5 s.
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::LateReply, {0x07, 0x15}, 0, 1, 1'500'000});
    // cmd gets nothing because the reply is not yet due.
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "");
    clock.advance(1'000'000);
    EXPECT_EQ(hex_of(drain()), "") << "still on its way after a second";
    // A command sent meanwhile queues behind the late one.
    Bytes f = frame({0x07, 0xA3});
    std::uint32_t n = 0;
    // A raw write, so the test does not wait for this command's reply.
    d.write(h, f.data(), std::uint32_t(f.size()), &n);
    // The A3 reply carries no fault, yet it stays held behind the late reply.
    EXPECT_EQ(hex_of(drain()), "");
    // 1.0 s + 0.6 s = 1.6 s, past the 1.5 s due time, so both replies come out in the order they
    // were sent.
    clock.advance(600'000);
    EXPECT_EQ(hex_of(drain()), "EE 5A A5 EE 00");
}

TEST_F(Faults, TrickleReleasesOneWordPerGap) {
    // The value is the gap in microseconds between released words.
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::Trickle, {0x07, 0x05}, 0, 1, 300'000});
    podsim::write_cpu_block(pod, 0x1000, {1, 2, 3, 4, 5, 6});
    // 0F FE is 0x1000 minus two, the address form block reads take, and the count is 6. Only the
    // acknowledge comes at once.
    EXPECT_EQ(hex_of(cmd({0x07, 0x05, 0x0F, 0xFE, 0x00, 0x06})), "EE");
    std::string got;
    // Six bytes are three words, so three gaps each release one word and the fourth releases
    // nothing.
    for (int i = 0; i < 4; ++i) {
        clock.advance(300'000);
        got += hex_of(drain()) + "|";
    }
    EXPECT_EQ(got, "01 02|03 04|05 06||");
    // Applies once: the next read comes whole.
    EXPECT_EQ(hex_of(cmd({0x07, 0x05, 0x0F, 0xFE, 0x00, 0x02})), "EE 01 02");
}

// With the read time-out the host sets, FT_Read blocks for a reply on its way, as the driver does.
TEST_F(Faults, ReadWaitsUpToItsTimeOutForALateReply) {
    // Resolves the export by name and casts it to its function type.
    auto set_timeouts = reinterpret_cast<FT_SetTimeouts_fn>(podsim::d2xx_symbol("FT_SetTimeouts"));
    // Times are fake-clock microseconds. A 1.5 s reply under a 3 s time-out arrives after about
    // 1.5 s. A 5 s reply gives up empty at 3 s. A time-out of 0, or nothing on its way, returns
    // empty at once.
    struct Case {
        const char* name;
        std::uint32_t timeout_ms;
        std::uint64_t late_us;
        std::string got;
        std::uint64_t waited_min, waited_max;
    } cases[] = {
        {"arrives within the time-out", 3000, 1'500'000, "EE 5A A5", 1'500'000, 1'600'000},
        {"arrives after the time-out", 3000, 5'000'000, "", 3'000'000, 3'100'000},
        {"no time-out set: returns at once", 0, 1'500'000, "", 0, 1000},
        {"nothing on its way: returns at once", 3000, 0, "", 0, 1000},
    };
    for (const auto& c : cases) {
        start(podsim::PodConfig{});
        // The same value sets both the read and the write time-out.
        ASSERT_EQ(set_timeouts(h, c.timeout_ms, c.timeout_ms), FT_OK);
        // late_us 0 picks NoAck, so no reply is ever on its way.
        podsim::add_fault(pod,
                          podsim::Fault{c.late_us ? podsim::FaultKind::LateReply : podsim::FaultKind::NoAck,
                                        {0x07, 0x15},
                                        0,
                                        1,
                                        c.late_us});
        Bytes f = frame({0x07, 0x15});
        std::uint32_t n = 0;
        // A raw write, so the read below is the call that waits.
        d.write(h, f.data(), std::uint32_t(f.size()), &n);
        // Any difference from this reading is how far the read moved the fake clock while it
        // blocked.
        std::uint64_t before = clock.time();
        // Asks for exactly the three bytes of the full reply.
        Bytes r(3);
        std::uint32_t got = 0;
        EXPECT_EQ(d.read(h, r.data(), 3, &got), FT_OK) << c.name;
        // Keeps only the bytes the read delivered.
        r.resize(got);
        std::uint64_t waited = clock.time() - before;
        EXPECT_EQ(hex_of(r), c.got) << c.name;
        EXPECT_GE(waited, c.waited_min) << c.name;
        EXPECT_LE(waited, c.waited_max) << c.name;
    }
}

TEST_F(Faults, UnplugMidCommandKillsTheHandleUntilReplugAndReopen) {
    // The fault fires on the first C8 write, before it reaches the target.
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::Unplug, {0xC8}, 0, 1, 0});
    Bytes f = frame({0xC8, 0x10, 0x00, 0x12, 0x34});
    std::uint32_t n = 0;
    EXPECT_EQ(d.write(h, f.data(), std::uint32_t(f.size()), &n), FT_IO_ERROR);
    EXPECT_FALSE(podsim::plugged(pod));
    EXPECT_EQ(podsim::read_cpu(pod, 0x1000), 0x00) << "the write never reached the target";
    std::uint32_t q = 0;
    EXPECT_EQ(d.queue(h, &q), FT_IO_ERROR);
    // Starts at 9 so the test can see the listing overwrite it with 0.
    std::uint32_t count = 9;
    d.list(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(count, 0u);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(d.open_ex(const_cast<char*>("VK3000001"), FT_OPEN_BY_SERIAL_NUMBER, &again),
              FT_DEVICE_NOT_FOUND);
    podsim::replug(pod);
    // After a replug the old handle reads as invalid, not as an I/O error.
    EXPECT_EQ(d.queue(h, &q), FT_INVALID_HANDLE) << "the old handle stays dead";
    ASSERT_EQ(d.open_ex(const_cast<char*>("VK3000001"), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
    // cmd sends through h, so the new handle must take its place.
    h = again;
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5");
}

// Looks up a D2XX export by name and casts it to Fn. Elsewhere d2xx_symbol returns null for an
// unknown name, and this helper does not check for that.
template <class Fn> Fn sym(const char* name) {
    return reinterpret_cast<Fn>(podsim::d2xx_symbol(name));
}

// Every D2XX call answers by the state of its handle: open, never opened, or its pod unplugged.
TEST_F(Faults, EveryChannelCallAnswersByTheStateOfItsHandle) {
    // The FT_GetModemStatus lambda captures this by reference as its output, so it must outlive
    // the table.
    std::uint32_t modem = 0;
    // Each entry calls one export with fixed arguments, so only the handle varies.
    const std::pair<const char*, std::function<FT_STATUS(FT_HANDLE)>> calls[] = {
        {"FT_SetBaudRate", [](FT_HANDLE x) { return sym<FT_SetBaudRate_fn>("FT_SetBaudRate")(x, 9600); }},
        {"FT_SetDataCharacteristics",
         [](FT_HANDLE x) {
             return sym<FT_SetDataCharacteristics_fn>("FT_SetDataCharacteristics")(x, 8, 0, 0);
         }},
        {"FT_SetFlowControl",
         [](FT_HANDLE x) { return sym<FT_SetFlowControl_fn>("FT_SetFlowControl")(x, 0, 0, 0); }},
        {"FT_SetDtr", [](FT_HANDLE x) { return sym<FT_SetDtr_fn>("FT_SetDtr")(x); }},
        {"FT_ClrDtr", [](FT_HANDLE x) { return sym<FT_ClrDtr_fn>("FT_ClrDtr")(x); }},
        {"FT_SetRts", [](FT_HANDLE x) { return sym<FT_SetRts_fn>("FT_SetRts")(x); }},
        {"FT_ClrRts", [](FT_HANDLE x) { return sym<FT_ClrRts_fn>("FT_ClrRts")(x); }},
        {"FT_SetChars", [](FT_HANDLE x) { return sym<FT_SetChars_fn>("FT_SetChars")(x, 0, 0, 0, 0); }},
        {"FT_SetTimeouts",
         [](FT_HANDLE x) { return sym<FT_SetTimeouts_fn>("FT_SetTimeouts")(x, 3000, 3000); }},
        {"FT_SetLatencyTimer",
         [](FT_HANDLE x) { return sym<FT_SetLatencyTimer_fn>("FT_SetLatencyTimer")(x, 1); }},
        {"FT_ResetDevice", [](FT_HANDLE x) { return sym<FT_ResetDevice_fn>("FT_ResetDevice")(x); }},
        {"FT_Purge", [](FT_HANDLE x) { return sym<FT_Purge_fn>("FT_Purge")(x, FT_PURGE_RX | FT_PURGE_TX); }},
        {"FT_GetModemStatus",
         [&modem](FT_HANDLE x) { return sym<FT_GetModemStatus_fn>("FT_GetModemStatus")(x, &modem); }},
        {"FT_EE_Program", [](FT_HANDLE x) { return sym<FT_EE_Program_fn>("FT_EE_Program")(x, nullptr); }},
    };
    // A handle value that no open ever returned.
    FT_HANDLE never_opened = reinterpret_cast<FT_HANDLE>(std::uintptr_t(0x1234));
    for (const auto& [name, call] : calls) {
        // The restart is needed because the previous iteration left the pod unplugged.
        start(podsim::PodConfig{});
        // The order matters: the unplug comes last because it breaks h for the rest of the
        // iteration.
        EXPECT_EQ(call(h), FT_OK) << name;
        EXPECT_EQ(call(never_opened), FT_INVALID_HANDLE) << name;
        podsim::unplug(pod);
        EXPECT_EQ(call(h), FT_IO_ERROR) << name;
    }
}

TEST_F(Faults, ResetUserAreaAndOpeningByIndexOrDescription) {
    // A reset drops the replies that have not been read.
    Bytes f = frame({0x07, 0x15});
    std::uint32_t n = 0;
    // The reply is queued but left unread.
    d.write(h, f.data(), std::uint32_t(f.size()), &n);
    EXPECT_EQ(sym<FT_ResetDevice_fn>("FT_ResetDevice")(h), FT_OK);
    EXPECT_EQ(hex_of(drain()), "");
    // The EEPROM user area: read (cut to the caller's size), written, read back.
    std::uint8_t ua[8] = {};
    std::uint32_t got = 0;
    auto ua_read = sym<FT_EE_UARead_fn>("FT_EE_UARead");
    ASSERT_EQ(ua_read(h, ua, 8, &got), FT_OK);
    // The stored area is four bytes, so got is 4 even though the buffer holds 8.
    EXPECT_EQ(hex_of(Bytes(ua, ua + got)), "56 4B 33 00");
    // With a one-byte buffer the read is cut to one byte.
    ASSERT_EQ(ua_read(h, ua, 1, &got), FT_OK);
    EXPECT_EQ(got, 1u);
    std::uint8_t mine[] = {0x11, 0x22};
    EXPECT_EQ(sym<FT_EE_UAWrite_fn>("FT_EE_UAWrite")(h, mine, 2), FT_OK);
    ASSERT_EQ(ua_read(h, ua, 8, &got), FT_OK);
    // After a two-byte write the area reads back as exactly those two bytes.
    EXPECT_EQ(hex_of(Bytes(ua, ua + got)), "11 22");
    EXPECT_EQ(sym<FT_EE_Read_fn>("FT_EE_Read")(h, nullptr), FT_STATUS(FT_OTHER_ERROR));
    // Opening by listing index and by description.
    d.close(h);
    h = nullptr;
    auto open = sym<FT_Open_fn>("FT_Open");
    FT_HANDLE x = nullptr;
    // Only index 0 exists.
    EXPECT_EQ(open(1, &x), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(open(0, &x), FT_OK);
    // A second open of an open pod is refused.
    EXPECT_EQ(open(0, &x), FT_DEVICE_NOT_OPENED) << "already open";
    EXPECT_EQ(d.close(x), FT_OK);
    EXPECT_EQ(d.close(x), FT_INVALID_HANDLE) << "closed twice";
    // Reopens into h so that cmd works again.
    ASSERT_EQ(d.open_ex(const_cast<char*>("Velkor USB BDM"), FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5");
}

TEST_F(Faults, PurgeDropsPendingReplies) {
    Bytes f = frame({0x07, 0x15});
    std::uint32_t n = 0;
    d.write(h, f.data(), std::uint32_t(f.size()), &n);
    // Purging both directions discards the reply of the written command.
    EXPECT_EQ(d.purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    EXPECT_EQ(hex_of(drain()), "");
}

} // namespace
