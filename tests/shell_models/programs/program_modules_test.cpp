// Each program's modules in their fixed initialisation order, as its entry code lists them.
#include "apps/chalbrook/chalbrook_app.h"
#include "apps/halbrook/halbrook_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/module_order.h"
#include "link/address_dialogs.h"
#include "link/connection_settings.h"
#include "platform/program_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/udp_bound.h"

namespace {

// Each entry must carry an init function; a missing one fails here under the module's name, but
// its name is still collected, so the order comparison below still sees the whole list.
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

// Takes the head by value, so kSharedHead is copied and stays intact for the second case; for
// halbrook the 25 shared names plus 11 of its own give 36, and for chalbrook 25 plus 4 give 29.
std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(ProgramModules, EachProgramInItsOrder) {
    struct Case {
        const char* program;
        // A plain function pointer, so each case calls its program's list function afresh rather
        // than holding a stored list.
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
    // Comparing the name vectors checks both the count and the order, so a module moved, added or
    // dropped fails the case for that program.
    for (const auto& c : cases)
        EXPECT_EQ(names_of(c.module_list()), c.names) << c.program;
}

// The network card chosen in "Set Network Card to Use" of a started halbrook is bound at once; each
// program binds to the stored card at its own start.
TEST(ProgramModules, NetworkCardIsBoundAtOnceAndAtEachStart) {
    // An empty result means the folder could not be made; the ASSERT stops the test before any
    // setting is written elsewhere.
    const std::string folder = testsupport::make_temp_folder("halbrook-modules");
    ASSERT_FALSE(folder.empty());
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    // Points the program folder at the temporary folder, which is removed at the end.
    platform::set_program_folder(folder);
    engine::ModuleRun run;
    const auto halbrook_modules = halbrook::module_list();
    // The run is given the first and last module names of halbrook's own list, so it spans that
    // whole list.
    run.start(halbrook_modules, halbrook_modules.front().name, halbrook_modules.back().name);
    // Nothing has been stored yet, so the port is bound to any address.
    EXPECT_EQ(testsupport::udp_bound_address(), "0.0.0.0") << "no card stored: any address";
    // The form is shown, its card field set and its button clicked while halbrook is still
    // running, so the new address must be bound without a restart.
    targetlink::ip_form_show();
    targetlink::ip_address_dialog().netcard_field = "127.0.0.1";
    targetlink::ip_set_network_card_click();
    EXPECT_EQ(testsupport::udp_bound_address(), "127.0.0.1");
    // Stopping halbrook does not clear the stored card that chalbrook reads at its own start.
    run.stop();
    const auto chalbrook_modules = chalbrook::module_list();
    run.start(chalbrook_modules, chalbrook_modules.front().name, chalbrook_modules.back().name);
    EXPECT_EQ(testsupport::udp_bound_address(), "127.0.0.1");
    run.stop();
    // The program folder is reset before its folder is deleted.
    platform::set_program_folder("");
    std::filesystem::remove_all(folder);
}

} // namespace
