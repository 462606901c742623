// The module order both programs share: the program kind first, the object image right after the
// object files, and each program's own modules at their fixed points.
#include "engine/module_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An empty init and shutdown for the test's own entries, where only the names matter.
void nothing() {}

std::vector<std::string> names_of(const std::vector<shell::ModuleEntry>& list) {
    std::vector<std::string> out;
    for (const auto& m : list)
        out.push_back(m.name);
    return out;
}

// Returns names.size() when the name is absent, so the ASSERT_LT checks that use it also catch a
// missing module.
std::size_t index_of(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Each list of own modules goes right after its point: after "instance guard", after "main
// window", and after "status window", which ends the shared order. That adds four entries.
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
        // rfind with position 0 is a prefix test, which takes out exactly the "own " entries.
        std::erase_if(rest, [](const std::string& n) { return n.rfind("own ", 0) == 0; });
        EXPECT_EQ(rest, shared);
    }
}

// Both program kinds get the same names in the same order. "program state" comes first and "engine
// core" directly after "object files". The names never repeat, and every entry has both an init
// and a shutdown.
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
        // The state is first set to the other kind, so the check proves that the first module's
        // init sets the kind.
        shell::init_program_state(kind == shell::ProgramKind::halbrook ? shell::ProgramKind::chalbrook
                                                                       : shell::ProgramKind::halbrook);
        list.front().init();
        EXPECT_EQ(shell::program_state.program_kind, kind);
        list.front().shutdown();
    }
}

// Each recording module writes "+name" when it starts and "-name" when it shuts down.
std::vector<std::string> g_events;
// Each N yields its own function, so every recording entry gets its own init and shutdown that log
// its number.
template <int N> void rec_init() {
    g_events.push_back("+" + std::to_string(N));
}
template <int N> void rec_shutdown() {
    g_events.push_back("-" + std::to_string(N));
}
const std::vector<shell::ModuleEntry> kRecording = {
    {"0", rec_init<0>, rec_shutdown<0>}, {"1", rec_init<1>, rec_shutdown<1>},
    {"2", rec_init<2>, rec_shutdown<2>}, {"3", rec_init<3>, rec_shutdown<3>},
    {"4", rec_init<4>, rec_shutdown<4>},
};

// A slice runs from its first name through its last, both ends included, and a single name gives
// one module. A slice whose start comes after its end, or whose name matches no module, throws
// std::invalid_argument.
TEST(ModuleOrder, SliceIsTheNamedStretchOfTheRealOrder) {
    const auto order = engine::module_order(shell::ProgramKind::chalbrook);
    const auto names = names_of(order);
    const auto slice = names_of(engine::module_slice(order, "target cache", "connection settings"));
    const std::size_t from = index_of(names, "target cache");
    EXPECT_EQ(slice, std::vector<std::string>(names.begin() + from,
                                              names.begin() + index_of(names, "connection settings") + 1));
    EXPECT_EQ(slice.front(), "target cache");
    EXPECT_EQ(names_of(engine::module_slice(order, "bdm", "bdm")), std::vector<std::string>{"bdm"});
    EXPECT_THROW(engine::module_slice(order, "program state", "no such module"), std::invalid_argument);
    EXPECT_THROW(engine::module_slice(order, "pod", "bdm"), std::invalid_argument);
}

// Each start adds its slice to what already runs. A stop shuts everything down in the reverse of
// starting order, across slices, and a second stop does nothing. The destructor stops whatever is
// still running. A start from a reversed slice throws before any module starts.
TEST(ModuleOrder, RunStartsSlicesInOrderAndStopsInReverse) {
    g_events.clear();
    {
        engine::ModuleRun run;
        EXPECT_EQ(names_of(run.start(kRecording, "1", "2")), (std::vector<std::string>{"1", "2"}));
        run.start(kRecording, "4", "4");
        EXPECT_EQ(names_of(run.running()), (std::vector<std::string>{"1", "2", "4"}));
        run.stop();
        EXPECT_TRUE(run.running().empty());
        run.stop(); // nothing more to shut down
        EXPECT_EQ(g_events, (std::vector<std::string>{"+1", "+2", "+4", "-4", "-2", "-1"}));
        g_events.clear();
        run.start(kRecording, "0", "1");
    } // the destructor shuts down what still runs
    EXPECT_EQ(g_events, (std::vector<std::string>{"+0", "+1", "-1", "-0"}));

    g_events.clear();
    engine::ModuleRun failed;
    EXPECT_THROW(failed.start(kRecording, "3", "2"), std::invalid_argument);
    EXPECT_TRUE(g_events.empty()) << "nothing starts from a wrong slice";
}

// start_through starts the real order from "program state" through the named module, so the
// program kind is set as part of it.
TEST(ModuleOrder, StartThroughBeginsWithTheProgramState) {
    engine::ModuleRun run;
    const auto started = names_of(run.start_through(shell::ProgramKind::chalbrook, "timer"));
    EXPECT_EQ(started, (std::vector<std::string>{"program state", "trace", "timer"}));
    EXPECT_EQ(shell::program_state.program_kind, shell::ProgramKind::chalbrook);
}

} // namespace
