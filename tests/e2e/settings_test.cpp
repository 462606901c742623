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

// A desktop saved in another form than it was written: as UTF-16 with its byte-order mark (a Windows
// editor's "Unicode" save), or with NEL line ends, it cannot be read, and the run ends with 97 before
// anything else, naming the file and leaving it as it is. Read as an empty file, it was written back with
// every default.
TEST(ChalbrookSettings, ADesktopInAnotherFormIsLeftAsItIs) {
    ProgramFolder dir;
    dir.write("s.cfg", "BM\n");
    dir.run({"s.cfg"});
    std::string desktop = dir.read("CHalbrook.dsk");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"CORVEX_POWERUPDELAY=1000\n", "CORVEX_POWERUPDELAY=2345\n"},
          {"FREQ_FX=4\n", "FREQ_FX=2\n"}}) {
        const std::size_t at = desktop.find(from);
        ASSERT_NE(at, std::string::npos) << desktop;
        desktop.replace(at, from.size(), to);
    }
    std::string utf16 = "\xFF\xFE"; // little-endian, CR LF line ends
    for (char c : desktop) {
        if (c == '\n') utf16 += std::string("\r\0", 2);
        utf16 += std::string{c, '\0'};
    }
    std::string nel = desktop;
    for (std::size_t at = nel.find('\n'); at != std::string::npos; at = nel.find('\n', at + 2))
        nel.replace(at, 1, "\xC2\x85");
    for (const auto& [text, why] : {std::pair<std::string, std::string>{utf16, "UTF-16 byte-order mark"},
                                    {nel, "text after the section name on line 1"}}) {
        SCOPED_TRACE(why);
        dir.write("CHalbrook.dsk", text);
        const auto r = dir.run({"s.cfg"});
        EXPECT_EQ(r.exit_code, 97) << r.output;
        EXPECT_TRUE(r.has_line("Desktop file " + (dir.path / "CHalbrook.dsk").string() +
                               " cannot be read: " + why + "."))
            << r.output;
        EXPECT_TRUE(r.has_line("Error in desktop files. Halting.")) << r.output;
        EXPECT_EQ(dir.read("CHalbrook.dsk"), text);
    }
}

} // namespace
