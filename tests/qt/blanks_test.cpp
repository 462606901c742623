// halbrook reads its files with the blanks chalbrook takes (the readers are the same): an object file whose
// records stand after blanks pasted from a document is programmed whole, and a desktop value or a
// remembered file with such a blank after it is kept.
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engine_state.h"
#include "link/connection_settings.h"
#include "objfiles/readers/srec_line.h"
#include "platform/ini_file.h"
#include "podsim/podsim.h"
#include "shell/qt/halbrook_windows.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/script_blanks.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::HalbrookQt;
using qttest::read_file;

void pick(const char* letters) {
    sq::PickRows* rows = sq::windows.pick_list->rows();
    rows->setFocus();
    QTest::keyClicks(rows, letters);
    QTest::keyClick(rows, Qt::Key_Return);
}

// The demo image without its count record, each data record after another blank; its records as read.
std::string image_after_blanks(std::vector<objfiles::SRecordLine>& records) {
    const auto& blanks = testsupport::script_blanks();
    std::istringstream in(read_file(fs::path(HALBROOK_BIN_DIR) / "demo.s19"));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        objfiles::SRecordLine rec;
        if (objfiles::parse_srecord_line(line, rec) != objfiles::SRecordStatus::ok || rec.type == '5')
            continue;
        if (rec.type >= '1' && rec.type <= '3') {
            const std::string& x = blanks[records.size() % blanks.size()].bytes;
            records.push_back(rec);
            line = x + line + x;
        }
        text += line + "\n";
    }
    return text;
}

// A record after a blank was passed over without a word: VM verified, and its bytes were not in the
// flash.
TEST_F(HalbrookQt, ObjectFileRecordsAfterEveryBlankAreProgrammed) {
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    std::vector<objfiles::SRecordLine> records;
    std::ofstream(home / "fw.s19", std::ios::binary) << image_after_blanks(records);
    ASSERT_GT(records.size(), 2 * testsupport::script_blanks().size());
    dialogs.file_answers = {(home / "DEMO_MB.12P").string(), (home / "fw.s19").string()};
    std::vector<std::string> lines;
    std::size_t wrong = 0;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
        pick("ss");
        pick("pm");
        pick("vm");
        lines = qttest::status_lines();
        for (const objfiles::SRecordLine& r : records) {
            const std::vector<std::uint8_t> want(r.data.begin(), r.data.begin() + r.data_count);
            wrong += podsim::flash_block(0, r.address, r.data_count) != want;
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    std::string window;
    for (const std::string& l : lines)
        window += l + "\n";
    EXPECT_EQ(wrong, 0u) << window;
    EXPECT_TRUE(qttest::has_line(lines, "Verified.")) << window;
}

// A no-break space after a desktop value, or beside its "=", lost the setting (its default was used and
// written back), and one after the remembered object file lost the file.
TEST_F(HalbrookQt, EveryBlankInTheDesktopFileIsTakenAsASpaceIs) {
    std::ofstream(home / "demo.s19", std::ios::binary) << read_file(fs::path(HALBROOK_BIN_DIR) / "demo.s19");
    const std::string object = (home / "demo.s19").string();
    ASSERT_EQ(run([] { alt_x(); }), 0);
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        if (blank.ends_line) continue;
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        std::istringstream in(desktop());
        std::string text;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("CORVEX_POWERUPDELAY=", 0) == 0) line = "CORVEX_POWERUPDELAY=2345" + x;
            if (line.rfind("VORTANPRO_POWERUPDELAY=", 0) == 0)
                line = "VORTANPRO_POWERUPDELAY" + x + "=" + x + "1234";
            if (line.rfind("S19FILENAME=", 0) == 0) line = "S19FILENAME=" + object + x;
            text += line + "\n";
        }
        std::ofstream(home / "Halbrook.dsk", std::ios::binary) << text;
        std::uint32_t corvex = 0, vortan = 0;
        std::string restored;
        failures.clear();
        const int code = run([&] {
            corvex = targetlink::connection_settings().Corvex_PowerUpDelay;
            vortan = targetlink::connection_settings().VortanPro_PowerUpDelay;
            restored = engine::eng.object_file_name;
            alt_x();
        });
        for (const auto& f : failures)
            ADD_FAILURE() << f;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(corvex, 2345u);
        EXPECT_EQ(vortan, 1234u);
        EXPECT_EQ(restored, object);
        platform::IniFile ini;
        ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
        EXPECT_EQ(ini.get_string("STARTUP", "CORVEX_POWERUPDELAY"), "2345");
        EXPECT_EQ(ini.get_string("STARTUP", "VORTANPRO_POWERUPDELAY"), "1234");
        EXPECT_EQ(ini.get_string("SAVESETTINGS", "S19FILENAME"), object);
    }
}

} // namespace
