// The memory window's Qt view and the desktop file: its layout comes from section MEMORY1 when it is
// made (its visibility stays its own), is saved with the desktop together with its show-ASCII choice,
// and the rows are painted in the colours of its colour item.
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/program_folder.h"
#include "shell/colour_registry.h"
#include "shell/desktop.h"
#include "shell/ini_access.h"
#include "shell/memory_window.h"
#include "shell/program_state.h"
#include "shell/qt/memory_window_view.h"
#include "shell/status.h"
#include "tests/qt/qt_test_app.h"

namespace {

namespace fs = std::filesystem;

class MemoryWindowView : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        qttest::start_watchdog(60);
        qttest::app();
        char tmpl[] = "/tmp/halbrook-memview-XXXXXX";
        dir = ::mkdtemp(tmpl);
        platform::set_program_folder(dir.string());
        shell::init_program_state(shell::ProgramKind::halbrook);
        shell::init_status();
        shell::init_desktop();
        shell::init_colour_registry();
        shell::create_colour_item_list();
        shell::init_memory_windows();
    }
    void TearDown() override {
        shell::shutdown_memory_windows();
        shell::shutdown_colour_registry();
        shell::shutdown_desktop();
        shell::shutdown_status();
        shell::shutdown_program_state();
        platform::set_program_folder("");
        fs::remove_all(dir);
        qttest::stop_watchdog();
    }
};

TEST_F(MemoryWindowView, LayoutFromItsSectionSavedWithTheDesktopAndItsColours) {
    const std::string desk = shell::program_state.desktop_file_name;
    shell::WindowLayout stored;
    stored.left = 40;
    stored.top = 50;
    stored.width = 520;
    stored.height = 300;
    stored.visible = true; // a memory window keeps its own visibility
    shell::write_window_settings(desk, "MEMORY1", stored);
    shell::PUT_INI_BOOLEAN(desk, "SETTINGS", "SHOWASCII1", false);
    shell::PUT_INI_INTEGER(desk, "COLORS", shell::colour_key("Memory Window 1 - Text Color", 10, 'B'),
                           0x00FFFF);

    shell::qt::MemoryWindow w(nullptr, {});
    EXPECT_EQ(w.geometry(), QRect(40, 50, 520, 300));
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.model().show_ascii);
    EXPECT_EQ(w.model().background, 0x00FFFFu) << "the stored colour";
    EXPECT_EQ(w.rows()->viewport()->grab().toImage().pixelColor(2, 2), QColor(255, 255, 0));

    // A colour chosen in the dialog reaches the rows.
    for (auto& [name, item] : shell::colour_registry.items)
        if (name == "Memory Window 1 - Text Color") item.setter(item.index, 0x000000, 0x0000FF);
    EXPECT_EQ(w.rows()->viewport()->grab().toImage().pixelColor(2, 2), QColor(255, 0, 0));

    w.setGeometry(60, 70, 500, 320);
    shell::memwin_show_ascii(w.model(), true);
    shell::DesktopWindows windows;
    windows.memory = {w.desktop()};
    shell::set_desktop_windows(windows);
    shell::save_desktop_windows(desk);
    shell::WindowLayout saved;
    shell::read_window_settings(desk, "MEMORY1", saved);
    EXPECT_EQ(QRect(saved.left, saved.top, saved.width, saved.height), QRect(60, 70, 500, 320));
    EXPECT_TRUE(shell::GET_INI_BOOLEAN(desk, "SETTINGS", "SHOWASCII1", false));
    shell::set_desktop_windows({});
}

// The remembered start stays where the shown window left it, start after start (shown at 0xFC000, never
// shown at the next two starts), and the window counts from its making the row width it is shown with.
// The widths are those of the shipped desktops.
TEST_F(MemoryWindowView, RememberedStartStaysFromOneStartToTheNext) {
    const std::string desk = shell::program_state.desktop_file_name;
    for (int width : {436, 650, 814}) {
        SCOPED_TRACE(width);
        shell::WindowLayout stored;
        stored.width = width;
        stored.height = 300;
        shell::write_window_settings(desk, "MEMORY1", stored);
        shell::PUT_INI_INTEGER(desk, "SETTINGS", "MEMORYSTART1", 0);
        for (int start = 0; start < 3; ++start) {
            // As at a program start: the whole address space, no offset.
            shell::program_state.range_low = 0;
            shell::program_state.address_offset = 0;
            {
                shell::qt::MemoryWindow w(nullptr, {});
                shell::MemWin& m = w.model();
                if (start == 0) {
                    const std::int64_t counted = m.bytes_per_row;
                    w.show();
                    shell::memwin_set_range(m, 0xFC000, 0xC0000, 0xFFFFF, 0); // as SM does
                    EXPECT_EQ(m.bytes_per_row, counted);
                    EXPECT_EQ(m.top_address, 0xFC000u);
                    w.hide();
                }
            } // the window's end writes the start
            EXPECT_EQ(shell::GET_INI_INTEGER(desk, "SETTINGS", "MEMORYSTART1", 0), 0xFC000)
                << "start " << start;
        }
    }
}

// Home and End, with or without Ctrl, go to the first and the last row of a module of many rows (here
// 16,384 rows of 16 bytes); the range's last byte is on the last row shown.
TEST_F(MemoryWindowView, HomeAndEndGoToTheFirstAndTheLastRow) {
    struct Erased : shell::MemoryReader {
        std::uint16_t read_byte_cached(std::uint32_t) override { return 0xFF; }
        bool cache_enabled() override { return true; }
        void set_cache_enabled(bool) override {}
        void set_cache_valid(bool) override {}
    } erased;
    shell::set_memory_reader(&erased);
    shell::qt::MemoryWindow w(nullptr, {});
    w.resize(480, 416);
    w.show();
    shell::MemWin& m = w.model();
    shell::memwin_set_range(m, 0xC0000, 0xC0000, 0xFFFFF, 0);
    shell::memwin_show(m);
    ASSERT_GT(m.item_count, 10'000);
    ASSERT_FALSE(m.lines.empty());
    const std::string first = m.lines.front();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool last; // the last row
    };
    const Key keys[] = {{Qt::Key_End, Qt::NoModifier, true},
                        {Qt::Key_Home, Qt::NoModifier, false},
                        {Qt::Key_End, Qt::ControlModifier, true},
                        {Qt::Key_Home, Qt::ControlModifier, false}};
    for (const auto& k : keys) {
        QTest::keyClick(w.rows(), k.key, k.mods);
        ASSERT_FALSE(m.lines.empty());
        if (k.last) {
            const std::string& row = m.lines.back();
            const std::uint32_t row_address =
                static_cast<std::uint32_t>(std::stoul(row.substr(1, 6), nullptr, 16));
            EXPECT_LE(row_address, 0xFFFFFu) << row;
            EXPECT_GT(row_address + m.bytes_per_row, 0xFFFFFu)
                << "the last row holds the range's last byte: " << row;
            EXPECT_EQ(w.rows()->verticalScrollBar()->value(), w.rows()->verticalScrollBar()->maximum());
        } else {
            EXPECT_EQ(m.lines.front(), first);
            EXPECT_EQ(m.lines.front().substr(0, 9), " 0C0000  ");
            EXPECT_EQ(w.rows()->verticalScrollBar()->value(), 0);
        }
    }
    shell::set_memory_reader(nullptr);
}

} // namespace
