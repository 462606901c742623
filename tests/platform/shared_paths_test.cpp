// Outputs named in a folder that others may write and that has the sticky bit (a shared /tmp), where another
// user put a link or a folder on the way to the output, or a link or a file at its name: the capture log
// (open_output_file), every rewrite (the port list, an upload, the desktop file, the store: write_file_atomic
// and its check) and the serial file counted up in place (hold_file). Each is checked along its whole path,
// as the system follows it, for whoever runs it: root, or an ordinary user. Their link onto the user's own
// folder led the log, a rewrite and the counter into it; a folder of theirs took the output; root replaced
// their file. The user's own link there is still followed. Another user's things need root to be made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "support.h"
#include "tests/support/unreadable.h"

using namespace platform;

namespace {

constexpr uid_t kTheirs = 1234;   // the other user
constexpr uid_t kOrdinary = 4321; // the user who runs the program when that is not root

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Output { log, rewrite, counter };

struct Shape {
    const char* name;
    // Made in a folder holding "shared" (mode 1777, root's) and "mine" (the user's own, mode 0700, with the
    // user's file "important.txt"); `me` is the user who runs the program.
    std::function<void(const TempDir& t, uid_t me)> make;
    const char* output;  // the path the output names, in the folder
    const char* foreign; // the entry the check names; empty when the output may go ahead
    const char* what;    // what that entry is
};

void link_of(const std::string& target, const std::string& link, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
}

void owned(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

} // namespace

TEST(SharedFolder, NoOutputGoesThroughAnotherUsersLinkOrFolderThereOrReplacesTheirFile) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs another user's links, folders and files";
    const char* link = "another user's link in a shared folder";
    const std::vector<Shape> shapes = {
        {"another user's link to the user's own folder, a folder on the way",
         [](const TempDir& t, uid_t) { link_of(t.file("mine"), t.file("shared/sub"), kTheirs); },
         "shared/sub/important.txt", "shared/sub", link},
        {"another user's folder anyone may write in, on the way",
         [](const TempDir& t, uid_t) {
             ASSERT_EQ(::mkdir(t.file("shared/sub").c_str(), 0700), 0);
             owned(t.file("shared/sub"), kTheirs, 0777);
         },
         "shared/sub/out.txt", "shared/sub", "another user's folder in a shared folder"},
        {"the user's link to another user's link onto the user's own folder",
         [](const TempDir& t, uid_t me) {
             link_of(t.file("mine"), t.file("shared/sub"), kTheirs);
             link_of("../shared/sub", t.file("mine/to_sub"), me);
         },
         "mine/to_sub/important.txt", "shared/sub", link},
        {"another user's link to the user's file at the name",
         [](const TempDir& t, uid_t) {
             link_of(t.file("mine/important.txt"), t.file("shared/out.txt"), kTheirs);
         },
         "shared/out.txt", "shared/out.txt", link},
        {"another user's file at the name",
         [](const TempDir& t, uid_t) {
             t.write("shared/out.txt", "theirs\n");
             owned(t.file("shared/out.txt"), kTheirs, 0666);
         },
         "shared/out.txt", "shared/out.txt", "another user's file in a shared folder"},
        {"the user's own link to the user's own folder, on the way",
         [](const TempDir& t, uid_t me) { link_of(t.file("mine"), t.file("shared/own"), me); },
         "shared/own/important.txt", "", ""},
    };
    for (const uid_t me : {uid_t{0}, kOrdinary}) {
        for (const Shape& shape : shapes) {
            for (const Output output : {Output::log, Output::rewrite, Output::counter}) {
                const char* output_name = output == Output::log       ? "the capture log"
                                          : output == Output::rewrite ? "a rewrite"
                                                                      : "the serial file";
                SCOPED_TRACE(std::string(me == 0 ? "root: " : "an ordinary user: ") + output_name + ", " +
                             shape.name);
                TempDir t;
                ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
                ASSERT_EQ(::mkdir(t.file("shared").c_str(), 0700), 0);
                owned(t.file("shared"), 0, 01777);
                ASSERT_EQ(::mkdir(t.file("mine").c_str(), 0700), 0);
                owned(t.file("mine"), me, 0700);
                t.write("mine/important.txt", "0001\n");
                owned(t.file("mine/important.txt"), me, 0644);
                shape.make(t, me);
                const std::vector<std::string> mine_before = names_in(t.file("mine"));
                // Another user's file may be a counter they lend: it is counted up in place, never replaced.
                const bool their_file = std::string(shape.what) == "another user's file in a shared folder";
                const bool refused = *shape.foreign && !(their_file && output == Output::counter);
                const std::string path = t.file(shape.output);
                const std::string foreign = *shape.foreign ? t.file(shape.foreign) : "";
                const std::string what = shape.what;
                // Run as the user: which entries are another user's depends on who looks.
                EXPECT_TRUE(testsupport::run_as_user(me, [&] {
                    const auto entry = entry_of_another_user(path);
                    if (entry.has_value() != !foreign.empty()) return false;
                    if (entry && (entry->path != foreign || entry->what != what)) return false;
                    std::string why;
                    bool wrote = false;
                    switch (output) {
                    case Output::log:
                        if (const int fd = open_output_file(path, &why); fd >= 0) {
                            wrote = ::write(fd, "log\n", 4) == 4;
                            ::close(fd);
                        }
                        break;
                    case Output::rewrite: {
                        const bool may = atomic_write_target_ok(path, &why);
                        wrote = write_file_atomic(path, "rewritten\n", &why);
                        if (may != wrote) return false;
                        break;
                    }
                    case Output::counter: {
                        HeldFile held;
                        std::string replaced;
                        wrote = hold_file(path, held, &why) == HoldResult::held &&
                                write_held_file_start(held, "0002", replaced);
                        release_file(held);
                        break;
                    }
                    }
                    // A refusal says which of their entries it met.
                    return wrote != refused && (!refused || why.find(what) != std::string::npos);
                })) << path;
                // What they led the output to, or put in its way, is as it was.
                const bool through_to_mine = !refused && !*shape.foreign;
                EXPECT_EQ(text_of(t.file("mine/important.txt")) == "0001\n", !through_to_mine);
                if (refused) {
                    EXPECT_EQ(names_in(t.file("mine")), mine_before);
                    if (std::filesystem::is_directory(t.file("shared/sub")) &&
                        !std::filesystem::is_symlink(t.file("shared/sub"))) {
                        EXPECT_TRUE(std::filesystem::is_empty(t.file("shared/sub")));
                    }
                }
                if (their_file) {
                    EXPECT_EQ(text_of(path), refused ? "theirs\n" : "0002rs\n");
                    struct stat st {};
                    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
                    EXPECT_EQ(st.st_uid, kTheirs);
                }
            }
        }
    }
}
