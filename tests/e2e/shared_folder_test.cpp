// chalbrook's outputs named in a folder that others may write and that has the sticky bit (a shared
// /tmp), where another user put a link at the name first: the capture log, the port list and an upload
// are refused with their code and a line that says what the name is, and the file the link leads to (the
// user's own) stays as it was. The log and the port list went through the link over it. Run as root,
// the link nobody's, on a system that does not refuse such links itself (fs.protected_symlinks 0).
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "e2e_helpers.h"
#include "tests/support/outputs_in_use.h"
#include "tests/support/unreadable.h"

namespace {

namespace fs = std::filesystem;

using outputs::Output;

TEST(ChalbrookSharedFolder, AnOutputNeverGoesThroughAnotherUsersLinkThere) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs a link of another user";
    e2e::ProgramFolder dir;
    for (const char* f : {"libvkusbv1.so", "DEMO_MB.12P"})
        dir.copy_from_bin(f);
    dir.write("scenario.ini", "[pod]\n");
    const fs::path shared = dir.path / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string kept = dir.write("kept.txt", "the user's own file\n");
    for (const Output output : {Output::log, Output::port_list, Output::upload}) {
        SCOPED_TRACE(static_cast<int>(output));
        const std::string link = (shared / "out.txt").string();
        fs::remove(link);
        fs::create_symlink(kept, link);
        ASSERT_EQ(::lchown(link.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        std::vector<std::string> args = {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"};
        std::string script = "CM DEMO_MB.12P\n";
        int code = 0;
        std::string line;
        const std::string what = "another user's link in a shared folder";
        switch (output) {
        case Output::log:
            args.insert(args.end(), {"/LOGFILE", link});
            code = 43;
            line = outputs::refusal(output, link, link, what);
            break;
        case Output::port_list:
            args.push_back("SHOWPORTS=" + link);
            code = 76;
            line = outputs::refusal(output, link, link, what);
            break;
        default:
            script += "UR FC000 FC0FF " + link + "\n";
            code = 8;
            line = "Unable to open file " + link + " for uploading.";
            break;
        }
        dir.write("s.cfg", script);
        const auto r =
            dir.run(args, "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 60);
        EXPECT_EQ(r.exit_code, code) << r.output;
        EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.output;
        EXPECT_EQ(dir.read("kept.txt"), "the user's own file\n");
        EXPECT_TRUE(fs::is_symlink(link));
        // Nothing else in the shared folder: no log, no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator{}), 1);
    }
}

} // namespace
