#include "platform/paths.h"
#include "platform/program_folder.h"
#include "support.h"
#include <gtest/gtest.h>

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
