#include "platform/dynlib.h"
#include "platform/program_folder.h"
#include <gtest/gtest.h>
#include <memory>

using namespace platform;

TEST(DynLib, WindowsNamesMapToSharedLibraries) {
    EXPECT_EQ(shared_library_name("VKUSBV1.dll"), "libvkusbv1.so");
    EXPECT_EQ(shared_library_name("ZUZUVOVU1.DLL"), "libzuzuvovu1.so");
    EXPECT_EQ(shared_library_name("libusb0.dll"), "liblibusb0.so");
    EXPECT_EQ(shared_library_name("libfoo.so"), "libfoo.so");
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override { set_program_folder(TINY_LIB_DIR); }
    void TearDown() override { set_program_folder(""); }
};

TEST_F(Loader, LoadsFromProgramFolderAndBindsEveryExport) {
    int (*add)(int, int) = nullptr;
    int (*version)() = nullptr;
    DynLib lib;
    ASSERT_TRUE(lib.load("TINYLIB.dll", {{"tiny_add", reinterpret_cast<void**>(&add)},
                                         {"tiny_version", reinterpret_cast<void**>(&version)}}))
        << lib.error();
    EXPECT_EQ(lib.path(), std::string(TINY_LIB_DIR) + "/libtinylib.so");
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(version(), 7);
    lib.unload();
    EXPECT_EQ(add, nullptr); // no stale pointer into an unloaded library
    EXPECT_FALSE(lib.loaded());
}

TEST_F(Loader, DestroyedLoaderLeavesTheSlotsAlone) {
    // The slots may be gone before the loader (a table copied out of a helper): its destruction
    // must not write into them.
    auto slots = std::make_unique<void*[]>(2);
    {
        DynLib lib;
        ASSERT_TRUE(lib.load("TINYLIB.dll", {{"tiny_add", &slots[0]}, {"tiny_version", &slots[1]}}))
            << lib.error();
        slots[0] = slots[1] = &slots; // stands for memory that now belongs to someone else
    }
    EXPECT_EQ(slots[0], static_cast<void*>(&slots));
    EXPECT_EQ(slots[1], static_cast<void*>(&slots));
}

TEST_F(Loader, OneMissingExportMeansNotLoaded) {
    int (*add)(int, int) = nullptr;
    int (*version)() = nullptr;
    DynLib lib;
    EXPECT_FALSE(lib.load("TINYBAD.dll", {{"tiny_add", reinterpret_cast<void**>(&add)},
                                          {"tiny_version", reinterpret_cast<void**>(&version)}}));
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(add, nullptr);
    EXPECT_EQ(version, nullptr);
    EXPECT_NE(lib.error().find("tiny_version"), std::string::npos);
}

TEST_F(Loader, AbsentLibraryIsNotLoaded) {
    void* f = reinterpret_cast<void*>(1);
    DynLib lib;
    EXPECT_FALSE(lib.load("NOSUCHLIB.dll", {{"f", &f}}));
    EXPECT_EQ(f, nullptr);
}

// A plug-in taken by its absolute path only: never a bare name the search path could resolve.
TEST_F(Loader, LoadByPathTakesOnlyThatFile) {
    struct Case {
        std::string path;
        bool loads;
    } cases[] = {
        {std::string(TINY_LIB_DIR) + "/libtinylib.so", true},
        {"libtinylib.so", false}, // relative: refused, not searched
        {"./libtinylib.so", false},
        {std::string(TINY_LIB_DIR) + "/libnosuch.so", false},
        {std::string(TINY_LIB_DIR) + "/libtinybad.so", false}, // an export missing
    };
    for (const Case& c : cases) {
        void* add = reinterpret_cast<void*>(1);
        DynLib lib;
        EXPECT_EQ(lib.load_path(c.path, {{"tiny_add", &add}, {"tiny_version", &add}}), c.loads) << c.path;
        EXPECT_EQ(lib.loaded(), c.loads) << c.path;
        EXPECT_EQ(add != nullptr, c.loads) << c.path;
        EXPECT_EQ(lib.path(), c.loads ? c.path : std::string()) << c.path;
    }
}
