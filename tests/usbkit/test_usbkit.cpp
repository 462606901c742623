// The USB kit channel against the simulator's kit: binding, the attach callbacks on the kit's thread,
// device lists and classes, claiming by name, frames, retries, re-claiming and detaching.
#include "kit_fixture.h"

#include "link/pod_driver.h"
#include "link/transports/command_channel.h"
#include "platform/paths.h"
#include "shell/strings.h"

#include <cstring>
#include <filesystem>

using namespace kittest;
using targetlink::WdusbClass;
using targetlink::WdusbDevice;

namespace {

// The simulator's kit with some names hidden.
const char* g_hidden = nullptr;
// Hides only the name equal to g_hidden, answering null for it as a missing entry would; every
// other name, and every name while g_hidden is null, goes to the simulator's kit unchanged.
void* hiding_lookup(const char* name) {
    return g_hidden && std::strcmp(name, g_hidden) == 0 ? nullptr : podsim::kit_symbol(name);
}

// Each case hides one entry and binds through hiding_lookup. Hiding Stat2Str, FreeDllPtr or
// WDU_TransferBulk must leave the kit unloaded. Hiding WDU_StreamOpen or WDU_StreamGetStatus must
// still load it.
TEST_F(KitTest, BindingNeedsEveryRequiredEntryButNoOptionalOne) {
    struct Case {
        const char* hidden;
        bool loaded;
    };
    const Case cases[] = {{nullptr, true},          {"Stat2Str", false},
                          {"FreeDllPtr", false},    {"WDU_TransferBulk", false},
                          {"WDU_StreamOpen", true}, {"WDU_StreamGetStatus", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden ? c.hidden : "none hidden");
        // Set before the bind, because the bind is what asks hiding_lookup for each entry.
        g_hidden = c.hidden;
        // The notice lines are checked per case, so the previous case's lines must not answer for
        // this one.
        status.lines.clear();
        EXPECT_EQ(targetlink::wdusb_bind_functions(&hiding_lookup, "kit.so"), c.loaded);
        EXPECT_EQ(targetlink::wdusb_kit_loaded(), c.loaded);
        // There is no podsim::init in the loop, so pods pile up across cases; the pod count as
        // suffix gives each case a serial not seen before.
        const int p = add_kit("Velkor,USB-CX-12,S" + std::to_string(podsim::pod_count()));
        targetlink::wdusb_enumerate();
        if (c.loaded) {
            EXPECT_FALSE(targetlink::wdusb_attached_devices().empty());
            EXPECT_FALSE(status.has("Notice"));
        } else {
            // Not loaded: nothing is called, the registration fails with its two notice lines.
            EXPECT_TRUE(targetlink::wdusb_attached_devices().empty());
            // The status in brackets is the one the test expects when the kit never loaded. It is
            // not the injected status shown in the next test.
            EXPECT_TRUE(status.has("Notice - Vortan USB driver did not initialize. (FFFFFFFF)"));
            EXPECT_TRUE(status.has("       - Library=kit.so"));
            EXPECT_TRUE(traced("       - Library=kit.so"));
            // With the kit unbound nothing registered the pod, so it never got a handle.
            EXPECT_EQ(podsim::kit_handle(p), 0u);
        }
    }
    // g_hidden is a global, so it is cleared to keep a later bind through hiding_lookup from
    // losing an entry.
    g_hidden = nullptr;
}

// The kit's own Init call is made to fail with a chosen status. That status must show in the
// notice and in wdusb_get_status, and the library name comes from the fixture's bind.
TEST_F(KitTest, RegistrationRefusedByTheKitWritesTheNoticeWithItsStatus) {
    add_kit("Velkor,USB-CX-12,S1");
    podsim::kit_inject(podsim::KitCall::Init, 0x20000001);
    targetlink::wdusb_enumerate();
    EXPECT_TRUE(status.has("Notice - Vortan USB driver did not initialize. (20000001)"));
    EXPECT_TRUE(status.has("       - Library=in-process kit"));
    EXPECT_EQ(targetlink::wdusb_get_status(), 0x20000001u);
    EXPECT_TRUE(targetlink::wdusb_attached_devices().empty());
}

// The library found in the program folder first; a build lacking a required entry does not load, one
// lacking an optional entry does; the path loaded goes to the trace.
TEST_F(KitTest, LoaderTakesTheProgramFolderAndChecksTheEntryPoints) {
    struct Case {
        std::string build_dir;
        bool loaded;
    };
    // Three builds of the library: the full one in the program folder, one lacking a required
    // entry and one lacking an optional entry.
    const std::string bin = HALBROOK_BINARY_DIR;
    const Case cases[] = {{HALBROOK_BIN_DIR, true},
                          {bin + "/podsim_kit_incomplete", false},
                          {bin + "/podsim_kit_no_optional", true}};
    // Every case copies its build to this one path, so the loader always finds the library under
    // the same name.
    const std::string local = (home / "libvkusbmgr2.so").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build_dir);
        // The copy overwrites the previous case's library, so the load that follows sees only this
        // case's build.
        std::filesystem::copy_file(std::string(c.build_dir) + "/libvkusbmgr2.so", local,
                                   std::filesystem::copy_options::overwrite_existing);
        // The channel is set up again so that this case's load is a fresh attempt rather than the
        // previous one's result.
        targetlink::init_usbkit();
        targetlink::clear_trace_lines();
        targetlink::wdusb_startup_load();
        EXPECT_TRUE(targetlink::wdusb_load_attempted());
        EXPECT_EQ(targetlink::wdusb_kit_loaded(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(targetlink::wdusb_library_path(), local);
            EXPECT_TRUE(traced("USB kit library: " + local + " loaded"));
            // The test expects entry 34 only in the full build, which is the one from the program
            // folder.
            const bool optional_there = targetlink::wdusb_entry(34) != nullptr;
            EXPECT_EQ(optional_there, std::string(c.build_dir) == HALBROOK_BIN_DIR);
            EXPECT_NE(targetlink::wdusb_entry(26), nullptr); // FreeDllPtr, the last required one
        }
        // Unloaded so the next case's copy is loaded again rather than the one already mapped.
        targetlink::wdusb_unload_kit_library();
    }
}

TEST_F(KitTest, AttachKeepsDevicesByProductAndInterface) {
    add_kit("Velkor,USB-CX-12,A0", 0x10, 0); // interface 0: kept
    add_kit("Velkor,USB-CX-12,A1", 0x10, 1); // another interface: refused
    add_kit("Velkor,USB-CX-12,B2", 0x85, 2); // 0x80..0x8F through interface 2: kept
    add_kit("Velkor,USB-CX-12,B0", 0x85, 0); // ... not through interface 0
    add_kit("Velkor,USB-CX-12,C2", 0x90, 2); // outside the range: interface 0 only
    targetlink::wdusb_enumerate();
    // Of the five pods only A0 (product 0x10, interface 0) and B2 (product 0x85, interface 2) pass
    // the product-and-interface rule. They are listed in the order they were added.
    const auto list = targetlink::wdusb_attached_devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].serial, "A0");
    EXPECT_EQ(list[1].serial, "B2");
    EXPECT_TRUE(traced("WinDriver USB Devices Enumerated = 2"));
    // The trace numbers the kept devices from 1, so B2, the second kept, is "Windriver:2".
    EXPECT_TRUE(traced("Windriver:2 : B2  ,  Velkor,USB-CX-12,B2  ,  B2"));
}

TEST_F(KitTest, IdentificationTextsAndDefaults) {
    const std::string long_serial(60, 'S');
    const std::string long_text = "Velkor,USB-CX-12," + std::string(300, 'D');
    add_kit("Velkor,USB-CX-12,SER1");
    // A maker other than Velkor, with blanks around fields: the serial is trimmed to "T77" and the
    // name is the first field upper-cased.
    add_kit("Acme ,2, T77 ");
    { // no answer to the identification request
        podsim::PodConfig q;
        q.kind = podsim::PodKind::Kit;
        q.kit.answers_ident = false;
        podsim::add_pod(q);
    }
    add_kit("Velkor,USB-CX-12," + long_serial);
    add_kit(long_text);
    targetlink::wdusb_enumerate();
    const auto list = targetlink::wdusb_attached_devices();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], (WdusbDevice{"SER1", "Velkor,USB-CX-12,SER1", "SER1"}));
    EXPECT_EQ(list[1], (WdusbDevice{"T77", "Acme ,2, T77 ", "ACME"})); // another maker names the device
    const std::string h = shell::HexL(podsim::kit_handle(2));
    // Pod index 2 gave no identification, so its handle in hex stands for serial and name, and the
    // description is built as "Velkor,UNKNOWN,<handle>" followed by five empty fields.
    EXPECT_EQ(list[2], (WdusbDevice{h, "Velkor,UNKNOWN," + h + ",,,,,", h}));
    // Serial and name are cut to 50 characters and the description to 255.
    EXPECT_EQ(list[3].serial, long_serial.substr(0, 50));
    EXPECT_EQ(list[3].name, long_serial.substr(0, 50));
    EXPECT_EQ(list[4].description, long_text.substr(0, 255)); // a long reply, cut to its field
}

// 21 distinct kits plus a copy of the first. The list stops at 19 distinct devices, N100 to N118,
// and the copy of N100 is not listed twice.
TEST_F(KitTest, NineteenDevicesAtMostAndDuplicatesOnce) {
    for (int i = 0; i < 21; ++i)
        add_kit("Velkor,USB-CX-12,N" + std::to_string(100 + i));
    add_kit("Velkor,USB-CX-12,N100"); // the same texts as the first
    targetlink::wdusb_enumerate();
    const auto list = targetlink::wdusb_attached_devices();
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(list.back().serial, "N118");
    EXPECT_EQ(std::count(list.begin(), list.end(), list.front()), 1);
}

// Ten kits spread over the four classes and "unknown". The counts are 4 pods (P1, P2, P3, P10), 2
// stand-alone, 1 trace pod, 1 OpenSDA, and X1 and X2 unknown. The class lines give each device's
// place in the sorted list in place of the "?".
TEST_F(KitTest, ClassListsAreSortedAndClassified) {
    struct Case {
        const char* ident;
        WdusbClass cls; // ignored when `none`
        bool none;
        const char* trace; // the class line, "" for none
    };
    const Case cases[] = {
        {"Velkor, USB-CX-12 MINI,P3", WdusbClass::pod, false, "VK?:CORVEX:P3:P3:'Velkor, USB-CX-12 MINI,P3'"},
        {"Velkor,Kit None-3288,P1", WdusbClass::pod, false, "VK?:CORVEX ACP:P1:P1:'Velkor,Kit None-3288,P1'"},
        {"Velkor,BDM (FS),P10", WdusbClass::pod, false, "VK?:FSCORVEX:P10:P10:'Velkor,BDM (FS),P10'"},
        {"Velkor,BDM FX,P2", WdusbClass::pod, false, ""},
        {"Velkor,14,V1", WdusbClass::standalone, false, "VK?:VORTANPROMAX:V1:V1:'Velkor,14,V1'"},
        {"Velkor, 0 ,V0", WdusbClass::standalone, false, "VK?:VORTANPROMAX:V0:V0:'Velkor, 0 ,V0'"},
        {"Velkor,2,T1", WdusbClass::trace_pod, false, "WD?:SPIRLET:T1:T1:'Velkor,2,T1'"},
        {"Velkor,31,O1", WdusbClass::opensda, false, "WD?:opensda:O1:O1:'Velkor,31,O1'"},
        {"Velkor,9,X1", WdusbClass::pod, true, ""},
        {"Velkor,USB-CX-12 fafhasdfuiasdhfuiasdn fico shr,X2", WdusbClass::pod, true, ""},
    };
    for (const Case& c : cases)
        add_kit(c.ident);
    targetlink::clear_trace_lines();
    targetlink::wdusb_build_device_lists();
    EXPECT_EQ(targetlink::wdusb_pod_count(), 4u);
    EXPECT_EQ(targetlink::wdusb_standalone_count(), 2u);
    EXPECT_EQ(targetlink::wdusb_tracepod_count(), 1u);
    EXPECT_EQ(targetlink::wdusb_opensda_count(), 1u);
    EXPECT_TRUE(traced("TOTAL UNKNOWN = 2"));
    EXPECT_TRUE(traced("TOTAL USB Devices Enumerated = 10"));
    // Byte-wise order of serials, a prefix before the longer serial: P1, P10, P2, P3.
    std::vector<std::string> pods;
    for (const WdusbDevice& d : targetlink::wdusb_class_list(WdusbClass::pod))
        pods.push_back(d.serial);
    EXPECT_EQ(pods, (std::vector<std::string>{"P1", "P10", "P2", "P3"}));
    // Each class line names the entry's place in the sorted list.
    const std::vector<std::string> sorted = {"O1", "P1", "P10", "P2", "P3", "T1", "V0", "V1", "X1", "X2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ident);
        // The serial is the third comma field, trimmed: "Velkor, 0 ,V0" gives "V0".
        const std::string serial = shell::Trim(shell::ExtractWord(3, c.ident, shell::make_charset(",")));
        // Unknown devices are skipped, and so is P2, which counts as a pod but has no class line.
        if (c.none || !*c.trace) continue;
        // The 1-based place among all ten sorted serials. For example V1 is 8th, so
        // "VK?:VORTANPROMAX:V1…" is looked for as "VK8:VORTANPROMAX:V1…", and O1 gives
        // "WD1:opensda…".
        const auto at = std::find(sorted.begin(), sorted.end(), serial) - sorted.begin() + 1;
        std::string line = c.trace;
        // Position 2 is the "?" in "VK?" and "WD?".
        line.replace(2, 1, std::to_string(at));
        EXPECT_TRUE(traced(line)) << line;
        const auto list = targetlink::wdusb_class_list(c.cls);
        EXPECT_TRUE(
            std::any_of(list.begin(), list.end(), [&](const WdusbDevice& d) { return d.serial == serial; }));
    }
}

// Init is made to fail n-1 times, so the n-th claim attempt is the first to succeed. Seven
// attempts are allowed: n=7 still claims and n=8 never does.
TEST_F(KitTest, ClaimByNameTakesUpToSevenAttempts) {
    const char* failed[] = {"Failed 1st Open.", "Failed 2st Open.", "Failed 3rd Open.",
                            "Failed 4th Open.", "Failed 5th Open.", "Failed 6th Open."};
    for (int n : {1, 2, 4, 7, 8}) { // success on the n-th attempt; 8: never
        SCOPED_TRACE(n);
        // Each n starts from a fresh simulator, so the previous n's injected failures and claim do
        // not carry over.
        podsim::init();
        add_kit("Velkor,USB-CX-12,C1");
        targetlink::wdusb_build_device_lists();
        // No injection for n=1: the first attempt succeeds.
        if (n > 1) podsim::kit_inject(podsim::KitCall::Init, 0x20000001, static_cast<std::uint32_t>(n - 1));
        targetlink::clear_trace_lines();
        EXPECT_EQ(targetlink::wdusb_open_device("C1"), n <= 7);
        // Only six "Failed …" lines at most. For n=8 there are seven failed attempts, but the
        // trace holds six such lines.
        EXPECT_EQ(traced_count("Failed "), static_cast<std::size_t>(std::min(n - 1, 6)));
        for (int i = 0; i < std::min(n - 1, 6); ++i)
            EXPECT_TRUE(traced(failed[i]));
        EXPECT_EQ(targetlink::wdusb_claimed(), n <= 7);
        targetlink::wdusb_close_device();
    }
    // A name the last listing did not have fails without a registration.
    const std::size_t transfers = podsim::kit_transfers().size();
    EXPECT_FALSE(targetlink::wdusb_open_device("C2"));
    EXPECT_FALSE(podsim::kit_registered());
    EXPECT_EQ(podsim::kit_transfers().size(), transfers);
}

// How a payload is framed. With product 0x10 and release 0x0100, up to 252 bytes fit the short
// frame: AA 55, 2 length bytes, then the payload, 4+252=256, one transfer. From 253 (257 bytes) it
// is the long BB 66 frame of 1280 bytes, sent as five 256-byte pieces. Products 0x05 and 0x8A send
// the long frame whole, and releases 0x0910 and 0x0939 change the markers.
TEST_F(KitTest, FrameWriteMarkersSizesAndPieces) {
    struct Case {
        std::uint16_t product, release;
        std::uint32_t payload;
        bool sent;
        std::uint8_t m0, m1;
        std::vector<std::uint32_t> transfers; // sizes on the bulk-out pipe
    };
    // 5×256 = 1280 = 4 header bytes plus the 1276-byte largest payload.
    const std::vector<std::uint32_t> pieces(5, 256);
    const Case cases[] = {
        {0x10, 0x0100, 1, true, 0xAA, 0x55, {256}},
        {0x10, 0x0100, 252, true, 0xAA, 0x55, {256}},
        {0x10, 0x0100, 253, true, 0xBB, 0x66, pieces},
        {0x05, 0x0100, 253, true, 0xBB, 0x66, {1280}},
        {0x8A, 0x0100, 1276, true, 0xBB, 0x66, {1280}},
        {0x10, 0x0910, 100, true, 0xAB, 0x56, {256}},
        {0x10, 0x0939, 300, true, 0xBC, 0x67, {1280}},
        {0x10, 0x093A, 300, true, 0xBB, 0x66, pieces},
        {0x10, 0x0100, 1277, false, 0, 0, {}}, // more than a frame holds: refused, not cut
        {0x10, 0x0100, 0, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + "/" + std::to_string(c.release) + "/" +
                     std::to_string(c.payload));
        podsim::init();
        // Products 0x80 to 0x8F are kept only on interface 2, so those kits are attached there to
        // be listed at all.
        const int p = add_kit("Velkor,USB-CX-12,W1", c.product,
                              c.product >= 0x80 && c.product <= 0x8F ? 2 : 0, c.release);
        claim("W1");
        const std::size_t before = podsim::kit_transfers().size();
        std::vector<std::uint8_t> payload(c.payload);
        // Bytes i+3 make every position differ, so a shifted or dropped byte shows in the compare
        // below.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i + 3);
        EXPECT_EQ(targetlink::wdusb_send_packet(payload.data(), c.payload), c.sent);
        std::vector<std::uint32_t> sizes;
        // Only pipe 0x02 is counted; the Case comment calls it the bulk-out pipe.
        for (std::size_t i = before; i < podsim::kit_transfers().size(); ++i)
            if (podsim::kit_transfers()[i].pipe == 0x02) sizes.push_back(podsim::kit_transfers()[i].size);
        EXPECT_EQ(sizes, c.transfers);
        if (!c.sent) continue;
        std::vector<std::uint8_t> frame;
        const auto& frames = podsim::kit_frames(p);
        // The simulator keeps one frame entry per transfer, so the last sizes.size() entries are
        // joined back into the whole frame.
        for (std::size_t i = frames.size() - sizes.size(); i < frames.size(); ++i)
            frame.insert(frame.end(), frames[i].begin(), frames[i].end());
        ASSERT_GE(frame.size(), 4u + c.payload);
        EXPECT_EQ(frame[0], c.m0);
        EXPECT_EQ(frame[1], c.m1);
        // The payload length stands big-endian in bytes 2 and 3: 253 gives 00 FD.
        EXPECT_EQ((frame[2] << 8) | frame[3], static_cast<int>(c.payload));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 4));
        targetlink::wdusb_close_device();
    }
}

TEST_F(KitTest, LongFrameInPiecesFailsWhenOnePieceFails) {
    add_kit("Velkor,USB-CX-12,W1");
    claim("W1");
    // From the third write on, every write fails with this status. The 600-byte payload needs five
    // pieces, so two get through and the third is retried.
    podsim::kit_inject(podsim::KitCall::TransferOut, 0x20000002, 0, 2); // the third piece on, for ever
    std::vector<std::uint8_t> payload(600, 0x11);
    const std::uint64_t t0 = clock.time();
    EXPECT_FALSE(targetlink::wdusb_send_packet(payload.data(), 600));
    EXPECT_EQ(targetlink::wdusb_get_status(), 0x20000002u);
    // The failing piece is retried until the 5 s write time-out, measured on the test's clock.
    EXPECT_GE(clock.time() - t0, 5'000'000u); // retried until the write time-out
    EXPECT_TRUE(traced("Write : ReadWritePipesMenu: WDU_Transfer() failed: error $20000002"));
    EXPECT_TRUE(traced("Write : (\"Error\")"));
    std::size_t later_pieces = 0;
    for (const auto& t : podsim::kit_transfers())
        if (t.pipe == 0x02 && t.status == 0 && t.size == 256) ++later_pieces;
    // The identification frames of the listing and of the claim, and the two pieces before the failure.
    EXPECT_EQ(later_pieces, 2u + 2u);
}

// Reads of the reply. A 40-byte reply fits one 256-byte read. A 600-byte one takes five 256-byte
// reads on product 0x10, or a 256-byte read then 1024 more on product 0x05. Each fault, and a
// caller buffer one byte too small, must fail with count 0.
TEST_F(KitTest, FrameReadShortLongAndBadReplies) {
    struct Case {
        std::uint16_t product;
        std::size_t ident_length;
        podsim::KitReplyFault fault;
        std::uint32_t capacity;
        bool ok;
        std::vector<std::uint32_t> reads;
    };
    const Case cases[] = {
        {0x10, 40, podsim::KitReplyFault::None, 1276, true, {256}},
        {0x10, 600, podsim::KitReplyFault::None, 1276, true, {256, 256, 256, 256, 256}},
        {0x05, 600, podsim::KitReplyFault::None, 1276, true, {256, 1024}},
        {0x10, 40, podsim::KitReplyFault::WrongMarker, 1276, false, {256}},
        {0x10, 40, podsim::KitReplyFault::LengthTooLong, 1276, false, {256}},
        {0x10, 600, podsim::KitReplyFault::LengthTooLong, 1276, false, {256, 256, 256, 256, 256}},
        {0x10, 40, podsim::KitReplyFault::ShortFirstPiece, 1276, false, {256}},
        {0x05, 600, podsim::KitReplyFault::ShortLongPart, 1276, false, {256, 1024}},
        {0x10, 40, podsim::KitReplyFault::None, 39, false, {256}}, // longer than the caller's buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + "/" + std::to_string(c.ident_length) + "/" +
                     std::to_string(static_cast<int>(c.fault)));
        podsim::init();
        std::string ident = "Velkor,USB-CX-12,R1,";
        // "Velkor,USB-CX-12,R1," is 20 bytes, so 'r' padding brings the identification to exactly
        // ident_length; the serial R1 stays the third field.
        ident += std::string(c.ident_length - ident.size(), 'r');
        add_kit(ident, c.product);
        claim("R1");
        // The test expects the kit to answer this request with its identification text.
        const std::uint8_t ask[2] = {0x01, 0x0B};
        ASSERT_TRUE(targetlink::wdusb_send_packet(ask, 2));
        // Set after the send, so only the reply read meets the fault.
        podsim::kit_reply_fault(c.fault);
        const std::size_t before = podsim::kit_transfers().size();
        std::vector<std::uint8_t> buffer(1276, 0);
        // Starts at 99 so a failed read must set the count to 0 itself.
        std::uint32_t count = 99;
        EXPECT_EQ(targetlink::wdusb_receive_packet(buffer.data(), c.capacity, count, 1000), c.ok);
        std::vector<std::uint32_t> reads;
        for (std::size_t i = before; i < podsim::kit_transfers().size(); ++i)
            reads.push_back(podsim::kit_transfers()[i].size);
        EXPECT_EQ(reads, c.reads);
        if (c.ok) {
            ASSERT_EQ(count, c.ident_length);
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), ident);
        } else {
            EXPECT_EQ(count, 0u);
        }
        targetlink::wdusb_close_device();
    }
}

TEST_F(KitTest, TransferErrorsAreRetriedUntilTheTimeOut) {
    add_kit("Velkor,USB-CX-12,T1");
    claim("T1");
    const std::uint8_t ask[2] = {0x01, 0x0B};
    // Two errors, then the reply: the retry gets it.
    ASSERT_TRUE(targetlink::wdusb_send_packet(ask, 2));
    // Two read errors, then the reply. A 100 ms wait is enough for the retries to reach it.
    podsim::kit_inject(podsim::KitCall::TransferIn, 0x20000002, 2);
    std::uint8_t buffer[1276];
    std::uint32_t count = 0;
    EXPECT_TRUE(targetlink::wdusb_receive_packet(buffer, sizeof buffer, count, 100));
    EXPECT_EQ(count, std::strlen("Velkor,USB-CX-12,T1"));
    // Errors for ever: retried until 100 ms have passed, then failed with the status.
    podsim::kit_inject(podsim::KitCall::TransferIn, 0x20000002, 0);
    ASSERT_TRUE(targetlink::wdusb_send_packet(ask, 2));
    const std::uint64_t t0 = clock.time();
    const std::size_t before = podsim::kit_transfers().size();
    EXPECT_FALSE(targetlink::wdusb_receive_packet(buffer, sizeof buffer, count, 100));
    EXPECT_GE(clock.time() - t0, 100'000u);
    // The retries end between 100 ms and 200 ms after the start, and the bound above 10 shows the
    // read was tried again and again rather than once.
    EXPECT_LT(clock.time() - t0, 200'000u);
    EXPECT_GT(podsim::kit_transfers().size() - before, 10u);
    EXPECT_EQ(targetlink::wdusb_get_status(), 0x20000002u);
    EXPECT_TRUE(traced("Read : ReadWritePipesMenu: WDU_Transfer() failed: error $20000002"));
    // The kit's own time-out ends the transfer at once.
    podsim::init();
    add_kit("Velkor,USB-CX-12,T1");
    claim("T1");
    const std::size_t n0 = podsim::kit_transfers().size();
    EXPECT_FALSE(targetlink::wdusb_receive_packet(buffer, sizeof buffer, count, 100));
    EXPECT_EQ(podsim::kit_transfers().size() - n0, 1u);
    EXPECT_EQ(targetlink::wdusb_get_status(), 0x20000015u);
}

TEST_F(KitTest, DeviceNotFoundClaimsTheDeviceAgain) {
    const int p = add_kit("Velkor,USB-CX-12,G1");
    claim("G1");
    const std::uint32_t first = podsim::kit_handle(p);
    // One write fails with this status, which makes the channel claim the device again and resend.
    podsim::kit_inject(podsim::KitCall::TransferOut, 0x2000000F, 1);
    targetlink::clear_trace_lines();
    std::vector<std::uint8_t> payload(1276);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 5);
    // The whole 1276-byte frame is kept across the re-claim and sent in full afterwards.
    EXPECT_TRUE(targetlink::wdusb_send_packet(payload.data(), 1276)); // a whole frame, saved and put back
    EXPECT_TRUE(traced("Attempting to re-open the device..."));
    EXPECT_TRUE(traced("Result = TRUE"));
    EXPECT_TRUE(targetlink::wdusb_claimed());
    const auto& frames = podsim::kit_frames(p);
    std::vector<std::uint8_t> last;
    // The resent long frame is the last five 256-byte pieces; its payload starts after the 4
    // header bytes.
    for (std::size_t i = frames.size() - 5; i < frames.size(); ++i)
        last.insert(last.end(), frames[i].begin(), frames[i].end());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), last.begin() + 4));
    // The same device is claimed again, so the handle is unchanged.
    EXPECT_EQ(podsim::kit_handle(p), first);
}

TEST_F(KitTest, DetachDuringACommandAndReattach) {
    const int p = add_kit("Velkor,USB-CX-12,D1");
    claim("D1");
    const std::uint32_t first = podsim::kit_handle(p);
    // Gone with the command, back 0.8 s later: a re-claim finds it on a later attempt.
    podsim::add_fault(p, {podsim::FaultKind::Unplug, {0x07, 0x15}, 0, 1, 0});
    podsim::kit_replug_after(p, 800'000);
    targetlink::clear_trace_lines();
    const std::uint8_t check[2] = {0x07, 0x15};
    EXPECT_TRUE(targetlink::wdusb_send_packet(check, 2));
    EXPECT_TRUE(traced("Attempting to re-open the device..."));
    EXPECT_TRUE(traced("Failed 1st Open."));
    EXPECT_TRUE(traced("Result = TRUE"));
    EXPECT_NE(podsim::kit_handle(p), first);
    // The first send only reached a vanished device, so this one is what the pod executes; its
    // 3-byte reply starts with 0xEE.
    EXPECT_TRUE(targetlink::wdusb_send_packet(check, 2)); // this time it is executed
    std::uint8_t buffer[1276];
    std::uint32_t count = 0;
    ASSERT_TRUE(targetlink::wdusb_receive_packet(buffer, sizeof buffer, count, 500));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[0], 0xEE);

    // Gone between commands and back while the claim stands: the callbacks detach and claim it again.
    podsim::unplug(p);
    // The claim still stands while the device is away between commands.
    EXPECT_TRUE(targetlink::wdusb_claimed());
    podsim::replug(p);
    const std::uint32_t third = podsim::kit_handle(p);
    EXPECT_NE(third, 0u);
    targetlink::clear_trace_lines();
    EXPECT_TRUE(targetlink::wdusb_send_packet(check, 2));
    // The attach callbacks already re-claimed it on replug, so the send needs no re-open. The last
    // transfer uses the handle from that replug.
    EXPECT_FALSE(traced("Attempting to re-open the device..."));
    ASSERT_TRUE(targetlink::wdusb_receive_packet(buffer, sizeof buffer, count, 500));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(podsim::kit_transfers().back().handle, third);

    // Gone for good: the send fails after the time-out, nothing waits for ever.
    podsim::unplug(p);
    const std::uint64_t t0 = clock.time();
    EXPECT_FALSE(targetlink::wdusb_send_packet(check, 2));
    EXPECT_TRUE(traced("Result = FALSE"));
    EXPECT_EQ(targetlink::wdusb_get_status(), 0x2000000Fu);
    // With the device gone for good, the send fails with the not-found status in under 60 s on the
    // test's clock.
    EXPECT_LT(clock.time() - t0, 60'000'000u);

    // Once closed, the kit calls nothing back: a device coming back is neither listed nor claimed.
    targetlink::wdusb_close_device();
    EXPECT_FALSE(podsim::kit_registered());
    const auto listed = targetlink::wdusb_attached_devices();
    podsim::replug(p);
    // After close the kit is unregistered and calls nothing back, so the list stays as it was and
    // nothing is claimed.
    EXPECT_EQ(targetlink::wdusb_attached_devices(), listed);
    EXPECT_FALSE(targetlink::wdusb_claimed());
}

// Reset-and-status and 07 FF from every kit pod; the 0x80 sub-commands from the (FS) and FX kinds only.
TEST_F(KitTest, KitPodsAnswerTheirOwnCommands) {
    struct Case {
        const char* ident;
        std::vector<std::uint8_t> command;
        std::size_t reply; // bytes, acknowledge included
        bool violation;
    };
    // Plain kits answer 07 18 and 07 FF but take 07 95 as a violation with a 1-byte reply. Kits
    // whose text has FX or (FS) answer 07 95 with 3 bytes.
    const Case cases[] = {
        {"Velkor,USB-CX-12,K1", {0x07, 0x18, 0x00, 0x0E, 0, 0, 0, 0, 0}, 3, false},
        {"Velkor,USB-CX-12,K1", {0x07, 0xFF}, 1, false},
        {"Velkor,USB-CX-12,K1", {0x07, 0x95}, 1, true},
        {"Velkor,USB-CX-12 FX,K1", {0x07, 0x95}, 3, false},
        {"Velkor,USB-CX-12 (FS),K1", {0x07, 0x95}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ident) + " " + podsim::hex(c.command));
        podsim::init();
        const int p = add_kit(c.ident);
        claim("K1");
        ASSERT_TRUE(
            targetlink::wdusb_send_packet(c.command.data(), static_cast<std::uint32_t>(c.command.size())));
        std::uint8_t buffer[1276];
        std::uint32_t count = 0;
        ASSERT_TRUE(targetlink::wdusb_receive_packet(buffer, sizeof buffer, count, 500));
        EXPECT_EQ(count, c.reply);
        EXPECT_EQ(podsim::violations(p).empty(), !c.violation);
        targetlink::wdusb_close_device();
    }
}

// A kit pod whose reply did not come is told 07 FF once, with 250 ms time-outs; the write time-out is
// put back afterwards. A reply that comes needs no recovery.
TEST_F(KitTest, MissingReplyIsFollowedByTheRecoveryCommand) {
    const int p = add_kit("Velkor,USB-CX-12,K1");
    connect();
    podsim::clear_records(p);
    // With no fault the byte is read and no 07 FF recovery goes on the wire.
    EXPECT_EQ(targetlink::bdm_read_byte(0x1001), podsim::read_cpu(p, 0x1001));
    for (const std::string& w : wire(p))
        EXPECT_NE(w, "07 FF");
    // The pod gives no acknowledge to the next 07 15, once.
    podsim::add_fault(p, {podsim::FaultKind::NoAck, {0x07, 0x15}, 0, 1, 0});
    podsim::clear_records(p);
    const std::size_t before = podsim::kit_transfers().size();
    auto* d = dynamic_cast<targetlink::PodFrameChannel*>(targetlink::open_channel());
    ASSERT_NE(d, nullptr);
    // A short frame (AA 55 markers, length 00 02) carrying the command 07 15.
    const std::uint8_t frame[6] = {0xAA, 0x55, 0x00, 0x02, 0x07, 0x15};
    d->send_frame(frame, 6, 800);
    // Nothing is left pending after the missing reply and the recovery.
    EXPECT_EQ(d->pending(), 0u);
    const auto w = wire(p);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "07 15");
    EXPECT_EQ(w[1], "07 FF");
    EXPECT_EQ(std::count(w.begin(), w.end(), "07 FF"), 1);
    // The recovery's reply read waits 250 ms at most.
    std::vector<std::uint32_t> timeouts;
    for (std::size_t i = before; i < podsim::kit_transfers().size(); ++i)
        timeouts.push_back(podsim::kit_transfers()[i].timeout_ms);
    ASSERT_EQ(timeouts.size(), 4u); // command out, its reply (none), 07 FF out, its reply
    // The command's own reply read used the 800 ms passed to send_frame. The recovery's write and
    // its reply read use 250 ms.
    EXPECT_EQ(timeouts[1], 800u);
    EXPECT_EQ(timeouts[2], 250u);
    EXPECT_EQ(timeouts[3], 250u);
    // The write time-out is back at its 5000 ms default afterwards.
    EXPECT_EQ(targetlink::wdusb_write_timeout(), 5000u);
    EXPECT_TRUE(podsim::violations(p).empty());
}

TEST_F(KitTest, DebugTimeoutsReachTheChannel) {
    // The default identification and write time-outs, in ms.
    EXPECT_EQ(targetlink::wdusb_identification_timeout(), 250u);
    EXPECT_EQ(targetlink::wdusb_write_timeout(), 5000u);
    targetlink::wdusb_use_debug_timeouts();
    EXPECT_EQ(targetlink::wdusb_identification_timeout(), 5'000'000u);
    EXPECT_EQ(targetlink::wdusb_write_timeout(), 5'000'000u);
    // The write time-out is what a transfer that keeps failing is retried for.
    add_kit("Velkor,USB-CX-12,T1");
    claim("T1");
    // A count of 0: every write fails, so the send is retried until the write time-out runs out.
    podsim::kit_inject(podsim::KitCall::TransferOut, 0x20000002, 0);
    const std::uint8_t ask[2] = {0x01, 0x0B};
    const std::uint64_t t0 = clock.time();
    clock.set_step(100'000);
    EXPECT_FALSE(targetlink::wdusb_send_packet(ask, 2));
    // The debug write time-out of 5,000,000 ms is 5,000,000,000 µs on the test's clock.
    EXPECT_GE(clock.time() - t0, 5'000'000'000u);
}

} // namespace
