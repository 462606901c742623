// The text after the mnemonic that CM, SS and CS read their file name from: taken where the word reader
// stands, never from a fixed column.
#include "engine_fixture.h"

#include "engine/prog_io.h"
#include "shell/strings.h"

namespace enginetest {
namespace {

std::string g_line;
std::size_t g_scan = 0;

class ScriptLineRestTest : public EngineTest {
protected:
    void TearDown() override {
        engine::prog_script_hooks = engine::ProgScriptHooks{};
        EngineTest::TearDown();
    }
};

TEST_F(ScriptLineRestTest, StartsAfterTheMnemonicWhateverItsColumn) {
    struct Case {
        const char* line;
        std::size_t scan; // 0: no scan position given
        const char* rest; // trimmed
    };
    const Case cases[] = {
        {"CM DEMO_MB.12P 4000", 0, "DEMO_MB.12P 4000"},
        {"\tCM  DEMO_MB.12P", 0, "DEMO_MB.12P"},
        {"   SS demo.s19", 0, "demo.s19"},
        {"CS", 0, ""},
        {"", 0, ""},
        // The runner's scan position stands after the mnemonic, here after leading blanks and a tab.
        {"  \tSS demo.s19", 6, "demo.s19"},
        {"SS demo.s19", 3, "demo.s19"},
        {"SS", 3, ""},
        {"SS x", 40, ""},
    };
    engine::prog_script_hooks.current_script_line = [] { return g_line; };
    for (const auto& c : cases) {
        g_line = c.line;
        g_scan = c.scan;
        engine::prog_script_hooks.scan_position = nullptr;
        if (c.scan) engine::prog_script_hooks.scan_position = [] { return g_scan; };
        const std::string rest = engine::script_line_rest();
        EXPECT_EQ(shell::Trim(rest), c.rest) << '"' << c.line << "\" at " << c.scan;
        // SS and CS drop the blank that ended the mnemonic: it must be there.
        if (!rest.empty()) {
            EXPECT_TRUE(rest[0] == ' ' || rest[0] == '\t') << '"' << c.line << '"';
        }
    }
}

} // namespace
} // namespace enginetest
