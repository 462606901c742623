// chalbrook's outputs named in a folder that others may write and that has the sticky bit (a shared
// /tmp), where another user put a link at the name first: the capture log, the port list and an upload
// are refused with their code and a line that says what the name is, and the file the link leads to (the
// user's own) stays as it was. The log and the port list went through the link over it. Run as root,
// the link nobody's, on a system that does not refuse such links itself (fs.protected_symlinks 0).
// Then every output along its whole path: through another user's link or folder there, over their file,
// and the settings folder another user made first, for root and for an ordinary user (the state folder:
// program_once_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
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

constexpr uid_t kTheirs = 1234; // the other user

// Where another user put something in the shared folder ("shared", mode 1777, root's) before the run: a
// link of theirs to the user's own folder "mine" (mode 0700), or a folder of theirs anyone may write in,
// on the way to the output ("shared/sub"), or their file at its name ("shared/out.txt").
enum class Shape { their_link_on_the_way, their_folder_on_the_way, their_file };

enum class Put { log, port_list, upload_range, upload_module, serial, desktop, settings_folder, store };

struct Row {
    const char* name;
    Put output;
    Shape shape;
    bool root; // else an ordinary user (nobody) runs it
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class ChalbrookWholePath : public ::testing::TestWithParam<Row> {};

// The output is refused with its code and a line naming what it met, before it writes anything: the user's
// own files the link led to, the folder of theirs and their file stay as they were. Before, the log, the
// port list, an upload and the serial file went through their link into the user's folder and into their
// folder, root replaced their file, and the desktop file and the store were read from and written into
// the settings folder they made.
TEST_P(ChalbrookWholePath, NoOutputGoesThroughAnotherUsersLinkOrFolderNorOverTheirFile) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs another user's links, folders and files";
    const Row& row = GetParam();
    e2e::ProgramFolder dir;
    for (const char* f : {"libvkusbv1.so", "DEMO_MB.12P"})
        dir.copy_from_bin(f);
    dir.write("scenario.ini", "[pod]\nflash_file = " + (dir.path / "flash.bin").string() + "\n");
    const uid_t me = row.root ? 0 : testsupport::kNobody;
    const auto own = [](const fs::path& p, uid_t owner, fs::perms mode) {
        ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
        if (!fs::is_symlink(p)) fs::permissions(p, mode);
    };
    const fs::path shared = dir.path / "shared", mine = dir.path / "mine";
    fs::create_directory(shared);
    fs::create_directory(mine);
    const std::string kept = "01000C9000FF4100";
    dir.write("mine/important.txt", kept);
    if (!row.root) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
    }
    own(shared, 0, fs::perms::all | fs::perms::sticky_bit);
    own(mine, me, fs::perms::owner_all);
    std::string at;  // the output's path
    fs::path theirs; // what another user put there
    switch (row.shape) {
    case Shape::their_link_on_the_way:
        theirs = shared / "sub";
        fs::create_directory_symlink(mine, theirs);
        at = (theirs / "important.txt").string();
        break;
    case Shape::their_folder_on_the_way:
        theirs = shared / "sub";
        fs::create_directory(theirs);
        at = (theirs / "out.txt").string();
        break;
    case Shape::their_file:
        theirs = shared / "out.txt";
        dir.write("shared/out.txt", "theirs\n");
        at = theirs.string();
        break;
    }
    own(theirs, kTheirs, fs::perms::all);
    const std::string what =
        row.shape == Shape::their_link_on_the_way     ? "another user's link in a shared folder"
        : row.shape == Shape::their_folder_on_the_way ? "another user's folder in a shared folder"
                                                      : "another user's file in a shared folder";
    const std::string met =
        row.shape == Shape::their_file ? "is " + what : "leads to " + theirs.string() + ", " + what;
    std::vector<std::string> args = {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"};
    std::string script = "CM DEMO_MB.12P\n";
    int code = 0;
    std::string line;
    fs::path settings; // the settings folder another user made, or the program folder
    switch (row.output) {
    case Put::log:
        args.insert(args.end(), {"/LOGFILE", at});
        code = 43;
        line = "Error in logfile name on command line.(" + at + ") - the log file " + met + ".";
        break;
    case Put::port_list:
        args.push_back("SHOWPORTS=" + at);
        code = 76;
        line = "Unable to write port list file " + at + " - the port list file " + met + ".";
        break;
    case Put::upload_range:
    case Put::upload_module:
        script += (row.output == Put::upload_range ? "UR FC000 FC0FF " : "UM ") + at + "\n";
        code = 8;
        line = "Unable to open file " + at + " for uploading.";
        break;
    case Put::serial:
        script += "CS " + at + "\nPS\n";
        code = 54;
        line = "Error writing Serial File " + at;
        break;
    case Put::desktop:
        // The program folder is the shared folder, their desktop file in it.
        settings = dir.path;
        fs::rename(theirs, dir.path / "CHalbrook.dsk");
        theirs = dir.path / "CHalbrook.dsk";
        own(dir.path, 0, fs::perms::all | fs::perms::sticky_bit);
        code = 97;
        line = "Desktop file " + theirs.string() + " not saved: it is " + what + ".";
        break;
    case Put::settings_folder:
    case Put::store:
        // $XDG_CONFIG_HOME is a shared folder, where they made the settings folder first: it holds a desktop
        // file and a store of theirs.
        settings = dir.config / "halbrook";
        fs::create_directories(settings);
        dir.write(".config/halbrook/CHalbrook.dsk",
                  "[SAVESETTINGS]\nS19FILENAME=" + (settings / "their.s19").string() + "\n");
        dir.write(".config/halbrook/registry.ini",
                  "[Software\\Velkor Labs\\Parallel Port]\nvirtuallpt1=888\n");
        own(dir.config, 0, fs::perms::all | fs::perms::sticky_bit);
        for (const char* f : {"", "CHalbrook.dsk", "registry.ini"})
            own(settings / f, kTheirs, fs::perms::all);
        if (row.output == Put::settings_folder) {
            // Their desktop file is the one the run finds.
            code = 97;
            line = "Desktop file " + (settings / "CHalbrook.dsk").string() +
                   " not saved: the settings folder " + settings.string() + " is another user's folder.";
        } else {
            // The desktop file in the program folder; the parallel port's address goes into the store.
            fs::remove(settings / "CHalbrook.dsk");
            args.insert(args.end(), {"LPTADDR", "378"});
            line = "Settings store " + (settings / "registry.ini").string() +
                   " not saved: the settings folder " + settings.string() + " is another user's folder.";
        }
        break;
    }
    dir.write("s.cfg", script);
    if (!row.root) {
        // The user's own script and desktop files, made after the folder was handed over.
        for (const char* f : {"s.cfg", "scenario.ini"})
            own(dir.path / f, me, fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto before = [&](const fs::path& folder) {
        std::vector<std::string> names;
        if (fs::is_directory(folder))
            for (const auto& e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string() + " " +
                                dir.read(fs::relative(e.path(), dir.path).string()));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto mine_before = before(mine), settings_before = before(settings);
    const auto r = dir.run(args,
                           "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()) + " " +
                               (row.root ? "" : testsupport::unprivileged_prefix()),
                           60);
    EXPECT_TRUE(r.ended_with(code, line)) << code << ", " << line << "\n" << r.output;
    // Nothing went through their link into the user's own folder, nor into their folder or file.
    EXPECT_EQ(before(mine), mine_before);
    if (row.shape == Shape::their_folder_on_the_way) {
        EXPECT_TRUE(fs::is_empty(theirs));
    }
    if (row.shape == Shape::their_file && row.output != Put::desktop) {
        EXPECT_EQ(dir.read("shared/out.txt"), "theirs\n");
    }
    if (!settings.empty() && settings != dir.path) {
        EXPECT_EQ(before(settings), settings_before);
    }
    if (row.output == Put::desktop) {
        EXPECT_EQ(dir.read("CHalbrook.dsk"), "theirs\n");
    }
    if (row.output == Put::store) {
        // Their values are not read either; said once.
        const std::string not_read = "Settings store " + (settings / "registry.ini").string() +
                                     " not read: the settings folder " + settings.string() +
                                     " is another user's folder.";
        EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), not_read), 1) << r.output;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kTheirs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChalbrookWholePath,
    ::testing::Values(
        Row{"log through their link, root", Put::log, Shape::their_link_on_the_way, true},
        Row{"log into their folder, an ordinary user", Put::log, Shape::their_folder_on_the_way, false},
        Row{"port list over their file, root", Put::port_list, Shape::their_file, true},
        Row{"port list through their link, an ordinary user", Put::port_list, Shape::their_link_on_the_way,
            false},
        Row{"UR over their file, root", Put::upload_range, Shape::their_file, true},
        Row{"UM over their file, root", Put::upload_module, Shape::their_file, true},
        Row{"UR into their folder, root", Put::upload_range, Shape::their_folder_on_the_way, true},
        Row{"UM through their link, an ordinary user", Put::upload_module, Shape::their_link_on_the_way,
            false},
        Row{"serial file through their link, root", Put::serial, Shape::their_link_on_the_way, true},
        Row{"serial file through their link, an ordinary user", Put::serial, Shape::their_link_on_the_way,
            false},
        Row{"desktop file of theirs in a shared program folder, root", Put::desktop, Shape::their_file, true},
        Row{"settings folder of theirs, root", Put::settings_folder, Shape::their_file, true},
        Row{"settings folder of theirs, an ordinary user", Put::settings_folder, Shape::their_file, false},
        Row{"store in a settings folder of theirs, root", Put::store, Shape::their_file, true}),
    [](const auto& info) { return outputs::test_name(info.param.name); });

} // namespace
