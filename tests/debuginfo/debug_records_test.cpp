// The debug record database: file table, ordering rules of the three stores, same-name chains,
// tree shapes, conversions and disposal, each checked by the invariant checker too.
#include "debug_invariants.h"
#include "debug_support.h"

#include "objfiles/load_dispatcher.h"

#include <map>
#include <random>

using namespace objfiles;

namespace {

// Runs the invariant checker on the current database, either as lists (false) or as trees (true),
// with chain scopes checked. An empty result means every rule holds.
std::string check(bool trees) {
    return debugcheck::check_database(current_debug_database(), trees);
}

} // namespace

TEST_F(DebugDatabaseTest, FileTableSlashesDuplicatesAndCase) {
    // A forward slash is stored as a backslash. With the second argument true, both slash forms
    // then find entry 1.
    EXPECT_EQ(PUT_DEBUG_FILE("src/main.c", true), 1u);
    EXPECT_EQ(*get_debug_file_name(1), "src\\main.c");
    EXPECT_EQ(PUT_DEBUG_FILE("src\\main.c", true), 1u);
    EXPECT_EQ(PUT_DEBUG_FILE("src/main.c", true), 1u);
    // With false, an equal name is added again as a new entry, 2.
    EXPECT_EQ(PUT_DEBUG_FILE("src/main.c", false), 2u);
    // A name that differs only in case is a new entry, 3.
    EXPECT_EQ(PUT_DEBUG_FILE("SRC/MAIN.C", true), 3u);
    EXPECT_EQ(get_debug_file_count(), 3u);
    // Entries are numbered from 1. Index 0 and any index past the count give nullptr.
    EXPECT_EQ(get_debug_file_name(0), nullptr);
    EXPECT_EQ(get_debug_file_name(4), nullptr);
}

TEST_F(DebugDatabaseTest, FullFileTableStoresNoMoreButStillFinds) {
    for (std::uint32_t i = 1; i <= DEBUG_FILE_TABLE_SIZE; ++i)
        ASSERT_EQ(PUT_DEBUG_FILE("f" + std::to_string(i), false), i);
    // Once the table is full, a new name gets 0 and ADD_DEBUG_FILE fails. Looking up an existing
    // name still finds it.
    EXPECT_EQ(PUT_DEBUG_FILE("new.c", false), 0u);
    EXPECT_FALSE(ADD_DEBUG_FILE("new.c"));
    EXPECT_EQ(PUT_DEBUG_FILE("f7", true), 7u);
    EXPECT_EQ(get_debug_file_count(), DEBUG_FILE_TABLE_SIZE);
}

// Insertion order -> list order, lines unsigned, addresses signed.
TEST_F(DebugDatabaseTest, LineAndAddressOrder) {
    struct Case {
        std::vector<std::uint32_t> added, lines, addresses;
    };
    // In the second case, 0x90000000 is above 0x10 in the unsigned line order. In the address
    // order it is negative as int32, so it comes first.
    const Case cases[] = {
        {{0x10, 0x30, 0x20}, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
        {{0x10, 0x90000000}, {0x10, 0x90000000}, {0x90000000, 0x10}},
        {{0x90000000, 0x10, 0x7FFFFFFF, 0},
         {0, 0x10, 0x7FFFFFFF, 0x90000000},
         {0x90000000, 0, 0x10, 0x7FFFFFFF}},
        {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty database.
        dispose_debug_records();
        for (std::uint32_t a : c.added) {
            ASSERT_TRUE(PUT_DEBUG_LINE(a, 1, 1));
            ASSERT_TRUE(PUT_DEBUG_ADDRESS(a, nullptr));
        }
        EXPECT_EQ(line_addresses(), c.lines);
        EXPECT_EQ(address_addresses(), c.addresses);
        EXPECT_EQ(check(false), "");
    }
}

// Equal addresses: from a higher cursor after its equals; otherwise before the first not below.
TEST_F(DebugDatabaseTest, EqualAddressesFollowTheCursorRule) {
    // Trace: 2 equals the cursor's 0x20, so it goes in front of 1, giving [2,1]. 3 goes at the
    // end, giving [2,1,3]. 4 comes from the cursor at 0x30, walks back past 3 and stops at the
    // last 0x20, giving [2,1,4,3].
    PUT_DEBUG_LINE(0x20, 1, 1);
    PUT_DEBUG_LINE(0x20, 1, 2); // cursor equal: directly before the cursor
    PUT_DEBUG_LINE(0x30, 1, 3);
    PUT_DEBUG_LINE(0x20, 1, 4); // from a higher cursor: after all records of 0x20
    std::vector<std::uint32_t> lines;
    for (const DebugLine* l = get_line_list_head(); l; l = l->next)
        lines.push_back(l->line_number);
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{2, 1, 4, 3}));
    EXPECT_EQ(check(false), "");
}

TEST_F(DebugDatabaseTest, SymbolsInByteOrder) {
    // Names sort by byte value, so "B" (0x42) comes before every lowercase name. The second "a"
    // goes into the chain of "a" rather than the list, so the list holds five names.
    for (const char* n : {"b", "a", "c", "ab", "B", "a"})
        add_symbol(n, 0, 0x10);
    EXPECT_EQ(symbol_names(), (std::vector<std::string>{"B", "a", "ab", "b", "c"}));
    EXPECT_EQ(check(false), "");
}

// Scopes added for one name -> the list record first, then the chain in order (by add index).
TEST_F(DebugDatabaseTest, SameNameChainsAscendByScopeSize) {
    // chain lists the add index of each record, from the list record down the same-name chain.
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> scopes;
        std::vector<std::size_t> chain;
    };
    // Equal sizes keep the order they were added in (first case: 1, 0, 2). In the second case,
    // 0xFFFFFFFF − 0 is −1 as int32, so that scope ranks below 0x10. The fourth case, added
    // largest first, comes out reversed.
    const Case cases[] = {
        {{{0, 0x100}, {0, 0x10}, {0, 0x100}}, {1, 0, 2}},
        {{{0, 0x10}, {0, 0xFFFFFFFF}}, {1, 0}},
        {{{0x100, 0x200}, {0x100, 0x200}, {0x100, 0x200}}, {0, 1, 2}},
        {{{0, 0x30}, {0, 0x20}, {0, 0x10}}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        dispose_debug_records();
        // "m" and "z" bracket "x", so the head of x's chain is the list's second record.
        add_symbol("m", 0, 0);
        std::vector<const DebugSymbol*> added;
        for (auto [start, end] : c.scopes) {
            ASSERT_TRUE(add_symbol("x", start, end));
            added.push_back(get_last_debug_symbol());
        }
        add_symbol("z", 0, 0);
        std::vector<std::size_t> chain;
        const DebugSymbol* head = get_symbol_list_head()->next;
        for (const DebugSymbol* s = head; s; s = s->same_name_next)
            chain.push_back(std::find(added.begin(), added.end(), s) - added.begin());
        EXPECT_EQ(chain, c.chain);
        EXPECT_EQ(symbol_names(), (std::vector<std::string>{"m", "x", "z"}));
        EXPECT_EQ(check(false), "");
    }
}

// The cursor walk as the list rules give it, record by record: the reference for the stores, which find
// the same places through their indexes.
template <class Key> struct WalkedList {
    // Kept sorted by key. cursor is the index of the last record inserted.
    std::vector<std::pair<Key, int>> items; // key, record id
    std::size_t cursor = 0;
    void insert(Key k, int id) {
        if (items.empty()) {
            items.emplace_back(k, id);
            cursor = 0;
            return;
        }
        std::ptrdiff_t c = static_cast<std::ptrdiff_t>(cursor);
        // Going back, the walk passes every larger key and stops at the first key not above k. The
        // new record goes after it, so it follows any equal keys.
        if (k < items[c].first) {
            while (c >= 0 && k < items[c].first)
                --c;
            cursor = static_cast<std::size_t>(c + 1);
        } else {
            // Going forward, the walk passes every smaller key. The new record goes before the
            // first key not below k, so it precedes any equal keys.
            while (c < static_cast<std::ptrdiff_t>(items.size()) && items[c].first < k)
                ++c;
            cursor = static_cast<std::size_t>(c);
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(cursor), {k, id});
    }
    // A list made from a tree has its cursor on the root, record 2^m (m = floor(log2 n), from 1).
    void round_trip() {
        // The largest power of two not above n, as a 0-based index. For example, n=7 gives root 4
        // and cursor 3, n=8 gives cursor 7, and n=1 gives cursor 0.
        std::size_t root = 1;
        while (root * 2 <= items.size())
            root *= 2;
        cursor = root - 1;
    }
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const auto& [k, id] : items)
            out.push_back(id);
        return out;
    }
};

// Names in byte order, each with its chain walked by scope size (the sizes as they are now).
struct WalkedSymbols {
    std::map<std::string, std::vector<int>> chains;
    // The size of each id, updated when a scope is rewritten. Chains already built are not
    // re-sorted; only later insertions compare against the new sizes.
    std::map<int, std::int32_t> sizes;
    void insert(const std::string& name, int id, std::int32_t size) {
        sizes[id] = size;
        std::vector<int>& chain = chains[name];
        auto at = chain.begin();
        // <= passes equal sizes, so a new record goes after records with the same size.
        while (at != chain.end() && sizes[*at] <= size)
            ++at;
        chain.insert(at, id);
    }
};

// Random loads with many equal addresses, repeated names, scopes written after storing (as the
// IEEE-695 reader does at a block end) and stores turned into trees and back: the lists are the ones
// the cursor walk makes.
TEST_F(DebugDatabaseTest, IndexedStoresGiveTheWalkedLists) {
    // A fixed seed makes every run of the test the same.
    std::mt19937 random(29);
    WalkedList<std::uint32_t> lines;
    WalkedList<std::int32_t> addresses;
    WalkedSymbols symbols;
    // Each address record points at targets[step], so subtracting targets.data() from the pointer
    // gives back the step.
    std::vector<DebugSymbol> targets(4000); // address records point at these, one per record
    std::vector<DebugSymbol*> stored;       // symbol id -> record
    const char* common[] = {"i", "n", "acc", "a", "b", "s"};
    // There are three kinds of address: any 32-bit value, eight values from 0x80000000 (negative
    // as int32), and forty values from 0x4000. The two narrow ranges give many equal addresses.
    const auto random_address = [&]() -> std::uint32_t {
        switch (random() % 4) {
        case 0:
            return static_cast<std::uint32_t>(random());
        case 1:
            return static_cast<std::uint32_t>(0x80000000u + random() % 8);
        default:
            return static_cast<std::uint32_t>(0x4000u + random() % 40);
        }
    };
    for (int step = 0; step < 4000; ++step) {
        switch (random() % 8) {
        case 0:
        case 1: {
            const std::uint32_t a = random_address();
            // line_number carries the step, so it serves as the record's id.
            ASSERT_TRUE(PUT_DEBUG_LINE(a, 1, static_cast<std::uint32_t>(step)));
            lines.insert(a, step);
            break;
        }
        case 2:
        case 3: {
            const std::uint32_t a = random_address();
            ASSERT_TRUE(PUT_DEBUG_ADDRESS(a, &targets[step]));
            addresses.insert(static_cast<std::int32_t>(a), step);
            break;
        }
        case 4:
        case 5:
        case 6: {
            const std::string name =
                random() % 3 ? common[random() % 6] : "f" + std::to_string(random() % 500);
            const std::uint32_t start = 0x4000 + random() % 4;
            // One scope in ten ends at 0xFFFFFFFF, which gives a negative int32 size.
            const std::uint32_t end = random() % 10 ? start + random() % 6 : 0xFFFFFFFF;
            // The address field holds the symbol id. It is read back when scopes are rewritten and
            // when the chains are collected.
            ASSERT_TRUE(add_symbol(name, start, end, static_cast<std::uint32_t>(stored.size())));
            symbols.insert(name, static_cast<int>(stored.size()), static_cast<std::int32_t>(end - start));
            stored.push_back(get_last_debug_symbol());
            break;
        }
        default:
            // This branch runs for one step in eight. Half of those rewrite a stored scope.
            // Otherwise, one time in eight, every store goes to a tree and back.
            if (!stored.empty() && random() % 2) {
                DebugSymbol* s = stored[random() % stored.size()];
                const std::uint32_t end = s->scope_start + random() % 6;
                // Rewriting a scope after storing can leave a chain out of size order. That is why
                // the final check turns off the scope rule.
                set_debug_symbol_scope(s, s->scope_start, end);
                symbols.sizes[static_cast<int>(s->address)] = static_cast<std::int32_t>(end - s->scope_start);
            } else if (random() % 8 == 0) {
                line_list_to_tree();
                symbol_list_to_tree();
                address_list_to_tree();
                line_tree_to_list();
                symbol_tree_to_list();
                address_tree_to_list();
                // After the round trip the model cursors move to the root index, as the stores'
                // cursors do.
                lines.round_trip();
                addresses.round_trip();
            }
            break;
        }
    }
    std::vector<int> line_ids, address_ids;
    for (const DebugLine* l = get_line_list_head(); l; l = l->next)
        line_ids.push_back(static_cast<int>(l->line_number));
    for (const DebugAddress* a = get_address_list_head(); a; a = a->next)
        address_ids.push_back(static_cast<int>(a->symbol - targets.data()));
    EXPECT_EQ(line_ids, lines.ids());
    EXPECT_EQ(address_ids, addresses.ids());
    std::map<std::string, std::vector<int>> chains;
    for (const DebugSymbol* h = get_symbol_list_head(); h; h = h->next)
        for (const DebugSymbol* t = h; t; t = t->same_name_next)
            chains[h->name].push_back(static_cast<int>(t->address));
    EXPECT_EQ(chains, symbols.chains);
    // The list holds one record for each distinct name.
    EXPECT_EQ(symbol_names().size(), symbols.chains.size());
    EXPECT_EQ(debugcheck::check_database(current_debug_database(), false, false), "");
}

// Tree shapes: the root is record 2^m, its left subtree perfect.
TEST_F(DebugDatabaseTest, TreeShapesForOneSevenAndEightRecords) {
    struct Case {
        std::uint32_t count, root, left, right;
    };
    // With 7 records the root is 4, with 2 and 6 below it. With 8 the root is 8, with the perfect
    // 1..7 subtree on the left and nothing on the right. With 3 the root is 2, with 1 and 3 below
    // it. A missing child reads as 0.
    const Case cases[] = {{1, 1, 0, 0}, {7, 4, 2, 6}, {8, 8, 4, 0}, {2, 2, 1, 0}, {3, 2, 1, 3}};
    for (const Case& c : cases) {
        dispose_debug_records();
        for (std::uint32_t i = 1; i <= c.count; ++i)
            PUT_DEBUG_LINE(i, 1, i);
        line_list_to_tree();
        const DebugLine* root = get_line_tree_root();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->address, c.root) << c.count;
        EXPECT_EQ(root->prev ? root->prev->address : 0, c.left) << c.count;
        EXPECT_EQ(root->next ? root->next->address : 0, c.right) << c.count;
        // After conversion the list head is empty, so a store is a list or a tree, never both.
        EXPECT_EQ(get_line_list_head(), nullptr);
        EXPECT_EQ(debugcheck::check_tree(current_debug_database().lines, debugcheck::line_before, c.count),
                  "");
    }
}

TEST_F(DebugDatabaseTest, RoundTripTreeToListAndDisposeTwice) {
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t a = random();
        PUT_DEBUG_LINE(a, 1, i);
        // Drawing names from 300 over 1000 steps repeats names, so chains form.
        add_symbol("s" + std::to_string(random() % 300), random() % 16, 0x100 + random() % 16, a);
        PUT_DEBUG_ADDRESS(a, get_last_debug_symbol());
    }
    ASSERT_EQ(check(false), "");
    // These snapshots must come back unchanged after the round trip through trees.
    const auto lines = line_addresses();
    const auto names = symbol_names();
    const auto addresses = address_addresses();
    line_list_to_tree();
    symbol_list_to_tree();
    address_list_to_tree();
    EXPECT_EQ(check(true), "");
    line_tree_to_list();
    symbol_tree_to_list();
    address_tree_to_list();
    EXPECT_EQ(check(false), "");
    EXPECT_EQ(line_addresses(), lines);
    EXPECT_EQ(symbol_names(), names);
    EXPECT_EQ(address_addresses(), addresses);
    // The dispatcher's free: trees back to lists, then everything freed; a second free finds nothing.
    line_list_to_tree();
    free_debug_records();
    EXPECT_EQ(get_line_list_head(), nullptr);
    EXPECT_EQ(get_line_tree_root(), nullptr);
    EXPECT_EQ(get_symbol_list_head(), nullptr);
    EXPECT_EQ(get_last_debug_symbol(), nullptr);
    EXPECT_TRUE(current_debug_database().symbols.records.empty());
    // A second free on an empty database has nothing to do and leaves the file table at zero.
    free_debug_records();
    EXPECT_EQ(get_debug_file_count(), 0u);
    // Empty stores convert to nothing either way.
    line_list_to_tree();
    line_tree_to_list();
    EXPECT_EQ(get_line_tree_root(), nullptr);
    EXPECT_EQ(get_line_list_head(), nullptr);
    // The database can be used again after it has been freed.
    EXPECT_TRUE(PUT_DEBUG_LINE(1, 1, 1));
    EXPECT_EQ(check(false), "");
}

TEST_F(DebugDatabaseTest, TypeBuildersKeepTheirOwnCopies) {
    std::vector<std::uint32_t> lengths{3, 4};
    std::vector<bool> flags{false, false};
    std::vector<std::string> names{"", ""};
    const std::uint8_t raw[] = {0xAA, 0xBB};
    // The three vectors are cleared right after the call, yet the record still holds their
    // contents. This shows the type keeps its own copies.
    ASSERT_TRUE(PUT_DEBUG_TYPE("arr", 1001, DEBUG_TYPE_ARRAY, 2, raw, 77, {1}, names, 5, 2, 9, lengths, flags,
                               66, {{1}}));
    lengths.clear();
    flags.clear();
    names.clear();
    const DebugType* t = get_type_list_head();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->more->member_types, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(t->more->dimension_flags.size(), 2u);
    ASSERT_TRUE(t->more->names.has_value());
    EXPECT_EQ(t->more->names->size(), 2u);
    EXPECT_EQ(t->more->element_type, 5u);
    EXPECT_EQ(t->more->array_word, 9u);
    // For the array code, the referenced type, result type and enumeration values stay empty.
    EXPECT_EQ(t->more->referenced_type, 0u); // not used by code 90
    EXPECT_EQ(t->more->result_type, 0u);
    EXPECT_TRUE(t->more->enumeration_values.empty());
    EXPECT_EQ(t->more->raw, (std::vector<std::uint8_t>{0xAA, 0xBB}));

    // Per code: which arguments it keeps.
    ASSERT_TRUE(PUT_DEBUG_TYPE("q", 2, DEBUG_TYPE_QUALIFIER, 0, nullptr, 5, {}, {}, 0, 4, 0, {}, {}, 0, {}));
    ASSERT_TRUE(
        PUT_DEBUG_TYPE("f", 3, DEBUG_TYPE_PROCEDURE, 0, nullptr, 5, {}, {"n"}, 0, 4, 0, {}, {}, 8, {}));
    // A short call with code 83 and no payload sets no names.
    ASSERT_TRUE(PUT_DEBUG_TYPE("five", 4, 83, 0, nullptr));
    const DebugType* q = t->next;
    EXPECT_EQ(q->more->referenced_type, 5u);
    EXPECT_EQ(q->more->size, 0u);
    const DebugType* f = q->next;
    EXPECT_EQ(f->more->result_type, 8u);
    EXPECT_EQ(f->more->referenced_type, 0u);
    EXPECT_FALSE(f->more->names.has_value());
    EXPECT_FALSE(f->next->more->names.has_value());
    // type_last tracks the newest type record.
    EXPECT_EQ(current_debug_database().type_last, f->next);
}

// The raw area holds 4096 bytes: a longer payload is refused, never written past.
TEST_F(DebugDatabaseTest, RawMoreAreaIsBounded) {
    std::vector<std::uint8_t> big(DEBUG_MORE_RAW_SIZE + 1, 0x5A);
    // A payload of exactly the limit is accepted. One byte more is refused, and so is a nonzero
    // length with no data. Only the first type is stored.
    EXPECT_TRUE(PUT_DEBUG_TYPE("full", 1, 83, DEBUG_MORE_RAW_SIZE, big.data()));
    EXPECT_FALSE(PUT_DEBUG_TYPE("over", 2, 83, DEBUG_MORE_RAW_SIZE + 1, big.data()));
    EXPECT_FALSE(PUT_DEBUG_TYPE("none", 3, 83, 4, nullptr));
    ASSERT_NE(get_type_list_head(), nullptr);
    EXPECT_EQ(get_type_list_head()->more->raw.size(), DEBUG_MORE_RAW_SIZE);
    EXPECT_EQ(get_type_list_head()->next, nullptr);
}

TEST_F(DebugDatabaseTest, SymbolOwnsItsBlocksAndCopiesLocations) {
    // The location list and the two-block extra chain are handed to the symbol. The caller's list
    // is then cleared, and the stored copy keeps its expression bytes.
    LocationList locations(1);
    locations[0].expression = {1, 2, 3};
    auto extra = make_extra_info(1, {0x10, 0x00});
    extra->next = make_extra_info(2, {7});
    ASSERT_TRUE(PUT_DEBUG_SYMBOL(1, 1, 4, make_symbol_more_block(4, {0}), 0, 0x10, 4, locations, "v",
                                 std::move(extra)));
    locations[0].expression.clear();
    const DebugSymbol* s = get_last_debug_symbol();
    EXPECT_EQ(s->locations.at(0).expression, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(s->more->spare, 4);
    EXPECT_EQ(s->more->more_length, 1);
    EXPECT_EQ(s->extra_info->next->kind, 2);
    // Disposing twice in a row must neither double-free nor leak.
    dispose_debug_records(); // ASan: nothing leaks, nothing is freed twice
    dispose_debug_records();
}

TEST_F(DebugDatabaseTest, ContextsHaveTheirOwnDatabase) {
    // With two contexts, context 2 starts with an empty file table. Switching back to 1 finds
    // one.c again.
    set_context_count(2);
    ADD_DEBUG_FILE("one.c");
    set_debug_context_number(2);
    EXPECT_EQ(get_debug_file_count(), 0u);
    ADD_DEBUG_FILE("two.c");
    set_debug_context_number(1);
    EXPECT_EQ(*get_debug_file_name(1), "one.c");
}
