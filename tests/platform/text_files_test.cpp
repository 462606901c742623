#include "platform/atomic_file.h"
#include "platform/text_lines.h"
#include "support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/unreadable.h"
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace platform;

TEST(TextLines, EveryLineEndEndsALine) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}}, // LF then CR: two line ends
        {"mixed\r\nlf\ncr\rend", {"mixed", "lf", "cr", "end"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(TextLines, CursorCountsLines) {
    LineCursor c("x\r\ny\rz");
    std::string_view l;
    ASSERT_TRUE(c.next(l));
    ASSERT_TRUE(c.next(l));
    EXPECT_EQ(l, "y");
    EXPECT_EQ(c.line_number(), 2u);
    ASSERT_TRUE(c.next(l));
    EXPECT_FALSE(c.next(l));
}

// The file reader splits lines as split_lines does, also where a line end or a CR LF falls across the
// pieces it reads (64 KiB); it keeps no more of a line than asked, and with the NUL stop it gives up at
// the first NUL byte, on the line that holds it.
TEST(TextLines, FileReaderReadsLinesPieceByPiece) {
    TempDir t;
    const std::size_t piece = 64 * 1024;
    const std::string long_line(piece - 1,
                                'x'); // its CR is the piece's last byte, the LF the next one's first
    struct Case {
        const char* name;
        std::string text;
        std::size_t keep;
        bool stop_at_nul;
        std::vector<std::string> lines;
        bool nul;
        std::size_t last_line; // line_number() at the end
    };
    const std::vector<Case> cases = {
        {"CR LF across pieces",
         long_line + "\r\nb\rc\n\nd",
         std::string::npos,
         false,
         {long_line, "b", "c", "", "d"},
         false,
         5},
        {"line ends alone", "a\n\rb\r", std::string::npos, false, {"a", "", "b"}, false, 3},
        {"cut lines", long_line + "\nab\n", 4, false, {"xxxx", "ab"}, false, 2},
        {"NUL kept without the stop",
         std::string("a\0b\nc", 5),
         std::string::npos,
         false,
         {std::string("a\0b", 3), "c"},
         false,
         2},
        {"NUL in a later piece",
         long_line + "\n" + "ok\r\nno" + std::string(1, '\0') + "t\nnever\n",
         std::string::npos,
         true,
         {long_line, "ok", "no"},
         true,
         3},
        {"NUL first", std::string(3 * piece, '\0'), std::string::npos, true, {""}, true, 1},
        {"empty", "", std::string::npos, true, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.write("f", c.text);
        TextFileReader reader(c.stop_at_nul);
        ASSERT_TRUE(reader.open(t.file("f")));
        std::vector<std::string> lines;
        for (std::string line; reader.next(line, c.keep);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.nul(), c.nul);
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(reader.line_number(), c.last_line);
        if (!c.stop_at_nul && c.keep == std::string::npos) {
            EXPECT_EQ(lines, split_lines(c.text)) << "as split_lines";
        }
    }
    TextFileReader none;
    int error = 0;
    EXPECT_FALSE(none.open(t.file("none"), &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(TextLines, ReadFileKeepsBinaryBytes) {
    TempDir t;
    std::string data("a\0b\xff\r\n", 6);
    t.write("bin", data);
    std::string got;
    ASSERT_TRUE(read_file(t.file("bin"), got));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(read_file(t.file("none"), got));
}

// What trimming takes away (blanks, Unicode blanks too, line breaks, control characters, runs of NUL bytes
// of any length and alignment) is passed over; the first other byte stops it, a letter from 0x80 on too.
TEST(TextLines, SkipsBlanksAndControls) {
    const std::string nuls(21, '\0');
    struct Case {
        std::string text;
        std::size_t from, at;
    } cases[] = {
        {"", 0, 0},
        {" \t\r\n\x01", 0, 5},
        {nuls + "x", 0, 21},
        {nuls + "x", 3, 21},
        {" " + nuls + "\x80", 0, 22},
        {nuls + " \x1F\x7F" + nuls, 0, 23},
        {"ab", 1, 1},
        {"ab", 2, 2},
        {"\xC2\xA0\xE3\x80\x80\t\xEF\xBB\xBF:", 0, 9}, // no-break, ideographic space, byte-order mark
        {" \xA0\x85x", 0, 3},                          // 8-bit text's no-break space and next line
        {"\xC3\xA0", 0, 0},                            // U+00E0, a letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(skip_blanks_and_controls(c.text, c.from), c.at);
    }
}

TEST(AtomicFile, ReplacesWholeFileAndKeepsMode) {
    TempDir t;
    t.write("f.txt", "old contents that are longer");
    ::chmod(t.file("f.txt").c_str(), 0600);
    ASSERT_TRUE(write_file_atomic(t.file("f.txt"), "new"));
    std::string got;
    ASSERT_TRUE(read_file(t.file("f.txt"), got));
    EXPECT_EQ(got, "new");
    struct stat st {};
    ::stat(t.file("f.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::system(("test $(ls -A '" + t.path + "' | wc -l) -eq 1").c_str()), 0);
}

// A name of the longest length the file system takes (255 bytes) is written as any other, new or
// replaced: the temporary file beside it must not need a longer name.
TEST(AtomicFile, TheLongestNameIsWritten) {
    TempDir t;
    const std::string name(255, 'n');
    std::string why;
    for (const char* text : {"first", "second"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(atomic_write_target_ok(t.file(name), &why)) << why;
        ASSERT_TRUE(write_file_atomic(t.file(name), text, &why)) << why;
        std::string got;
        ASSERT_TRUE(read_file(t.file(name), got));
        EXPECT_EQ(got, text);
        EXPECT_EQ(std::system(("test $(ls -A '" + t.path + "' | wc -l) -eq 1").c_str()), 0);
    }
}

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A rewrite in two steps: the prepared copy is on disk beside the file, which keeps its text until the
// copy is committed; a copy discarded, or one that could not be written whole (a file system that takes
// no more data), leaves the file and the folder as they were.
TEST(AtomicFile, APreparedCopyReplacesTheFileOnlyWhenCommitted) {
    TempDir t;
    t.write("n.ser", "old");
    std::string got;
    PreparedFile p;
    ASSERT_TRUE(prepare_file_atomic(t.file("n.ser"), "new text", p));
    ASSERT_TRUE(read_file(t.file("n.ser"), got));
    EXPECT_EQ(got, "old");
    ASSERT_EQ(names_in(t.path).size(), 2u);
    ASSERT_TRUE(read_file(p.temporary, got));
    EXPECT_EQ(got, "new text");
    ASSERT_TRUE(commit_file_atomic(p));
    ASSERT_TRUE(read_file(t.file("n.ser"), got));
    EXPECT_EQ(got, "new text");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"n.ser"});
    EXPECT_FALSE(commit_file_atomic(p)) << "committed twice";

    ASSERT_TRUE(prepare_file_atomic(t.file("n.ser"), "discarded", p));
    discard_file_atomic(p);
    ASSERT_TRUE(read_file(t.file("n.ser"), got));
    EXPECT_EQ(got, "new text");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"n.ser"});

    std::string why;
    {
        const testsupport::FileSizeLimit full(4);
        ASSERT_TRUE(full.ok());
        EXPECT_TRUE(atomic_write_target_ok(t.file("n.ser"), &why)) << why;
        EXPECT_FALSE(prepare_file_atomic(t.file("n.ser"), "longer than four bytes", p, &why));
    }
    EXPECT_NE(why.find("write failed"), std::string::npos) << why;
    ASSERT_TRUE(read_file(t.file("n.ser"), got));
    EXPECT_EQ(got, "new text");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"n.ser"});
}

int rename_refused(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

// A counter file is rewritten in place while it is held: every name of it (here a hard link) reads the
// new text at once, it stays the same file, the bytes written over can be put back, a longer old text
// keeps its tail until it is cut to the new one's length, and no file is made beside it. A second holder
// finds it busy until it is let go; what is not a regular file, or cannot be opened for writing, is not
// held, and a FIFO never blocks. A file system that takes no more data fails the write and leaves the
// file as it was. The replacing write, whose rename a mount point refuses, fails there and leaves the
// file and no copy.
TEST(AtomicFile, AHeldFileIsRewrittenInPlaceUnderItsLock) {
    TempDir t;
    t.write("n.ser", "old text\r\n");
    ASSERT_EQ(::link(t.file("n.ser").c_str(), t.file("b.ser").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(t.file("n.ser").c_str(), &before), 0);
    HeldFile held, other;
    std::string why, got, replaced;
    ASSERT_EQ(hold_file(t.file("b.ser"), held, &why), HoldResult::held) << why;
    EXPECT_EQ(hold_file(t.file("n.ser"), other), HoldResult::busy);
    EXPECT_EQ(other.fd, -1);
    auto every_name_reads = [&](const std::string& text) {
        for (const char* name : {"n.ser", "b.ser"}) {
            ASSERT_TRUE(read_file(t.file(name), got));
            EXPECT_EQ(got, text) << name;
        }
    };
    ASSERT_TRUE(write_held_file_start(held, "new", replaced, &why)) << why;
    EXPECT_EQ(replaced, "old");
    every_name_reads("new text\r\n");
    std::string put_back;
    ASSERT_TRUE(write_held_file_start(held, replaced, put_back, &why)) << why;
    every_name_reads("old text\r\n");
    ASSERT_TRUE(write_held_file_start(held, "new", replaced, &why)) << why;
    ASSERT_TRUE(cut_held_file(held, 3, &why)) << why;
    every_name_reads("new");
    ASSERT_TRUE(cut_held_file(held, 8, &why)) << why;
    every_name_reads("new");
    struct stat after {};
    ASSERT_EQ(::stat(t.file("n.ser").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"b.ser", "n.ser"}));
    {
        const testsupport::FileSizeLimit full(2);
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(write_held_file_start(held, "abc", replaced, &why));
    }
    EXPECT_NE(why.find("write failed"), std::string::npos) << why;
    every_name_reads("new");
    EXPECT_EQ(names_in(t.path).size(), 2u);
    release_file(held);
    ASSERT_EQ(hold_file(t.file("n.ser"), other, &why), HoldResult::held) << why;
    release_file(other);

    ASSERT_EQ(::mkfifo(t.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(t.file("folder").c_str(), 0700), 0);
    for (const char* name : {"fifo", "folder", "missing"})
        EXPECT_EQ(hold_file(t.file(name), other), HoldResult::failed) << name;
    // Read-only, as a user other than root (nobody, when the tests run as root), in a folder it may enter.
    ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(t.file("n.ser").c_str(), 0444), 0);
    EXPECT_TRUE(testsupport::run_unprivileged([&] {
        HeldFile h;
        return hold_file(t.file("n.ser"), h) == HoldResult::failed && h.fd == -1;
    }));
    ASSERT_EQ(::chmod(t.file("n.ser").c_str(), 0644), 0);

    set_rename_function(rename_refused);
    EXPECT_FALSE(write_file_atomic(t.file("n.ser"), "replaced", &why));
    set_rename_function(nullptr);
    EXPECT_NE(why.find("rename failed"), std::string::npos) << why;
    ASSERT_TRUE(read_file(t.file("n.ser"), got));
    EXPECT_EQ(got, "new");
    EXPECT_EQ(names_in(t.path).size(), 4u); // b.ser, fifo, folder, n.ser
}

namespace {

// Each sync in order: of a folder's descriptor or a file's, and the text the watched name read then
// ("folder: new").
struct SyncRecorder {
    static inline std::vector<std::string> seen;
    static inline std::string watched;
    static inline int fail_folder = 0; // the errno a folder's sync fails with; 0: it syncs
    static int sync(int fd) {
        struct stat st {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        std::string text;
        if (!read_file(watched, text)) text = "(no file)";
        seen.push_back(std::string(folder ? "folder: " : "file: ") + text);
        if (folder && fail_folder != 0) {
            errno = fail_folder;
            return -1;
        }
        return ::fsync(fd);
    }
};

} // namespace

// A write that puts a new name in a folder (a new file, a rename over the old one) syncs the folder once
// the name is in it and before it says the file is written: a power cut after that keeps the name. A
// folder whose sync fails fails the write: a new file is taken away, a rename leaves the new text in
// place. A file system that syncs no folders (EINVAL) keeps the write. A count-up in place changes no
// name, and syncs the file alone.
TEST(AtomicFile, TheFolderIsSyncedOnceTheNewNameIsInIt) {
    enum class Write { new_file, rewrite, in_place };
    struct Case {
        const char* name;
        Write write;
        int fail_folder; // errno of the folder's sync
        std::vector<std::string> seen;
        const char* why;  // what a failure says; nullptr: written
        const char* left; // what the name reads after it
    };
    const Case cases[] = {
        {"new file", Write::new_file, 0, {"file: new", "folder: new"}, nullptr, "new"},
        {"new file, folder not synced",
         Write::new_file,
         EIO,
         {"file: new", "folder: new"},
         "write failed",
         "(no file)"},
        {"new file, folders not synced by the file system",
         Write::new_file,
         EINVAL,
         {"file: new", "folder: new"},
         nullptr,
         "new"},
        {"rewrite", Write::rewrite, 0, {"file: old text", "folder: new"}, nullptr, "new"},
        {"rewrite, folder not synced",
         Write::rewrite,
         EIO,
         {"file: old text", "folder: new"},
         "cannot sync folder",
         "new"},
        {"rewrite, folders not synced by the file system",
         Write::rewrite,
         EINVAL,
         {"file: old text", "folder: new"},
         nullptr,
         "new"},
        {"count-up in place", Write::in_place, 0, {"file: new text"}, nullptr, "new text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string file = t.file("n.ser");
        if (c.write != Write::new_file) t.write("n.ser", "old text");
        SyncRecorder::seen.clear();
        SyncRecorder::watched = file;
        SyncRecorder::fail_folder = c.fail_folder;
        set_sync_function(SyncRecorder::sync);
        std::string why;
        bool written = false;
        if (c.write == Write::new_file) {
            const int folder = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(folder, 0);
            written = write_new_file_at(folder, "n.ser", "new", &why) == NewFileResult::written;
            ::close(folder);
        } else if (c.write == Write::in_place) {
            HeldFile held;
            std::string replaced;
            ASSERT_EQ(hold_file(file, held), HoldResult::held);
            written = write_held_file_start(held, "new", replaced, &why);
            release_file(held);
        } else {
            written = write_file_atomic(file, "new", &why);
        }
        set_sync_function(nullptr);
        EXPECT_EQ(written, c.why == nullptr) << why;
        if (c.why) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
        EXPECT_EQ(SyncRecorder::seen, c.seen);
        std::string left;
        if (!read_file(file, left)) left = "(no file)";
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(names_in(t.path), std::vector<std::string>(left == "(no file)" ? 0 : 1, "n.ser"));
    }
}

// The copies a killed run left beside a held counter file go, and nothing else: only a regular file of
// the user's, of one name, with the temporary name's form whose text the caller takes for a copy, in the
// folder of the file behind the links (where the copies were made); never a link, a file with other
// names, a FIFO (which must not block), a file of another name form, another user's file (root removed
// it from a shared folder), or the held file itself.
TEST(AtomicFile, TheCopiesAKilledRunLeftBesideAHeldFileGo) {
    TempDir t;
    ASSERT_EQ(::mkdir(t.file("files").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.file("links").c_str(), 0755), 0);
    t.write("files/n.ser", "counter");
    ASSERT_EQ(::symlink("../files/n.ser", t.file("links/n.ser").c_str()), 0);
    t.write("files/.halbrook-Ab3xYz", "copy");
    t.write("links/.halbrook-Ab3xYz", "copy");
    t.write("files/.halbrook-Other1", "other text");
    t.write("files/.halbrook-TooLong", "copy");
    t.write("files/halbrook-Ab3xYz", "copy");
    t.write("files/linked", "copy");
    ASSERT_EQ(::link(t.file("files/linked").c_str(), t.file("files/.halbrook-Hard01").c_str()), 0);
    ASSERT_EQ(::symlink("linked", t.file("files/.halbrook-Link01").c_str()), 0);
    ASSERT_EQ(::mkfifo(t.file("files/.halbrook-Fifo01").c_str(), 0600), 0);
    std::vector<std::string> kept = {
        ".halbrook-Fifo01",  ".halbrook-Hard01", ".halbrook-Link01", ".halbrook-Other1",
        ".halbrook-TooLong", "halbrook-Ab3xYz",  "linked",           "n.ser"};
    // Only root can give a file to another user.
    if (testsupport::running_as_root()) {
        t.write("files/.halbrook-Nobody", "copy");
        ASSERT_EQ(
            ::chown(t.file("files/.halbrook-Nobody").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        kept.insert(kept.begin() + 3, ".halbrook-Nobody");
    }
    const auto is_copy = [](std::string_view text) { return text == "copy"; };
    HeldFile held;
    ASSERT_EQ(hold_file(t.file("links/n.ser"), held), HoldResult::held);
    remove_left_copies(held, is_copy);
    release_file(held);
    EXPECT_EQ(names_in(t.file("files")), kept);
    EXPECT_EQ(names_in(t.file("links")), (std::vector<std::string>{".halbrook-Ab3xYz", "n.ser"}));
    t.write("files/.halbrook-Self01", "copy");
    ASSERT_EQ(hold_file(t.file("files/.halbrook-Self01"), held), HoldResult::held);
    remove_left_copies(held, is_copy);
    release_file(held);
    EXPECT_TRUE(std::filesystem::exists(t.file("files/.halbrook-Self01")));
    // Nothing is removed from a file that is not held.
    t.write("files/.halbrook-Ab3xYz", "copy");
    remove_left_copies(held, is_copy);
    EXPECT_TRUE(std::filesystem::exists(t.file("files/.halbrook-Ab3xYz")));
}

// A run killed while it writes a file (a power cut, the OOM killer, a crash between the temporary file's
// making and its rename) leaves the temporary file beside it; the next rewrite in that folder removes it.
// Only what no run holds goes: a write under way (prepared, not yet committed) keeps its file and then
// commits it, and another user's file of the name's form stays. The killed runs' files piled up.
TEST(AtomicFile, WhatAKilledWriteLeftGoesAtTheNextWriteThere) {
    TempDir t;
    t.write("a.dsk", "old");
    t.write("b.dsk", "old b");
    // Killed once the text is on disk, and once the temporary file is only made (the probe of the check).
    for (const bool whole : {true, false}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            PreparedFile killed;
            if (whole ? prepare_file_atomic(t.file("a.dsk"), "never renamed", killed)
                      : atomic_write_target_ok(t.file("a.dsk")))
                ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    // The probe removes its file before the kill: one file left.
    ASSERT_EQ(names_in(t.path).size(), 3u);
    std::vector<std::string> kept = {"a.dsk", "b.dsk"};
    if (testsupport::running_as_root()) {
        t.write(".halbrook-Nobody", "theirs");
        ASSERT_EQ(::chown(t.file(".halbrook-Nobody").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        kept.push_back(".halbrook-Nobody");
    }
    PreparedFile under_way;
    ASSERT_TRUE(prepare_file_atomic(t.file("b.dsk"), "new b", under_way));
    kept.push_back(under_way.temporary.substr(t.path.size() + 1));
    std::sort(kept.begin(), kept.end());
    ASSERT_TRUE(write_file_atomic(t.file("a.dsk"), "new"));
    EXPECT_EQ(names_in(t.path), kept);
    ASSERT_TRUE(commit_file_atomic(under_way));
    std::string got;
    ASSERT_TRUE(read_file(t.file("a.dsk"), got));
    EXPECT_EQ(got, "new");
    ASSERT_TRUE(read_file(t.file("b.dsk"), got));
    EXPECT_EQ(got, "new b");
}

namespace {

// A folder that others may write, with the sticky bit, of the owner given.
void shared_folder(const std::string& path, uid_t owner) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 01777), 0);
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// In a folder that others may write and that has the sticky bit (a shared /tmp), a link that another
// user put there is never followed: not by a rewrite, its check, a held file, nor an output opened from
// its start (the capture log). It could lead the write onto any file of the user's, and the system
// refuses it itself only where it is set to; the port list and the log went through such a link over the
// user's own file. The user's own link there is followed, as are a link of the folder's owner and another
// user's link in a folder only they may write; a chain of the user's links that passes through one is
// refused, and the refusal names that link. Run as root, whose files the links lead to.
TEST(AtomicFile, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs a link of another user";
    const uid_t me = ::geteuid(), other = testsupport::kNobody;
    TempDir t;
    ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.file("mine").c_str(), 0700), 0);
    shared_folder(t.file("shared"), me);
    shared_folder(t.file("their_shared"), other);
    ASSERT_EQ(::mkdir(t.file("theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown(t.file("theirs").c_str(), other, other), 0);
    struct Case {
        const char* name;
        const char* link; // made by `owner`, leading to mine/file
        uid_t owner;
        const char* named; // what the write names; the link when empty
        bool followed;
    } cases[] = {
        {"another user's link in a shared folder", "shared/out", other, "", false},
        {"the user's own link there", "shared/own", me, "", true},
        {"a link of the shared folder's owner", "their_shared/out", other, "", true},
        {"another user's link in their own folder", "theirs/out", other, "", true},
        {"the user's link to another user's link", "shared/out", other, "mine/to_out", false},
    };
    ASSERT_EQ(::symlink("../shared/out", t.file("mine/to_out").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = t.file(c.link);
        if (!is_link(link)) {
            ASSERT_EQ(::symlink(t.file("mine/file").c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
        }
        const std::string named = *c.named ? t.file(c.named) : link;
        const auto entry = entry_of_another_user(named);
        EXPECT_EQ(entry.has_value(), !c.followed);
        if (entry) {
            EXPECT_EQ(std::filesystem::path(entry->path).lexically_normal(), link);
            EXPECT_EQ(entry->what, "another user's link in a shared folder");
        }
        std::string why, got;
        const auto wrote = [&](const char* text) {
            return read_file(t.file("mine/file"), got) && got == text;
        };
        t.write("mine/file", "mine");
        EXPECT_EQ(atomic_write_target_ok(named, &why), c.followed) << why;
        EXPECT_EQ(write_file_atomic(named, "rewritten", &why), c.followed) << why;
        EXPECT_TRUE(wrote(c.followed ? "rewritten" : "mine")) << got;
        if (!c.followed) {
            EXPECT_NE(why.find("cannot follow another user's link in a shared folder"), std::string::npos)
                << why;
        }
        HeldFile held;
        EXPECT_EQ(hold_file(named, held) == HoldResult::held, c.followed);
        release_file(held);
        errno = 0;
        const int fd = open_output_file(named, &why);
        EXPECT_EQ(fd >= 0, c.followed) << why;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "log", 3), 3);
            ::close(fd);
        } else {
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_TRUE(wrote(c.followed ? "log" : "mine")) << got;
        EXPECT_TRUE(is_link(link));
        // Nothing left beside the file or the link.
        EXPECT_EQ(names_in(t.file("mine")), (std::vector<std::string>{"file", "to_out"}));
    }
}

// An output opened from its start (the capture log) is never another user's file, or FIFO, in a shared
// folder: the run's lines went into a file they can read, and into their FIFO. Their file stays as it
// was. The user's own file there is emptied and written, a new one made, and another user's file in a
// folder that is not shared is theirs to lend. Run as root, with nobody's files.
TEST(AtomicFile, AnOutputIsNeverAnotherUsersFileInASharedFolder) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs a file of another user";
    const uid_t other = testsupport::kNobody;
    TempDir t;
    shared_folder(t.file("shared"), ::geteuid());
    ASSERT_EQ(::mkdir(t.file("theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown(t.file("theirs").c_str(), other, other), 0);
    struct Case {
        const char* name;
        const char* file;
        bool theirs; // the file is nobody's (mode 0666); else the user's, or not there
        bool fifo;
        bool opened;
    } cases[] = {
        {"another user's file in a shared folder", "shared/their.log", true, false, false},
        {"another user's FIFO in a shared folder", "shared/their.fifo", true, true, false},
        {"the user's own file there", "shared/own.log", false, false, true},
        {"a new file there", "shared/new.log", false, false, true},
        {"another user's file in their own folder", "theirs/lent.log", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.file(c.file);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        } else if (std::string(c.name) != "a new file there") {
            t.write(c.file, "before");
        }
        if (c.theirs) {
            ASSERT_EQ(::chown(path.c_str(), other, other), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        // A reader on the FIFO, so that only the owner's check can refuse it.
        const int reader = c.fifo ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::string why;
        errno = 0;
        const int fd = open_output_file(path, &why);
        EXPECT_EQ(fd >= 0, c.opened) << why;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "log", 3), 3);
            ::close(fd);
        } else {
            EXPECT_EQ(errno, EACCES);
            EXPECT_NE(why.find("another user's file in a shared folder"), std::string::npos) << why;
            const auto entry = entry_of_another_user(path);
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->path, path);
        }
        if (reader >= 0) {
            char buf[8];
            EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the FIFO got the log";
            ::close(reader);
        } else {
            std::string got;
            ASSERT_TRUE(read_file(path, got));
            EXPECT_EQ(got, c.opened ? "log" : "before");
        }
    }
}

TEST(AtomicFile, FailureLeavesOldFileAndSaysWhy) {
    TempDir t;
    std::string err;
    EXPECT_FALSE(write_file_atomic(t.path + "/no/such/dir/f", "x", &err));
    EXPECT_FALSE(err.empty());
}

// A rewrite through a symbolic link (absolute, relative, or a chain) rewrites the linked file and keeps
// the link; a link to a file not there yet creates that file.
TEST(AtomicFile, SymbolicLinksStayLinks) {
    TempDir t;
    ::mkdir(t.file("real").c_str(), 0700);
    t.write("real/a.dsk", "old");
    struct Case {
        const char* link;
        std::string target; // what the link names
        const char* file;   // the file that must receive the text
    } cases[] = {
        {"abs.dsk", t.file("real/a.dsk"), "real/a.dsk"},
        {"rel.dsk", "real/a.dsk", "real/a.dsk"},
        {"chain.dsk", "rel.dsk", "real/a.dsk"},
        {"dangling.dsk", "real/new.dsk", "real/new.dsk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(::symlink(c.target.c_str(), t.file(c.link).c_str()), 0);
        const std::string text = std::string("via ") + c.link;
        ASSERT_TRUE(write_file_atomic(t.file(c.link), text));
        struct stat st {};
        ASSERT_EQ(::lstat(t.file(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        std::string got;
        ASSERT_TRUE(read_file(t.file(c.file), got));
        EXPECT_EQ(got, text);
    }
    ASSERT_EQ(::symlink("loop.dsk", t.file("loop.dsk").c_str()), 0);
    std::string err;
    EXPECT_FALSE(write_file_atomic(t.file("loop.dsk"), "x", &err));
    EXPECT_FALSE(err.empty());
}

// Only a regular file (or nothing) is ever replaced: a FIFO, a folder or a link to one in the file's
// place is refused before anything is written, stays what it was, and no temporary file is left. The
// check only looks: nothing opens the FIFO, which would wait for a writer.
TEST(AtomicFile, RefusesWhatIsNotARegularFile) {
    struct Case {
        const char* name;
        const char* target; // what the link names; nullptr: the thing itself is at the name
        mode_t kind;        // of the thing at the end
    } cases[] = {
        {"fifo", nullptr, S_IFIFO},
        {"folder", nullptr, S_IFDIR},
        {"link_to_fifo", "fifo", S_IFIFO},
        {"link_to_folder", "folder", S_IFDIR},
    };
    TempDir t;
    ASSERT_EQ(::mkfifo(t.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(t.file("folder").c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target) {
            ASSERT_EQ(::symlink(c.target, t.file(c.name).c_str()), 0);
        }
        std::string err;
        EXPECT_FALSE(atomic_write_target_ok(t.file(c.name), &err));
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
        err.clear();
        EXPECT_FALSE(write_file_atomic(t.file(c.name), "text", &err));
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
        struct stat st {};
        ASSERT_EQ(::lstat(t.file(c.name).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.target != nullptr);
        ASSERT_EQ(::stat(t.file(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    }
    // Nothing but the four names: no temporary file anywhere.
    EXPECT_EQ(std::system(("test $(ls -A '" + t.path + "' | wc -l) -eq 4 && test -z \"$(ls -A '" + t.path +
                           "/folder')\"")
                              .c_str()),
              0);
    // A regular file, a link to one and a name not there yet are fine.
    t.write("plain", "old");
    ASSERT_EQ(::symlink("plain", t.file("link_to_plain").c_str()), 0);
    for (const char* name : {"plain", "link_to_plain", "new"})
        EXPECT_TRUE(atomic_write_target_ok(t.file(name))) << name;
}

// A file the user may not write (read-only, or another user's) is not replaced, though the folder would
// take the rename: a plain rewrite would fail on it, and so does this one, saying why. Run as another
// user than the file's owner (nobody, when the tests run as root) in a folder that user may write.
TEST(AtomicFile, RefusesAFileTheUserMayNotWrite) {
    TempDir t;
    ASSERT_EQ(::chmod(t.path.c_str(), 0777), 0);
    t.write("locked.dsk", "old");
    ASSERT_EQ(::chmod(t.file("locked.dsk").c_str(), 0444), 0);
    ASSERT_EQ(::symlink("locked.dsk", t.file("link.dsk").c_str()), 0);
    EXPECT_TRUE(testsupport::run_unprivileged([&] {
        bool refused = true;
        for (const char* name : {"locked.dsk", "link.dsk"}) {
            std::string why_not, why_failed;
            refused = refused && !atomic_write_target_ok(t.file(name), &why_not) &&
                      why_not.find("cannot open for writing") != std::string::npos &&
                      !write_file_atomic(t.file(name), "new", &why_failed) &&
                      why_failed.find("cannot open for writing") != std::string::npos;
        }
        return refused;
    }));
    std::string got;
    ASSERT_TRUE(read_file(t.file("locked.dsk"), got));
    EXPECT_EQ(got, "old");
    // Nothing but the file and its link: no temporary file.
    EXPECT_EQ(std::system(("test $(ls -A '" + t.path + "' | wc -l) -eq 2").c_str()), 0);
}

// In a folder with the sticky bit (a shared /tmp) another user's file, though the user may write it,
// cannot be renamed over: the rewrite is refused before anything is written, as the check beforehand
// says, not at its very end (PS would have programmed a number it cannot count up). Run as nobody
// over a file of root's when the tests run as root.
TEST(AtomicFile, RefusesAnotherUsersFileInAStickyFolder) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs a file of another user";
    TempDir t;
    ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
    t.write("n.ser", "old");
    ASSERT_EQ(::chmod(t.file("n.ser").c_str(), 0666), 0);
    EXPECT_TRUE(testsupport::run_unprivileged([&] {
        std::string why_not, why_failed;
        return !atomic_write_target_ok(t.file("n.ser"), &why_not) &&
               why_not.find("another user's file") != std::string::npos &&
               !write_file_atomic(t.file("n.ser"), "new", &why_failed) &&
               why_failed.find("another user's file") != std::string::npos &&
               // The user's own file there, and a new one, are still written.
               write_file_atomic(t.file("own.ser"), "a") && write_file_atomic(t.file("own.ser"), "b");
    }));
    std::string got;
    ASSERT_TRUE(read_file(t.file("n.ser"), got));
    EXPECT_EQ(got, "old");
    ASSERT_TRUE(read_file(t.file("own.ser"), got));
    EXPECT_EQ(got, "b");
    EXPECT_EQ(std::system(("test $(ls -A '" + t.path + "' | wc -l) -eq 2").c_str()), 0);
}

// The first line of a regular file, read no further than asked; anything else at the name (a FIFO
// without a writer, a device that never ends, a folder, nothing) fails at once without a read.
TEST(TextLines, FirstLineOnlyFromARegularFile) {
    TempDir t;
    t.write("crlf", "0100\r\nnext\r\n");
    t.write("long", std::string(1000, 'x'));
    t.write("empty", "");
    ASSERT_EQ(::mkfifo(t.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", t.file("zero").c_str()), 0);
    ASSERT_EQ(::mkdir(t.file("folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        bool read;
        std::string line;
    } cases[] = {
        {"crlf", true, "0100"}, {"long", true, std::string(255, 'x')},
        {"empty", true, ""},    {"fifo", false, ""},
        {"zero", false, ""},    {"folder", false, ""},
        {"none", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = "stale";
        EXPECT_EQ(read_first_line(t.file(c.name), 255, line), c.read);
        EXPECT_EQ(line, c.line);
    }
}
