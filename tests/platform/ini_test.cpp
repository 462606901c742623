#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/text_lines.h"
#include "support.h"
#include "tests/support/script_blanks.h"
#include "tests/support/unreadable.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace platform;

TEST(IniFile, CaseBlindLookupKeepsOrderAndSpelling) {
    IniFile ini;
    ini.parse("[Startup]\r\nPort=USB1\r\nSpeed = 12 \r\n[MainWin]\nLeft=10\n[startup]\nPower=255\n");
    EXPECT_EQ(ini.get_string("STARTUP", "port"), "USB1");
    EXPECT_EQ(ini.get_int("startup", "SPEED", 0), 12);
    EXPECT_EQ(ini.get_int("STARTUP", "POWER", 0), 255); // a repeated section adds to the first
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Startup", "MainWin"}));
    EXPECT_EQ(ini.keys("STARTUP"), (std::vector<std::string>{"Port", "Speed", "Power"}));
    ini.set_string("STARTUP", "PORT", "USB2");
    EXPECT_EQ(ini.keys("STARTUP")[0], "Port");
    EXPECT_EQ(ini.get_string("Startup", "Port"), "USB2");
}

TEST(IniFile, NumbersAndFlags) {
    IniFile ini;
    ini.parse("[S]\na=42\nb=$1F\nc=0x10\nd=-3\ne=junk\nf=\ng=1\nh=0\n");
    struct Case {
        const char* key;
        std::int64_t want;
    } cases[] = {{"a", 42}, {"b", 31}, {"c", 16}, {"d", -3}, {"e", 99}, {"f", 99}, {"missing", 99}};
    for (const auto& c : cases)
        EXPECT_EQ(ini.get_int("S", c.key, 99), c.want) << c.key;
    EXPECT_TRUE(ini.get_bool("S", "g", false));
    EXPECT_FALSE(ini.get_bool("S", "h", true));
    EXPECT_TRUE(ini.get_bool("S", "none", true));
    // The 64-bit edges: -2^63 is a value, anything beyond either end is not.
    IniFile edges;
    edges.parse("[S]\nmin=-$8000000000000000\nmax=$7FFFFFFFFFFFFFFF\nover=$8000000000000000\n"
                "under=-$8000000000000001\nwide=-18446744073709551615\n");
    EXPECT_EQ(edges.get_int("S", "min", 99), INT64_MIN);
    EXPECT_EQ(edges.get_int("S", "max", 99), INT64_MAX);
    for (const char* key : {"over", "under", "wide"})
        EXPECT_EQ(edges.get_int("S", key, 99), 99) << key;
}

TEST(IniFile, ValuesCannotAddLines) {
    IniFile ini;
    ini.set_string("S", "key", std::string("a\r\n[Evil]\nx=1\0z", 16));
    IniFile back;
    back.parse(ini.to_string());
    EXPECT_FALSE(back.has_section("Evil"));
    EXPECT_EQ(back.get_string("S", "key"), "a[Evil]x=1z");
}

// Unicode's line ends (NEL, the line and paragraph separators): blanks around a name, a key or a value,
// but never within one.
bool unicode_line_end(const testsupport::ScriptBlank& blank) {
    for (const auto& b : testsupport::script_blanks_named({"U+0085", "85 alone", "U+2028", "U+2029"}))
        if (b.bytes == blank.bytes) return true;
    return false;
}

// Every blank a script takes is a blank of the file, around a section's name, a key and a value, and a
// byte-order mark before the first section is one too: a no-break space after a value lost the setting
// (the default was used, and written back) and one after a file name lost the file. A value with a blank
// at either end cannot be kept as it is set, nor one with a line end within it.
TEST(IniFile, EveryBlankIsTakenAsASpaceIs) {
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        EXPECT_FALSE(IniFile::keeps_value("fw.s19" + x));
        EXPECT_FALSE(IniFile::keeps_value(x + "fw.s19"));
        if (blank.ends_line) continue;
        IniFile ini;
        ini.parse(x + "[" + x + "Startup" + x + "]" + x + "\r\n" + x + "Delay" + x + "=" + x + "2345" + x +
                  "\r\nName=" + x + "fw.s19" + x + "\r\n" + x + "; a remark\r\n");
        EXPECT_EQ(ini.sections(), std::vector<std::string>{"Startup"});
        EXPECT_EQ(ini.keys("STARTUP"), (std::vector<std::string>{"Delay", "Name"}));
        EXPECT_EQ(ini.get_int("STARTUP", "DELAY", 1000), 2345);
        EXPECT_EQ(ini.get_string("STARTUP", "NAME"), "fw.s19");
        EXPECT_EQ(IniFile::keeps_value("f" + x + "w.s19"), !unicode_line_end(blank));
    }
    EXPECT_TRUE(IniFile::keeps_value(""));
    EXPECT_FALSE(IniFile::keeps_value("a\nb"));
}

// Every character class in every place of a line. A blank, or an invisible format character, is a blank
// there; a control character is read nowhere: the file cannot be read, the line is named, and nothing is
// taken from it (the defaults taken instead were written back over the user's values).
TEST(IniFile, EveryCharacterClassInEveryPlaceOfALine) {
    using testsupport::CharClass;
    const std::vector<std::string> places = {
        "#[Startup]\nDelay=2345\n",  "[Startup]#\nDelay=2345\n",
        "[#Startup#]\nDelay=2345\n", "[Startup]\n#Delay=2345\n",
        "[Startup]\nDelay#=2345\n",  "[Startup]\nDelay=#2345\n",
        "[Startup]\nDelay=2345#\n",  "[Startup]\nDelay=2345\n#; a remark\n",
    };
    testsupport::for_each_class_character([&](CharClass cls, const testsupport::ScriptBlank& c, std::size_t) {
        for (const std::string& place : places) {
            SCOPED_TRACE(std::string(c.name) + ", " + place);
            IniFile ini;
            const bool read = ini.parse(testsupport::put_character(place, c));
            EXPECT_EQ(read, cls != CharClass::control) << ini.problem();
            if (!read) {
                const auto line =
                    1 + std::count(place.begin(),
                                   place.begin() + static_cast<std::ptrdiff_t>(place.find('#')), '\n');
                EXPECT_EQ(ini.problem(), "control character " + testsupport::control_shown_name(c) +
                                             " on line " + std::to_string(line));
                EXPECT_TRUE(ini.sections().empty());
                continue;
            }
            EXPECT_EQ(ini.sections(), std::vector<std::string>{"Startup"});
            EXPECT_EQ(ini.get_int("STARTUP", "DELAY", 1000), 2345);
        }
        // A value written holds no character that the file could not be read with.
        IniFile ini;
        ini.set_string("Startup", "Name", "fw" + c.bytes + ".s19");
        IniFile back;
        EXPECT_TRUE(back.parse(ini.to_string())) << c.name << ": " << back.problem();
        EXPECT_EQ(IniFile::keeps_value("fw" + c.bytes + ".s19"),
                  cls != CharClass::control && !unicode_line_end(c))
            << c.name;
    });
}

// UTF-16 or UTF-32 text (as a Windows editor's "Unicode" save gives), a line in a section that is no entry,
// text after a section's name, NUL bytes (a file whose data never reached the disk): the file cannot be
// read whole and is not read at all; so is one whose lines end with Unicode's line ends.
TEST(IniFile, TextThatCannotBeReadWholeIsNotReadAtAll) {
    const std::string text = "[SAVESETTINGS]\nCORVEX_POWERUPDELAY=2345\nFREQ_FX=2\n[STARTUP]\nPORT=USB1\n";
    auto wide = [&](int width, bool big_endian, bool mark) {
        std::string out;
        auto put = [&](unsigned ch) {
            for (int i = 0; i < width; ++i)
                out += static_cast<char>((ch >> (8 * (big_endian ? width - 1 - i : i))) & 0xFF);
        };
        if (mark) put(0xFEFF);
        for (char c : text)
            put(static_cast<unsigned char>(c));
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> refused = {
        {wide(2, false, true), "UTF-16 byte-order mark"},
        {wide(2, true, true), "UTF-16 byte-order mark"},
        {wide(4, false, true), "UTF-32 byte-order mark"},
        {wide(4, true, true), "UTF-32 byte-order mark"},
        {wide(2, false, false), "control character ^@ on line 1"},
        {"[SAVESETTINGS]\nCORVEX_POWERUPDELAY 2345\n", "neither an entry nor a comment on line 2"},
        {"[SAVESETTINGS] CORVEX_POWERUPDELAY=2345\n", "text after the section name on line 1"},
        {text + std::string(64, '\0'), "control character ^@ on line 6"},
        {"[SAVESETTINGS]\xC2\x85"
         "CORVEX_POWERUPDELAY=2345\xC2\x85",
         "text after the section name on line 1"},
        {"; by hand\xE2\x80\xA8[SAVESETTINGS]\xE2\x80\xA8"
         "CORVEX_POWERUPDELAY=2345",
         "line end U+2028 within the line on line 1"},
        {"[SAVESETTINGS]\nCORVEX_POWERUPDELAY=2345\x85"
         "FREQ_FX=2\n",
         "line end U+0085 within the line on line 2"},
        {"[SAVESETTINGS]\nCORVEX_POWERUPDELAY\xE2\x80\xA9"
         "FREQ_FX=2\n",
         "line end U+2029 within the line on line 2"},
    };
    for (const auto& [bytes, why] : refused) {
        SCOPED_TRACE(why);
        IniFile ini;
        EXPECT_FALSE(ini.parse(bytes));
        EXPECT_EQ(ini.problem(), why);
        EXPECT_TRUE(ini.sections().empty());
    }
    // Comments, blank lines and lines before the first section are read as before: no part of any entry.
    IniFile ini;
    EXPECT_TRUE(ini.parse("written by hand\n; a remark\n\n[S]\n; another\nA=1\n[T] ; the second\nB=2\n"));
    EXPECT_EQ(ini.get_int("S", "A", 0), 1);
    EXPECT_EQ(ini.get_int("T", "B", 0), 2);
}

TEST(IniFile, SaveIsAtomicAndRoundTrips) {
    TempDir t;
    IniFile ini(t.file("Halbrook.dsk"));
    EXPECT_TRUE(ini.load()); // a missing file is an empty desktop
    ini.set_string("STARTUP", "PORT", "USB1");
    ini.set_int("STARTUP", "IO_DELAY_CNT", 7);
    ini.set_bool("SAVESETTINGS", "X", true);
    ASSERT_TRUE(ini.save());
    IniFile again(t.file("Halbrook.dsk"));
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.get_string("startup", "port"), "USB1");
    EXPECT_EQ(again.get_int("STARTUP", "IO_DELAY_CNT", 0), 7);
    EXPECT_TRUE(again.get_bool("SAVESETTINGS", "X", false));
    again.erase_key("STARTUP", "PORT");
    again.erase_section("SAVESETTINGS");
    EXPECT_FALSE(again.has_key("STARTUP", "PORT"));
    EXPECT_FALSE(again.has_section("SAVESETTINGS"));
    IniFile nowhere(t.path + "/missing/dir/x.ini");
    EXPECT_FALSE(nowhere.save());
}

// A damaged desktop or store can hold tens of thousands of sections; each is found through the index,
// so reading such a file stays linear (a scan per line took minutes at this size).
TEST(IniFile, LargeFilesAreIndexed) {
    constexpr int kSections = 20000;
    std::string text;
    for (int i = 0; i < kSections; ++i)
        text += "[Sec" + std::to_string(i) + "]\nLeft=" + std::to_string(i) + "\nleft=" + std::to_string(-i) +
                "\n";
    text += "[Wide]\n";
    for (int i = 0; i < kSections; ++i)
        text += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    IniFile ini;
    ini.parse(text);
    const auto sections = ini.sections();
    ASSERT_EQ(sections.size(), kSections + 1u);
    EXPECT_EQ(sections[12345], "Sec12345");
    EXPECT_EQ(ini.keys("SEC7"), (std::vector<std::string>{"Left"})); // a repeated key replaces
    EXPECT_EQ(ini.get_int("sec19999", "LEFT", 0), -19999);
    EXPECT_EQ(ini.keys("wide").size(), static_cast<size_t>(kSections));
    EXPECT_EQ(ini.get_int("WIDE", "k15999", 0), 15999);
    // Erasing keeps the index true for what moved up.
    ini.erase_section("Sec0");
    ini.erase_key("Wide", "K0");
    EXPECT_FALSE(ini.has_section("sec0"));
    EXPECT_EQ(ini.get_int("Sec1", "Left", 0), -1);
    EXPECT_EQ(ini.sections().front(), "Sec1");
    EXPECT_EQ(ini.get_int("Wide", "K1", 0), 1);
    EXPECT_EQ(ini.keys("Wide").front(), "K1");
    ini.set_string("sec1", "LEFT", "5");
    EXPECT_EQ(ini.keys("Sec1"), (std::vector<std::string>{"Left"}));
    EXPECT_EQ(ini.get_int("SEC1", "left", 0), 5);
}

class RegistryStore : public ::testing::Test {
protected:
    TempDir t;
    std::string old;
    void SetUp() override {
        if (const char* x = std::getenv("XDG_CONFIG_HOME")) old = x;
        ::setenv("XDG_CONFIG_HOME", (t.path + "/cfg").c_str(), 1);
    }
    void TearDown() override {
        if (old.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    }
};

TEST_F(RegistryStore, ValuesPersistUnderTheUsersConfigFolder) {
    EXPECT_EQ(registry_store_path(), t.path + "/cfg/halbrook/registry.ini");
    const std::string key = "Software\\Velkor Labs\\Ports";
    std::string s;
    std::int64_t n = 0;
    EXPECT_FALSE(registry_read_string(key, "Port1", s));
    ASSERT_TRUE(registry_write_string(key, "Port1", "0x378"));
    ASSERT_TRUE(registry_write_int(key, "Count", 2));
    EXPECT_TRUE(registry_key_exists(key));
    EXPECT_TRUE(registry_read_string(key, "port1", s));
    EXPECT_EQ(s, "0x378");
    EXPECT_TRUE(registry_read_int(key, "Count", n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(registry_value_names(key), (std::vector<std::string>{"Port1", "Count"}));
    EXPECT_TRUE(registry_delete_value(key, "Port1"));
    EXPECT_FALSE(registry_value_exists(key, "Port1"));
    EXPECT_FALSE(registry_delete_value(key, "Port1"));
}

namespace {
std::string g_reported;
void capture_report(const std::string& text) {
    g_reported += text + "\n";
}
} // namespace

// A store that exists but cannot be read is never replaced by what a write happens to know: the write
// fails, saves nothing and says why.
TEST_F(RegistryStore, AnUnreadableStoreKeepsItsValues) {
    const std::string key = "Software\\Velkor Labs\\Ethernet IP";
    ASSERT_TRUE(registry_write_string(key, "virtualip1", "10.0.0.1"));
    ASSERT_TRUE(registry_write_string(key, "virtualip2", "10.0.0.2"));
    ASSERT_TRUE(registry_write_string("Software\\Velkor Labs\\NetworkCardIP", "ip", "127.0.0.1"));
    std::string before;
    ASSERT_TRUE(read_file(registry_store_path(), before));
    // The folders stay open to the user, the settings folder theirs; only the file is unreadable.
    for (const std::string& d : {t.path, t.path + "/cfg"})
        ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
    ASSERT_EQ(::chown((t.path + "/cfg/halbrook").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    ASSERT_EQ(::chmod(registry_store_path().c_str(), 0), 0);
    EXPECT_TRUE(testsupport::run_unprivileged([&] {
        g_reported.clear();
        set_registry_error_reporter(&capture_report);
        const bool wrote = registry_write_string(key, "virtualip3", "10.0.0.3") ||
                           registry_write_int("Software\\Velkor Labs\\Parallel Port", "virtuallpt1", 956) ||
                           registry_delete_value(key, "virtualip1");
        set_registry_error_reporter(nullptr);
        return !wrote && g_reported.find(registry_store_path()) != std::string::npos;
    }));
    ASSERT_EQ(::chmod(registry_store_path().c_str(), 0600), 0);
    std::string after;
    ASSERT_TRUE(read_file(registry_store_path(), after));
    EXPECT_EQ(after, before);
}

// A store saved as UTF-16, or holding a control character, is not read (its values would be read as
// missing) and never replaced by a write: the write says why, and the file stays as it was.
TEST_F(RegistryStore, AStoreThatCannotBeReadWholeIsNeitherReadNorReplaced) {
    const std::string key = "Software\\Velkor Labs\\Ports";
    ASSERT_TRUE(registry_write_string(key, "Port1", "0x378"));
    const std::string store = registry_store_path();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("\xFF\xFE[\0S\0]\0\n\0", 10), "UTF-16 byte-order mark"},
        {"[Software\\Velkor Labs\\Ports]\nPort1=0x378\x7F\n", "control character DEL on line 2"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(why);
        ASSERT_TRUE(write_file_atomic(store, text));
        std::string s;
        EXPECT_FALSE(registry_read_string(key, "Port1", s));
        g_reported.clear();
        set_registry_error_reporter(&capture_report);
        EXPECT_FALSE(registry_write_string(key, "Port2", "0x278"));
        set_registry_error_reporter(nullptr);
        EXPECT_EQ(g_reported, "Settings store " + store + " cannot be read: " + why + "; nothing saved.\n");
        std::string after;
        ASSERT_TRUE(read_file(store, after));
        EXPECT_EQ(after, text);
    }
}

// A FIFO, a folder or a link to a FIFO in the store's place: nothing is read from it (a FIFO would wait),
// nothing is saved, the write says why, and the thing stays what it was.
TEST_F(RegistryStore, AStoreThatIsNoRegularFileIsNeitherReadNorReplaced) {
    const std::string store = registry_store_path();
    ASSERT_EQ(::mkdir((t.path + "/cfg").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((t.path + "/cfg/halbrook").c_str(), 0700), 0);
    struct Case {
        const char* name;
        void (*make)(const std::string& store, const std::string& folder);
        mode_t kind;
    } cases[] = {
        {"fifo", [](const std::string& s, const std::string&) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); },
         S_IFIFO},
        {"folder", [](const std::string& s, const std::string&) { ASSERT_EQ(::mkdir(s.c_str(), 0700), 0); },
         S_IFDIR},
        {"link_to_fifo",
         [](const std::string& s, const std::string& folder) {
             ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
             ASSERT_EQ(::symlink((folder + "/pipe").c_str(), s.c_str()), 0);
         },
         S_IFIFO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + t.path + "/cfg/halbrook'/* '" + t.path + "'/pipe").c_str());
        c.make(store, t.path);
        IniFile ini(store);
        EXPECT_FALSE(ini.load());
        g_reported.clear();
        set_registry_error_reporter(&capture_report);
        EXPECT_FALSE(registry_write_string("Software\\Velkor Labs\\Ports", "Port1", "0x378"));
        set_registry_error_reporter(nullptr);
        EXPECT_NE(g_reported.find(store), std::string::npos) << g_reported;
        std::string s;
        EXPECT_FALSE(registry_read_string("Software\\Velkor Labs\\Ports", "Port1", s));
        struct stat st {};
        ASSERT_EQ(::stat(store.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
        // Nothing else in the store's folder: no temporary file.
        EXPECT_EQ(std::system(("test $(ls -A '" + t.path + "/cfg/halbrook' | wc -l) -eq 1").c_str()), 0);
    }
}

// A store larger than a settings file can be (a file whose data never reached the disk may be huge and
// sparse) is not read, at every one of the many reads of a start, and never replaced; the write says why.
// One exactly at the limit is read as any other.
TEST_F(RegistryStore, AStoreLargerThanTheLimitIsNeitherReadNorReplaced) {
    const std::string key = "Software\\Velkor Labs\\Ports";
    ASSERT_TRUE(registry_write_string(key, "Port1", "0x378"));
    const std::string store = registry_store_path();
    for (const std::uint64_t size : {kIniMaxBytes, kIniMaxBytes + 1}) {
        SCOPED_TRACE(size);
        const bool larger = size > kIniMaxBytes;
        if (larger) {
            ASSERT_EQ(::truncate(store.c_str(), static_cast<off_t>(size)), 0); // the rest reads as NUL bytes
        } else {
            std::string text;
            ASSERT_TRUE(read_file(store, text));
            text.resize(size, '\n'); // empty lines up to the limit
            ASSERT_TRUE(write_file_atomic(store, text));
        }
        std::string s;
        EXPECT_EQ(registry_read_string(key, "Port1", s), !larger);
        IniFile ini(store);
        EXPECT_EQ(ini.load(), !larger);
        if (!larger) continue;
        EXPECT_EQ(errno, EFBIG);
        g_reported.clear();
        set_registry_error_reporter(&capture_report);
        EXPECT_FALSE(registry_write_string(key, "Port2", "0x278"));
        set_registry_error_reporter(nullptr);
        EXPECT_EQ(g_reported,
                  "Settings store " + store + " cannot be read: File too large; nothing saved.\n");
        struct stat st {};
        ASSERT_EQ(::stat(store.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    }
}

// The settings folder the store is kept in ($XDG_CONFIG_HOME/halbrook) is the user's own, or the store is
// neither read nor written: in a shared folder (mode 1777) another user made it first (a folder anyone may
// write in, or a link to one of theirs), or it is a folder of the user's that others may write in. They
// would choose what the program reads there (the ports it opens, the addresses it sends to) and take what
// it writes. Their values are not read, a write says why and leaves their folder as it was, whoever runs
// the program. The user's own private folder there, and one not made yet, keep the store. Another user's
// folders need root to be made.
TEST_F(RegistryStore, ASettingsFolderThatIsNotTheUsersOwnIsNeitherReadNorWritten) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs another user's folders";
    constexpr uid_t kTheirs = 1234, kOrdinary = 4321;
    const std::string key = "Software\\Velkor Labs\\Serial Ports";
    const std::string their_values = "[" + key + "]\nCOM1=/dev/their-device\n";
    struct Case {
        const char* name;
        // Makes the settings folder `own` ($XDG_CONFIG_HOME/halbrook) for the user `me`; `theirs` is a
        // place for another user's folder.
        void (*make)(const std::string& own, const std::string& theirs, uid_t me);
        bool kept; // the store is read and written there
    } cases[] = {
        {"another user's folder anyone may write in",
         [](const std::string& own, const std::string&, uid_t) {
             ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
             ASSERT_EQ(::chown(own.c_str(), kTheirs, kTheirs), 0);
         },
         false},
        {"another user's link to a folder of theirs",
         [](const std::string& own, const std::string& theirs, uid_t) {
             ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
             ASSERT_EQ(::chown(theirs.c_str(), kTheirs, kTheirs), 0);
             ASSERT_EQ(::symlink(theirs.c_str(), own.c_str()), 0);
             ASSERT_EQ(::lchown(own.c_str(), kTheirs, kTheirs), 0);
         },
         false},
        {"a folder of the user's own that others may write in",
         [](const std::string& own, const std::string&, uid_t me) {
             ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
             ASSERT_EQ(::chown(own.c_str(), me, me), 0);
         },
         false},
        {"the user's own private folder",
         [](const std::string& own, const std::string&, uid_t me) {
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             ASSERT_EQ(::chown(own.c_str(), me, me), 0);
         },
         true},
        {"no folder yet", [](const std::string&, const std::string&, uid_t) {}, true},
    };
    for (const uid_t me : {uid_t{0}, kOrdinary}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(me == 0 ? "root: " : "an ordinary user: ") + c.name);
            const std::string shared =
                t.path + "/shared-" + std::to_string(me) + "-" + std::to_string(&c - cases);
            ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
            ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
            ::setenv("XDG_CONFIG_HOME", shared.c_str(), 1);
            const std::string own = shared + "/halbrook", theirs = shared + "/theirs";
            c.make(own, theirs, me);
            // What is there before the run: the values another user (or nobody) put in the folder.
            const std::string store = registry_store_path();
            if (std::filesystem::is_directory(own)) {
                std::ofstream(store, std::ios::binary) << their_values;
                struct stat folder {};
                ASSERT_EQ(::stat(own.c_str(), &folder), 0);
                ASSERT_EQ(::chown(store.c_str(), folder.st_uid, folder.st_uid), 0);
            }
            const bool there_before = std::filesystem::exists(store);
            EXPECT_TRUE(testsupport::run_as_user(me, [&] {
                g_reported.clear();
                set_registry_error_reporter(&capture_report);
                std::string port;
                const bool read = registry_read_string(key, "COM1", port);
                const bool wrote = registry_write_string(key, "COM2", "/dev/ttyS1");
                set_registry_error_reporter(nullptr);
                if (c.kept) return read == there_before && wrote && g_reported.empty();
                return !read && !wrote &&
                       g_reported.find("Settings store " + store + " not read: the settings folder " + own) !=
                           std::string::npos &&
                       g_reported.find("Settings store " + store + " not saved: the settings folder " +
                                       own) != std::string::npos;
            })) << g_reported;
            if (!c.kept) {
                std::string after;
                ASSERT_TRUE(read_file(store, after));
                EXPECT_EQ(after, their_values);
                EXPECT_EQ(std::system(("test $(ls -A '" + own + "/' | wc -l) -eq 1").c_str()), 0);
            } else {
                std::string after;
                ASSERT_TRUE(read_file(store, after));
                EXPECT_NE(after.find("COM2=/dev/ttyS1"), std::string::npos) << after;
                struct stat folder {};
                ASSERT_EQ(::stat(own.c_str(), &folder), 0);
                EXPECT_EQ(folder.st_uid, me);
                EXPECT_EQ(folder.st_mode & 077, 0u);
            }
        }
    }
}
