// The FX pod's logic-device update: the operation lists as they cross the wire, whole runs in both
// framings against the simulated logic device, and the runs that must fail (read-back difference,
// lost link, wrong pod variant).
#include "bootloader_fixture.h"
#include "firmware/logic_device.h"
#include "firmware/progress_window.h"
#include "firmware/update_decision.h"
#include "objfiles/object_records.h"
#include "podsim/logic_device.h"
#include "tests/support/kit_link.h"

#include <optional>

using namespace fwtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes op_bytes(const firmware::LogicOps& ops) {
    const Bytes all = firmware::encode_ops(ops);
    return Bytes(all.begin() + 2, all.end());
}

TEST(LogicOps, GroupsAndListsOnTheWire) {
    struct Case {
        const char* name;
        firmware::LogicOps ops;
        Bytes wire;
    };
    firmware::LogicOps instruction, address, word;
    firmware::add_instruction_group(instruction, 0x2CC);
    firmware::add_address_group(address, 0x21);
    firmware::add_word_group(word, 0x6B, 0xFF);
    const Case cases[] = {
        {"instruction",
         instruction,
         {0x05, 0, 0, 0, 0x06, 0x0A, 0x02, 0xCC, 0x02, 0x00, 0x04, 0, 0, 0, 0x01}},
        {"address", address, {0x04, 0, 0, 0, 0x02, 0x0E, 0x00, 0x21, 0x20, 0x00, 0x04, 0, 0, 0, 0x01}},
        {"word", word, {0x04, 0, 0, 0, 0x02, 0x10, 0x6B, 0xFF, 0x80, 0x00, 0x04, 0, 0, 0, 0x01}},
        {"select",
         firmware::select_ops(0x01, 0x205),
         {0x05, 0, 0, 0, 0x06, 0x0A, 0x02, 0x03, 0x02, 0x00, 0x04, 0, 0, 0, 0x01, //
          0x04, 0, 0, 0, 0x02, 0x0E, 0x00, 0x01, 0x20, 0x00, 0x04, 0, 0, 0, 0x01, //
          0x05, 0, 0, 0, 0x06, 0x0A, 0x02, 0x05, 0x02, 0x00, 0x04, 0, 0, 0, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(op_bytes(c.ops), c.wire);
        const Bytes all = firmware::encode_ops(c.ops);
        EXPECT_EQ(all[0], 0);
        EXPECT_EQ(all[1], c.ops.size());
    }
}

// A kit pod of a variant with the simulated logic device, the progress window on the status lines.
class LogicDeviceTest : public BootloaderTest {
protected:
    std::optional<testsupport::KitBound> kit;
    firmware::StatusLineProgressView view;
    int pod = -1;

    void SetUp() override {
        BootloaderTest::SetUp();
        firmware::init_firmware_update();
        firmware::set_progress_view(&view);
        objfiles::free_current_object_records();
    }
    void TearDown() override {
        objfiles::free_current_object_records();
        firmware::set_progress_view(nullptr);
        firmware::shutdown_firmware_update();
        kit.reset();
        BootloaderTest::TearDown();
    }

    // A kit pod whose identification names `kind` (maker,kind,serial), through the USB kit channel.
    void open_kit(const std::string& kind = "USB-CX-12 FX") {
        kit.reset();
        kit.emplace();
        ASSERT_TRUE(kit->bound);
        pod = add_pod(testsupport::kit_pod("Velkor," + kind + ",KT0001"));
        podsim::make_fx_logic_pod(pod);
        open_port(21);
        targetlink::detect_interface(); // identification sets the sub-command base
        podsim::clear_records(pod);
        status.lines.clear();
    }

    static void put(std::uint32_t address, const Bytes& data) {
        ASSERT_TRUE(
            objfiles::PUT_OBJECT_RECORD(address, static_cast<std::uint16_t>(data.size()), data.data()));
    }
    // The whole window in records of 256 bytes, byte n = pattern(n).
    template <class F> static void put_window(F pattern) {
        for (std::size_t at = 0; at < firmware::kLogicImageSize; at += 256) {
            Bytes d(256);
            for (std::size_t i = 0; i < d.size(); ++i)
                d[i] = pattern(at + i);
            put(firmware::kLogicImageFirst + static_cast<std::uint32_t>(at), d);
        }
    }
    static std::uint16_t word_at(std::size_t byte) {
        const auto& img = firmware::logic_image();
        return static_cast<std::uint16_t>(img[byte] << 8 | img[byte + 1]);
    }
    static std::uint8_t pattern(std::size_t n) { return static_cast<std::uint8_t>(n * 7 + (n >> 8)); }

    bool run(bool scrambled) {
        return scrambled ? firmware::update_fx_logic_arrays_scrambled() : firmware::update_fx_logic_arrays();
    }
    std::size_t lists_sent() const { return sent(pod, {0x07, 0x9F}).size() + sent(pod, {0x07, 0xAF}).size(); }
};

TEST_F(LogicDeviceTest, WholeUpdateProgramsBothArraysAndReadsThemBack) {
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        open_kit();
        put_window(pattern);
        ASSERT_TRUE(run(scrambled));
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();

        const podsim::LogicDeviceView d = podsim::logic_device(pod);
        // Both arrays start at image offset 0; the window's last 1,024 bytes are not programmed.
        for (std::size_t w = 0; w < d.main.size(); ++w)
            ASSERT_EQ(d.main[w], word_at(2 * w)) << w;
        for (std::size_t w = 0; w < d.secondary.size(); ++w)
            ASSERT_EQ(d.secondary[w], word_at(2 * w)) << w;
        EXPECT_EQ(d.configuration, (std::vector<std::uint16_t>{0x6BFF, 0xFFFF, 0xBFFC, 0xF9E7}));
        EXPECT_FALSE(d.programming_enabled);

        // Enable, three erases, select + 288 rows, select + 64 rows, two read passes, configuration, disable.
        EXPECT_EQ(lists_sent(), 1u + 3 + 289 + 65 + 289 + 65 + 1 + 1);
        // The status lines from the first text on (the window writes a text again only when it changes).
        const std::vector<std::string> texts = {"Updating Corvex FX Logic, please wait ...",
                                                "Erasing Logic ...",
                                                "Programming Logic Main Array ...",
                                                "Programming Logic Secondary Array ...",
                                                "Verifying Logic Arrays ...",
                                                "Success."};
        const auto first = std::find(status.lines.begin(), status.lines.end(), texts.front());
        EXPECT_EQ(std::vector<std::string>(first, status.lines.end()), texts);
        restart_link();
        objfiles::free_current_object_records();
    }
}

TEST_F(LogicDeviceTest, ScrambledListLengthsAndReadBackWords) {
    open_kit();
    put_window(pattern);
    ASSERT_TRUE(firmware::update_fx_logic_arrays_scrambled());
    // Each list's length on the wire after the 07 AF header and its random value.
    std::vector<std::size_t> lengths;
    for (const auto& c : sent(pod, {0x07, 0xAF}))
        lengths.push_back(c.size() - 6);
    ASSERT_EQ(lengths.size(), 714u);
    EXPECT_EQ(lengths.front(), 22u);              // enable
    EXPECT_EQ(lengths[1], 47u);                   // select
    EXPECT_EQ(lengths[5], 362u);                  // main-array row
    EXPECT_EQ(lengths[4 + 289 + 1], 122u);        // secondary-array row
    EXPECT_EQ(lengths[lengths.size() - 2], 107u); // configuration
    EXPECT_EQ(lengths.back(), 32u);               // disable
    // Every read-back row carries the data word FF FF in every group.
    const auto rows = sent(pod, {0x07, 0xAF});
    for (std::size_t r = 4 + 289 + 65 + 1; r < 4 + 289 + 65 + 289; ++r) {
        const Bytes list = parameters(rows[r]);
        for (std::size_t op = 0; op < 72; ++op)
            if (list[2 + 5 * op] == 0x10) {
                ASSERT_EQ(list[3 + 5 * op] & list[4 + 5 * op], 0xFF) << r;
            }
    }
}

TEST_F(LogicDeviceTest, ReadBackDifferenceFailsAfterTheFirstRow) {
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        open_kit();
        put_window([](std::size_t) { return std::uint8_t(0x00); });
        podsim::set_logic_stuck_bits(pod, 0, 0x0100);
        EXPECT_FALSE(run(scrambled));
        EXPECT_EQ(status.lines.back(), "Failed on verification of Logic Arrays");
        // The first main-array read row is finished; no second row, no secondary read, no configuration.
        EXPECT_EQ(lists_sent(), 1u + 3 + 289 + 65 + 1 + 1);
        const podsim::LogicDeviceView d = podsim::logic_device(pod);
        EXPECT_EQ(d.configuration, (std::vector<std::uint16_t>(4, 0xFFFF)));
        EXPECT_TRUE(d.programming_enabled);
        restart_link();
        objfiles::free_current_object_records();
    }
}

TEST_F(LogicDeviceTest, LostLinkNeverEndsInSuccess) {
    // Zero data: the result register left over from the programming rows holds 0 as well, so a
    // comparison against whatever came last would pass.
    struct Case {
        const char* name;
        std::uint32_t skip; // lists that go through before the pod is lost
    };
    const Case cases[] = {{"while programming", 100}, {"on the disable list", 713}};
    for (const bool scrambled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (scrambled ? " scrambled" : " plain"));
            open_kit();
            put_window([](std::size_t) { return std::uint8_t(0x00); });
            const std::uint8_t sub = scrambled ? 0xAF : 0x9F;
            podsim::add_fault(pod, {podsim::FaultKind::Unplug, {0x07, sub}, c.skip, 1, 0});
            EXPECT_FALSE(run(scrambled));
            EXPECT_FALSE(status.has("Success."));
            restart_link();
            objfiles::free_current_object_records();
        }
    }
}

TEST_F(LogicDeviceTest, ImageIsFilledAnewAndTakesOnlyWholeRecordsInTheWindow) {
    open_kit();
    put_window([](std::size_t) { return std::uint8_t(0x00); });
    ASSERT_TRUE(firmware::update_fx_logic_arrays());
    objfiles::free_current_object_records();

    // Second run: one record at the start, one reaching a byte past the window, one starting a byte
    // below it. Bytes the first run left are 0xFF now, on the device too.
    put(firmware::kLogicImageFirst, {1, 2, 3, 4});
    put(firmware::kLogicImageLast - 1, {9, 9, 9});
    put(firmware::kLogicImageFirst - 1, {8, 8});
    ASSERT_TRUE(firmware::update_fx_logic_arrays());
    const auto& img = firmware::logic_image();
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 6), (Bytes{1, 2, 3, 4, 0xFF, 0xFF}));
    EXPECT_TRUE(std::all_of(img.begin() + 4, img.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const podsim::LogicDeviceView d = podsim::logic_device(pod);
    EXPECT_EQ(d.main[0], 0x0102);
    EXPECT_EQ(d.main[1], 0x0304);
    EXPECT_TRUE(std::all_of(d.main.begin() + 2, d.main.end(), [](std::uint16_t w) { return w == 0xFFFF; }));
}

TEST_F(LogicDeviceTest, OtherPodVariantsSendNothing) {
    for (const bool scrambled : {false, true}) {
        open_kit("USB-CX-12 (FS)");
        put_window(pattern);
        EXPECT_FALSE(run(scrambled));
        EXPECT_EQ(podsim::commands(pod).size(), 0u);
        EXPECT_TRUE(status.lines.empty());
        restart_link();
        objfiles::free_current_object_records();
    }
}

} // namespace
