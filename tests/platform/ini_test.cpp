#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/text_lines.h"
#include "support.h"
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
}

TEST(IniFile, ValuesCannotAddLines) {
    IniFile ini;
    ini.set_string("S", "key", std::string("a\r\n[Evil]\nx=1\0z", 16));
    IniFile back;
    back.parse(ini.to_string());
    EXPECT_FALSE(back.has_section("Evil"));
    EXPECT_EQ(back.get_string("S", "key"), "a[Evil]x=1z");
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
