// The module order both programs share: the program kind first, the object image right after the
// object files, and each program's own modules at their fixed points.
#include "engine/module_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

void nothing() {}

std::vector<std::string> names_of(const std::vector<shell::ModuleEntry>& list) {
    std::vector<std::string> out;
    for (const auto& m : list)
        out.push_back(m.name);
    return out;
}

std::size_t index_of(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(ModuleOrder, OwnModulesStartAtTheirPoints) {
    engine::ProgramModules own;
    own.after_instance_guard = {{"own a", nothing, nothing}};
    own.after_main_window = {{"own b", nothing, nothing}, {"own c", nothing, nothing}};
    own.after_status_window = {{"own d", nothing, nothing}};
    for (auto kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
        SCOPED_TRACE(kind == shell::ProgramKind::halbrook ? "halbrook" : "chalbrook");
        const auto shared = names_of(engine::module_order(kind));
        const auto names = names_of(engine::module_order(kind, own));
        ASSERT_EQ(names.size(), shared.size() + 4);
        const std::size_t guard = index_of(names, "instance guard");
        ASSERT_LT(guard + 4, names.size());
        EXPECT_EQ(std::vector<std::string>(names.begin() + guard, names.begin() + guard + 5),
                  (std::vector<std::string>{"instance guard", "own a", "main window", "own b", "own c"}));
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"status window", "own d"}));
        // Without them, the rest keeps its order.
        auto rest = names;
        std::erase_if(rest, [](const std::string& n) { return n.rfind("own ", 0) == 0; });
        EXPECT_EQ(rest, shared);
    }
}

TEST(ModuleOrder, BothProgramsShareOneOrder) {
    const auto halbrook = engine::module_order(shell::ProgramKind::halbrook);
    const auto chalbrook = engine::module_order(shell::ProgramKind::chalbrook);
    const auto names = names_of(halbrook);
    EXPECT_EQ(names_of(chalbrook), names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "program state");
    // The object image walks the records of the object files: it starts right after them.
    const std::size_t files = index_of(names, "object files");
    ASSERT_LT(files + 1, names.size());
    EXPECT_EQ(names[files + 1], "engine core");
    EXPECT_LT(index_of(names, "connection settings"), index_of(names, "programming commands"));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names repeat";
    for (const auto& m : halbrook) {
        EXPECT_NE(m.init, nullptr) << m.name;
        EXPECT_NE(m.shutdown, nullptr) << m.name;
    }
}

TEST(ModuleOrder, FirstModuleSetsTheProgramKind) {
    for (auto kind : {shell::ProgramKind::chalbrook, shell::ProgramKind::halbrook}) {
        const auto list = engine::module_order(kind);
        shell::init_program_state(kind == shell::ProgramKind::halbrook ? shell::ProgramKind::chalbrook
                                                                       : shell::ProgramKind::halbrook);
        list.front().init();
        EXPECT_EQ(shell::program_state.program_kind, kind);
        list.front().shutdown();
    }
}

} // namespace
