#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "support.h"
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(Paths, NameParts) {
    struct Case {
        const char* path;
        const char* base;
        const char* dir;
        const char* ext;
        const char* stripped;
    } cases[] = {
        {"/a/b/prog.S19", "prog.S19", "/a/b", ".S19", "/a/b/prog"},
        {"C:\\algs\\mc9s12.12p", "mc9s12.12p", "C:\\algs", ".12p", "C:\\algs\\mc9s12"},
        {"plain", "plain", ".", "", "plain"},
        {"/root.txt", "root.txt", "/", ".txt", "/root"},
        {"dir.v2/noext", "noext", "dir.v2", "", "dir.v2/noext"},
        {"a/b.tar.gz", "b.tar.gz", "a", ".gz", "a/b.tar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(base_name(c.path), c.base);
        EXPECT_EQ(dir_name(c.path), c.dir);
        EXPECT_EQ(extension(c.path), c.ext);
        EXPECT_EQ(strip_extension(c.path), c.stripped);
    }
}

TEST(Paths, SeparatorsAndJoin) {
    EXPECT_EQ(to_native_separators("algs\\sub\\x.12P"), "algs/sub/x.12P");
    EXPECT_EQ(join("/a", "b"), "/a/b");
    EXPECT_EQ(join("/a/", "b"), "/a/b");
    EXPECT_EQ(join("/a", "/abs"), "/abs");
    EXPECT_EQ(join("", "b"), "b");
    EXPECT_EQ(change_extension("x/prog.s19", "MAP"), "x/prog.MAP");
    EXPECT_EQ(change_extension("x/prog", ".SER"), "x/prog.SER");
}

TEST(Paths, ExtensionsMatchWithoutCase) {
    EXPECT_TRUE(extension_is("a.s19", ".S19"));
    EXPECT_TRUE(extension_is("a.S19", "s19"));
    EXPECT_FALSE(extension_is("a.s19x", "s19"));
    EXPECT_FALSE(extension_is("s19", "s19"));
    EXPECT_TRUE(iequals("Halbrook.DSK", "halbrook.dsk"));
    EXPECT_FALSE(iequals("abc", "abcd"));
}

TEST(Paths, CaseBlindLookupFindsCompanions) {
    TempDir t;
    t.write("prog.s19", "S9030000FC\n");
    t.write("prog.Map", "map");
    t.write("ALG.12P", "x");
    EXPECT_EQ(find_file_case_blind(t.file("prog.s19")).value(), t.file("prog.s19"));
    EXPECT_EQ(find_file_case_blind(t.file("PROG.S19")).value(), t.file("prog.s19"));
    EXPECT_EQ(find_file_case_blind(t.file("alg.12p")).value(), t.file("ALG.12P"));
    EXPECT_EQ(find_companion(t.file("prog.s19"), ".MAP").value(), t.file("prog.Map"));
    EXPECT_FALSE(find_companion(t.file("prog.s19"), ".SER").has_value());
    EXPECT_FALSE(find_file_case_blind(t.file("missing.s19")).has_value());
    EXPECT_FALSE(find_file_case_blind(t.path + "/nodir/prog.s19").has_value());
}

TEST(ProgramFolder, HomeVariableOverridesExecutableFolder) {
    set_program_folder("");
    ::unsetenv("HALBROOK_HOME");
    EXPECT_EQ(program_folder(), dir_name(program_file()));
    ::setenv("HALBROOK_HOME", "/tmp/hb-home/", 1);
    EXPECT_EQ(program_folder(), "/tmp/hb-home");
    EXPECT_EQ(in_program_folder("Halbrook.dsk"), "/tmp/hb-home/Halbrook.dsk");
    set_program_folder("/x/y");
    EXPECT_EQ(program_folder(), "/x/y");
    set_program_folder("");
    ::unsetenv("HALBROOK_HOME");
}

namespace {

constexpr uid_t kOtherUser = 1234;

// The folder's entry as it stands (links not followed).
struct stat entry_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

} // namespace

// The shared temporary folder's place for a folder of the user's own, met with what another user (or a
// careless umask) left there first: only a folder that is the user's own, no link, and that no one else
// may write in is used; for anything else a new private folder beside it takes the files, and the thing
// in the place is left as it was, nothing written into it. Another user's things are made as root (for
// the user 1234), so those rows need root.
TEST(PrivateFolder, AFolderAnotherUserMadeFirstIsNeverUsed) {
    struct Case {
        const char* name;
        std::function<void(const std::string& own, const std::string& theirs)> make;
        bool used; // the folder in the place is the one used
        bool root = false;
    };
    const auto folder = [](mode_t mode, bool theirs) {
        return [mode, theirs](const std::string& own, const std::string&) {
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(own.c_str(), mode), 0);
            if (theirs) {
                ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherUser), 0);
            }
        };
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const std::string&, const std::string&) {}, true},
        {"the user's own private folder", folder(0700, false), true},
        {"the user's own folder anyone may write in", folder(0777, false), false},
        {"the user's own folder its group may write in", folder(0770, false), false},
        {"another user's folder", folder(0700, true), false, true},
        {"another user's folder anyone may write in", folder(0777, true), false, true},
        {"a link to another user's folder",
         [](const std::string& own, const std::string& theirs) {
             ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
             ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
             ASSERT_EQ(::symlink(theirs.c_str(), own.c_str()), 0);
         },
         false, true},
        {"a link to a private folder of the user's own",
         [](const std::string& own, const std::string& theirs) {
             ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(theirs.c_str(), own.c_str()), 0);
         },
         false},
        {"a file", [](const std::string& own, const std::string&) { std::ofstream(own) << "x"; }, false},
    };
    for (const Case& c : cases) {
        if (c.root && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        TempDir t;
        ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0); // as the shared temporary folder is
        const std::string own = t.file("halbrook-x"), theirs = t.file("theirs");
        c.make(own, theirs);
        const struct stat before = entry_of(own);
        std::string path;
        const int fd = open_private_folder(t.path, "halbrook-x", path);
        ASSERT_GE(fd, 0);
        if (c.used) {
            EXPECT_EQ(path, own);
        } else {
            EXPECT_EQ(path.rfind(own + "-", 0), 0u) << path;
            EXPECT_EQ(path.size(), own.size() + 7) << path;
            const struct stat after = entry_of(own);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
        const struct stat st = entry_of(path);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        struct stat opened {};
        ASSERT_EQ(::fstat(fd, &opened), 0);
        EXPECT_EQ(opened.st_ino, st.st_ino);
        // Files go in through the descriptor: into the folder used, and nowhere else.
        EXPECT_EQ(write_new_file_at(fd, "kept.s19", "S9"), NewFileResult::written);
        EXPECT_EQ(write_new_file_at(fd, "kept.s19", "again"), NewFileResult::taken);
        ::close(fd);
        std::ifstream in(path + "/kept.s19");
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "S9");
        EXPECT_FALSE(std::filesystem::exists(theirs + "/kept.s19"));
        if (!c.used) {
            EXPECT_FALSE(std::filesystem::exists(own + "/kept.s19"));
        }
    }
    // A place that takes no folder at all.
    TempDir t;
    std::ofstream(t.file("file")) << "x";
    std::string path;
    EXPECT_EQ(open_private_folder(t.file("file"), "halbrook-x", path), -1);
    // A link in the file's place is a name taken, and the file it names is left alone.
    const int fd = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::symlink(t.file("file").c_str(), t.file("link.s19").c_str()), 0);
    EXPECT_EQ(write_new_file_at(fd, "link.s19", "S9"), NewFileResult::taken);
    ::close(fd);
    std::ifstream in(t.file("file"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "x");
}

namespace {

// The settings and state folders of a run as the user `uid` (needs root), one per line.
std::string user_folders_of(uid_t uid) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const std::string text = user_config_folder() + "\n" + user_state_folder() + "\n";
        ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text;
}

} // namespace

// Without a home in the environment the settings and state folders are in the home the user database
// gives; a user it does not know (run as such, which needs root) gets them in a folder of its own in the
// temporary folder, never in one another user made there first. Where its place was taken, every run
// finds the private folder an earlier run made beside it, so that runs share their settings and leave no
// more folders behind; one beside it that is another user's, a link or open to others is never taken.
TEST(UserFolders, WithoutAHomeTheyAreTheUsersOwn) {
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* n : names)
        saved.emplace_back(n, std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    for (const char* n : names)
        ::unsetenv(n);
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) {
        EXPECT_EQ(user_config_folder(), join(pw->pw_dir, ".config/halbrook"));
        EXPECT_EQ(user_state_folder(), join(pw->pw_dir, ".local/state/halbrook"));
    }
    constexpr uid_t kUnknown = 54321;
    // What stands in the temporary folder before the runs: its place taken by another user's folder, and
    // folders beside the place ("halbrook-UID-XXXXXX"), each made with its owner, mode and kind.
    struct Beside {
        const char* suffix;
        uid_t owner;
        mode_t mode;
        bool link = false; // a link to a private folder of the user's own
    };
    struct Case {
        const char* name;
        bool taken;
        std::vector<Beside> beside;
        const char* used; // the suffix of the folder beside the place that the runs use; "" for the place,
                          // nullptr for one they make
    };
    const std::vector<Case> cases = {
        {"the temporary folder free", false, {}, ""},
        {"another user's folder there first", true, {}, nullptr},
        {"and an earlier run's folder beside it", true, {{"Ab3xYz", kUnknown, 0700}}, "Ab3xYz"},
        {"and several earlier runs' folders",
         true,
         {{"b00001", kUnknown, 0700}, {"a00001", kUnknown, 0700}},
         "a00001"},
        {"and folders beside it that are not the user's own",
         true,
         {{"a00001", kOtherUser, 0700},
          {"a00002", kUnknown, 0777},
          {"a00003", kUnknown, 0770},
          {"a00004", kUnknown, 0700, true},
          {"a0005", kUnknown, 0700},
          {"a000066", kUnknown, 0700},
          {"a0000.", kUnknown, 0700}},
         nullptr},
        {"the place free, and an earlier run's folder beside it",
         false,
         {{"Ab3xYz", kUnknown, 0700}},
         "Ab3xYz"},
    };
    if (::geteuid() == 0 && !::getpwuid(kUnknown)) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir t;
            ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
            ::setenv("TMPDIR", t.path.c_str(), 1);
            const std::string own = t.file("halbrook-" + std::to_string(kUnknown));
            if (c.taken) {
                ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
                ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
                ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherUser), 0);
            }
            for (const Beside& b : c.beside) {
                const std::string folder = own + "-" + b.suffix;
                const std::string made = b.link ? t.file(std::string("target-") + b.suffix) : folder;
                ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(made.c_str(), b.mode), 0);
                ASSERT_EQ(::chown(made.c_str(), b.owner, b.owner), 0);
                if (b.link) {
                    ASSERT_EQ(::symlink(made.c_str(), folder.c_str()), 0);
                }
            }
            const auto entries = [&t] {
                std::vector<std::string> names;
                for (const auto& e : std::filesystem::directory_iterator(t.path))
                    names.push_back(e.path().filename().string());
                std::sort(names.begin(), names.end());
                return names;
            };
            const std::vector<std::string> before = entries();
            std::string first;
            for (int run = 1; run <= 3; ++run) {
                SCOPED_TRACE("run " + std::to_string(run));
                const std::string text = user_folders_of(kUnknown);
                ASSERT_FALSE(text.empty());
                const std::string config = text.substr(0, text.find('\n'));
                const std::string folder = dir_name(dir_name(config));
                EXPECT_EQ(config, folder + "/.config/halbrook");
                EXPECT_EQ(text.substr(config.size() + 1), folder + "/.local/state/halbrook\n");
                if (run == 1) {
                    first = folder;
                    if (!c.used) {
                        EXPECT_EQ(folder.rfind(own + "-", 0), 0u) << config;
                        EXPECT_EQ(folder.size(), own.size() + 7) << config;
                        EXPECT_EQ(std::find(before.begin(), before.end(), base_name(folder)), before.end())
                            << config;
                    } else {
                        EXPECT_EQ(folder, *c.used ? own + "-" + c.used : own) << config;
                    }
                }
                EXPECT_EQ(folder, first);
                const struct stat st = entry_of(folder);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_uid, kUnknown);
                EXPECT_EQ(st.st_mode & 077, 0u);
            }
            // At most the one folder the first run made is new; what stood there is as it was.
            std::vector<std::string> after = entries();
            if (!c.used || (!*c.used && !c.taken)) std::erase(after, base_name(first));
            EXPECT_EQ(after, before);
            if (c.taken) {
                EXPECT_EQ(entry_of(own).st_uid, kOtherUser);
            }
            for (const Beside& b : c.beside) {
                const struct stat st = entry_of(own + "-" + b.suffix);
                EXPECT_EQ(S_ISLNK(st.st_mode), b.link);
                if (!b.link) {
                    EXPECT_EQ(st.st_uid, b.owner);
                    EXPECT_EQ(st.st_mode & 0777, b.mode);
                }
            }
        }
    }
    for (const auto& [n, v] : saved) {
        if (v)
            ::setenv(n.c_str(), v->c_str(), 1);
        else
            ::unsetenv(n.c_str());
    }
}
