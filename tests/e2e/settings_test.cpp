// chalbrook's settings files as a user installing the program meets them: a per-user store that
// cannot be read keeps its values, and a program folder that cannot be written keeps the desktop in
// the per-user folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_helpers.h"
#include "tests/support/unreadable.h"

namespace {

namespace fs = std::filesystem;
using e2e::ProgramFolder;

// The folder belongs to the user who runs the program (nobody, when the tests run as root).
void hand_over(const ProgramFolder& dir) {
    if (testsupport::running_as_root()) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
    }
}

TEST(ChalbrookSettings, AnUnreadableStoreKeepsItsValues) {
    ProgramFolder dir;
    dir.write("s.cfg", "BM\n");
    const fs::path store = dir.config / "halbrook" / "registry.ini";
    fs::create_directories(store.parent_path());
    const std::string values =
        "[Software\\Velkor Labs\\Ethernet IP]\nvirtualip1=10.0.0.1\nvirtualip2=10.0.0.2\n\n"
        "[Software\\Velkor Labs\\NetworkCardIP]\nip=127.0.0.1\n\n";
    std::ofstream(store, std::ios::binary) << values;
    hand_over(dir);
    fs::permissions(store, fs::perms::none);
    // An address given on the command line is stored for the parallel-port slot it fills.
    const auto r = dir.run({"s.cfg", "LPTADDR", "3BC"}, testsupport::unprivileged_prefix());
    EXPECT_TRUE(r.has_text("Settings store " + store.string() + " cannot be read")) << r.output;
    fs::permissions(store, fs::perms::owner_read);
    std::ifstream in(store, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, values);
}

TEST(ChalbrookSettings, AReadOnlyProgramFolderKeepsTheDesktopPerUser) {
    ProgramFolder dir;
    dir.write("s.cfg", "BM\n");
    hand_over(dir);
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const fs::path desktop = dir.config / "halbrook" / "CHalbrook.dsk";
    const auto first = dir.run({"s.cfg"}, testsupport::unprivileged_prefix());
    EXPECT_FALSE(first.has_line("Error in desktop files. Halting.")) << first.output;
    EXPECT_NE(first.exit_code, 97) << first.output;
    ASSERT_TRUE(fs::exists(desktop)) << first.output;
    EXPECT_FALSE(dir.exists("CHalbrook.dsk"));
    // The next start finds and keeps it: a value of the user's own is still there afterwards.
    std::ofstream(desktop, std::ios::app) << "[MINE]\nKEPT=1\n";
    const auto second = dir.run({"s.cfg"}, testsupport::unprivileged_prefix());
    EXPECT_EQ(second.exit_code, first.exit_code) << second.output;
    std::ifstream in(desktop, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("KEPT=1"), std::string::npos) << text;
    fs::permissions(dir.path, fs::perms::owner_all);
}

} // namespace
