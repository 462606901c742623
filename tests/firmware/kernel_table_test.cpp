// Which kernels a stand-alone programmer gets before its main firmware, by the first field of its
// version information and the first four characters of its firmware text.
#include "firmware/sap_update.h"

#include <gtest/gtest.h>

namespace {

using firmware::KernelUpdate;

struct KernelCase {
    std::uint32_t h;
    const char* text;
    KernelUpdate expected;
};

TEST(KernelTable, RowsByHardwareFieldAndFirmwareText) {
    const KernelCase cases[] = {
        {0, "8.15", KernelUpdate::with_unlock},
        {0, "8.16", KernelUpdate::with_unlock},
        {0, "8.14", KernelUpdate::without_unlock},
        {0, "7.52", KernelUpdate::without_unlock},
        {0, "8.17", KernelUpdate::none},
        // A number, not a text: 10.0 is newer than 8.16 and must not get the old kernels.
        {0, "10.0", KernelUpdate::none},
        {0, "9.00", KernelUpdate::none},
        {1, "7.51", KernelUpdate::with_unlock},
        {1, "7.52", KernelUpdate::with_unlock},
        {1, "7.50", KernelUpdate::without_unlock},
        {1, "7.53", KernelUpdate::none},
        {1, "8.15", KernelUpdate::none},
        {2, "1.15", KernelUpdate::with_unlock},
        {2, "1.16", KernelUpdate::with_unlock},
        {2, "1.14", KernelUpdate::with_unlock},
        {2, "1.17", KernelUpdate::none},
        {14, "1.16", KernelUpdate::with_unlock},
        {14, "8.16", KernelUpdate::none},
        // Below every firmware the table names: a device a run left inside its kernels, on the
        // intermediate kernel (its own version) or with no main firmware. Its kernels lock their blocks.
        {0, "1.02", KernelUpdate::with_unlock},
        {0, "0.00", KernelUpdate::with_unlock},
        {1, "1.02", KernelUpdate::with_unlock},
        {2, "1.02", KernelUpdate::with_unlock},
        {12, "0.00", KernelUpdate::with_unlock},
    };
    for (const KernelCase& c : cases)
        EXPECT_EQ(firmware::kernel_update_for(c.h, c.text), c.expected) << "h " << c.h << " text " << c.text;
}

// A device that reports the version in a header of the kernels being installed runs the intermediate
// kernel a run cut short left on it: whatever that version is, it takes the kernels with unlocking.
TEST(KernelTable, TheVersionOfAKernelBeingInstalledTakesTheUnlockingBranch) {
    struct Case {
        std::uint32_t h;
        const char* text;
        std::vector<std::uint16_t> kernels; // .002, .001
        KernelUpdate expected;
    } cases[] = {
        {0, "1.15", {115, 101}, KernelUpdate::with_unlock},
        {0, "1.15", {}, KernelUpdate::without_unlock},
        {0, "1.50", {150, 0}, KernelUpdate::with_unlock},
        {0, "1.20", {150, 120}, KernelUpdate::with_unlock},
        {0, "1.50", {0, 0}, KernelUpdate::without_unlock},
        {2, "8.16", {816, 101}, KernelUpdate::with_unlock},
        {2, "8.16", {815, 101}, KernelUpdate::none},
        {1, "10.0", {1000, 101}, KernelUpdate::with_unlock},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firmware::kernel_update_for(c.h, c.text, c.kernels), c.expected)
            << "h " << c.h << " text " << c.text;
}

} // namespace
