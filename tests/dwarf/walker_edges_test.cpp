// Edge cases from hand-written HC12 assembly, loaded through the dispatcher in a debug mode: cycles
// of type references that must end, and a reference outside every unit that must end the load.
#include "walker_support.h"

using namespace walkertest;
using namespace objfiles;

namespace {

TEST_F(WalkerTest, TypeCyclesEndAsUntypedArrays) {
    ASSERT_TRUE(load_debug(walker_fixture("types_cycles.elf"))) << get_load_error_text();
    const auto named = [](const std::string& name) -> const DebugType* {
        for (const DebugType* t = get_type_list_head(); t; t = t->next)
            if (t->name == name) return t;
        return nullptr;
    };
    const DebugType* loop_a = named("loop_a");
    ASSERT_NE(loop_a, nullptr);
    EXPECT_EQ(loop_a->code, DEBUG_TYPE_NAME_DEFINITION);
    const DebugType* loop_b = type(loop_a->more->referenced_type);
    ASSERT_NE(loop_b, nullptr);
    EXPECT_EQ(loop_b->code, DEBUG_TYPE_QUALIFIER);
    EXPECT_EQ(loop_b->more->referenced_type, loop_a->number);
    for (const char* cycle : {"via_loop", "self", "x", "y"}) {
        ASSERT_NE(named(cycle), nullptr) << cycle;
        EXPECT_EQ(named(cycle)->code, DEBUG_TYPE_UNTYPED) << cycle;
    }
    const DebugType* f = named("fine");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "fine");
    EXPECT_EQ(f->code, DEBUG_TYPE_ARRAY);
    EXPECT_EQ(f->more->member_types, std::vector<std::uint32_t>{4});
    EXPECT_EQ(f->more->array_word, 8u);
}

TEST_F(WalkerTest, ReferenceOutsideEveryUnitFailsTheLoad) {
    EXPECT_FALSE(load_debug(walker_fixture("walker_badref.elf")));
    EXPECT_TRUE(status.has("ERROR - DWARF debug information is not valid  Debug information not loaded."));
    EXPECT_EQ(get_type_list_head(), nullptr);
    EXPECT_TRUE(symbols().empty());
    EXPECT_TRUE(addresses().empty());
}

} // namespace
