// Each program's modules in their fixed initialisation order, as its entry code lists them.
#include "apps/chalbrook/chalbrook_app.h"
#include "apps/halbrook/halbrook_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> names_of(const std::vector<shell::ModuleEntry>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) {
        EXPECT_NE(m.init, nullptr) << m.name;
        out.push_back(m.name);
    }
    return out;
}

// The modules both programs start before their window models, in this order.
const std::vector<std::string> kSharedHead = {"program state",
                                              "trace",
                                              "timer",
                                              "runtime",
                                              "ftdi",
                                              "usb kit",
                                              "object files",
                                              "engine core",
                                              "text variables",
                                              "target cache",
                                              "bdm",
                                              "ports",
                                              "pod",
                                              "osbdm",
                                              "serial",
                                              "udp",
                                              "sap",
                                              "connection settings",
                                              "cpu registers",
                                              "programming commands",
                                              "number parser",
                                              "status",
                                              "dialogs",
                                              "desktop",
                                              "instance guard"};

std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(ProgramModules, EachProgramInItsOrder) {
    struct Case {
        const char* program;
        std::vector<shell::ModuleEntry> (*module_list)();
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"halbrook", halbrook::module_list,
         then(kSharedHead, {"colour items", "main window", "main window controls", "status window",
                            "status view", "pick lists", "configuration panel", "memory windows",
                            "connection manager", "address dialogs", "firmware update"})},
        {"chalbrook", chalbrook::module_list,
         then(kSharedHead, {"main window", "status window", "firmware update", "script runner"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_of(c.module_list()), c.names) << c.program;
}

} // namespace
