// The updaters' table: every row of the pod driver table is served by its family's updater.
#include "firmware/pod_updater.h"
#include "firmware_fixture.h"

namespace fwtest {
namespace {

TEST(PodUpdaters, EveryRowIsServedByItsFamilysUpdater) {
    struct Case {
        const char* row;
        const firmware::PodUpdater& updater;
    } cases[] = {
        {"LPT", firmware::parallel_pod_updater()},
        {"PCI", firmware::parallel_pod_updater()},
        {"FTDI", firmware::usb_pod_updater()},
        {"USB kit", firmware::usb_pod_updater()},
        {"OSBDM", firmware::osbdm_board_updater()},
        {"COM", firmware::stand_alone_updater()},
        {"Ethernet programmer", firmware::stand_alone_updater()},
        {"USB programmer", firmware::stand_alone_updater()},
        {"Ethernet trace pod", firmware::stand_alone_updater()},
        {"USB trace pod", firmware::stand_alone_updater()},
        {"OpenSDA", firmware::stand_alone_updater()},
    };
    ASSERT_EQ(std::size(cases), targetlink::pod_drivers().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const firmware::PodUpdater& u = firmware::pod_updater(row_family(c.row));
        EXPECT_EQ(&u, &c.updater);
        EXPECT_TRUE(u.updates());
    }
    // No pod: an updater that updates nothing.
    EXPECT_FALSE(firmware::pod_updater(nullptr).updates());
    EXPECT_FALSE(firmware::pod_updater(nullptr).update_firmware());
}

} // namespace
} // namespace fwtest
