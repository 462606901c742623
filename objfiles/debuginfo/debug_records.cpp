/*
 * Keeps one debug database per load context and fills the one picked by the routed context index
 * through the PUT_ functions. Files go to a numbered table and types to a list in the order added.
 * Lines and addresses go into doubly linked lists kept in key order by cursor insertion. Symbols
 * go into a list holding each name once in byte order; further records of a name hang off its list
 * record in a chain ordered by scope size. Map indexes turn each insertion into a lookup and are
 * dropped and rebuilt whenever they may be stale. The tree functions switch lines, symbols and
 * addresses between list form and a binary tree that reuses prev and next as left and right
 * children, and init installs hooks that run them.
 */
#include "objfiles/debuginfo/debug_records.h"

#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_state.h"
#include "shell/status.h"

#include <array>
#include <new>
#include <stdexcept>

namespace objfiles {

namespace {

// Indexed by detail::routed_context_index(). Every function here works on the database of the
// current context.
DebugDatabase databases[DEBUG_CONTEXT_COUNT_MAX];

// Longer names are truncated, not refused. Two names that differ only past DEBUG_NAME_MAX
// therefore become equal, share one file number or one symbol chain.
std::string cut_name(const std::string& s) {
    return s.size() > DEBUG_NAME_MAX ? s.substr(0, DEBUG_NAME_MAX) : s;
}

// Both linking helpers keep store.first and store.last right when the record lands at an end of
// the list.
template <class Record> void link_before(DebugStore<Record>& store, Record* r, Record* at) {
    r->next = at;
    r->prev = at->prev;
    if (at->prev)
        at->prev->next = r;
    else
        store.first = r;
    at->prev = r;
}

template <class Record> void link_after(DebugStore<Record>& store, Record* r, Record* at) {
    r->prev = at;
    r->next = at->next;
    if (at->next)
        at->next->prev = r;
    else
        store.last = r;
    at->next = r;
}

// The runs of equal keys from the list (ascending, so each new key goes at the map's end).
template <class Key, class Record, class KeyOf>
void index_runs(DebugKeyIndex<Key, Record>& index, const DebugStore<Record>& store, KeyOf key_of) {
    // The index is marked invalid while it is rebuilt. A bad_alloc part way leaves it to be
    // rebuilt again next time rather than used half-built.
    index.valid = false;
    index.runs.clear();
    for (Record* r = store.first; r; r = r->next) {
        const Key k = key_of(*r);
        // The list ascends, so a key that differs from the map's last key is new and belongs at
        // the end. The end hint makes that insertion cheap.
        if (index.runs.empty() || std::prev(index.runs.end())->first != k)
            index.runs.emplace_hint(index.runs.end(), k, typename DebugKeyIndex<Key, Record>::Run{r, r});
        else
            std::prev(index.runs.end())->second.last = r;
    }
    index.valid = true;
}

// Cursor insertion into an ordered doubly linked list (lines: unsigned address order; addresses:
// signed). Equal keys: coming from a higher cursor the record goes after its equals, otherwise just
// before the first record from the cursor on whose key is not below its own. The runs of equal keys
// give the record that the walk from the cursor would stop at. Throws (bad_alloc) before it links.
template <class Key, class Record, class KeyOf>
void insert_ordered(DebugStore<Record>& store, DebugKeyIndex<Key, Record>& index, Record* r, KeyOf key_of) {
    const Key k = key_of(*r);
    // The first record alone forms the list, its own run and the cursor.
    if (!store.first) {
        index.valid = false;
        index.runs.clear();
        index.runs.emplace(k, typename DebugKeyIndex<Key, Record>::Run{r, r});
        index.valid = true;
        store.first = store.last = store.cursor = r;
        return;
    }
    if (!index.valid) index_runs(index, store, key_of);
    auto& runs = index.runs;
    // try_emplace adds a run {r, r} only for a new key; added says which. run points at the key's
    // run either way.
    const auto [run, added] = runs.try_emplace(k, typename DebugKeyIndex<Key, Record>::Run{r, r});
    Record* c = store.cursor;
    const Key ck = key_of(*c);
    // Take keys 3, 5, 5, 9 with the cursor at 9. Inserting 5 goes after the last 5. Inserting 4, a
    // new key, goes after the last 3. Inserting 1, a new smallest key, goes before the first
    // record.
    if (k < ck) {
        // Back from the cursor to the last record whose key is not above k.
        if (run == runs.begin() && added)
            link_before(store, r, store.first);
        else
            link_after(store, r, added ? std::prev(run)->second.last : run->second.last);
    } else if (k == ck) {
        // Same key as the cursor: the record goes just before the cursor, which need not be the
        // first of its run.
        link_before(store, r, c);
    } else {
        // On from the cursor to the first record whose key is not below k.
        const auto next = added ? std::next(run) : run;
        if (next == runs.end())
            link_after(store, r, store.last);
        else
            link_before(store, r, next->second.first);
    }
    // r ends its run wherever a neighbour holds another key. This widens an existing run and
    // leaves a new run {r, r} as it is.
    if (!r->prev || key_of(*r->prev) != k) run->second.first = r;
    if (!r->next || key_of(*r->next) != k) run->second.last = r;
    store.cursor = r;
}

// Balanced tree from the list, in one pass over the next links (in-order walk gives the list back).
template <class Record> void list_to_tree(DebugStore<Record>& store) {
    if (!store.first) return;
    // S holds the roots of finished subtrees from left to right and H their heights. Slot 0 is
    // never used, so S[k - 1] exists for every k above 1.
    std::array<Record*, DEBUG_TREE_STACK_SIZE + 1> S{};
    std::array<std::uint32_t, DEBUG_TREE_STACK_SIZE + 1> H{};
    std::size_t k = 0;
    bool start_leaf = true;
    for (Record* r = store.first; r;) {
        Record* following = r->next;
        // Records alternate. A leaf is pushed, then the next record becomes the parent of the top
        // subtree, holding it as its left child (prev).
        if (start_leaf) {
            // The number of stacked subtrees is bounded; one more than DEBUG_TREE_STACK_SIZE
            // throws length_error.
            if (k == DEBUG_TREE_STACK_SIZE) throw std::length_error("debug tree stack exceeded");
            ++k;
            S[k] = r;
            r->prev = r->next = nullptr;
            H[k] = 0;
            start_leaf = false;
            // A top subtree one lower than the one beneath becomes that one's right child (next).
            // Tracing a..g: b takes a, c goes right of b, d takes b, f takes e, g goes right of f,
            // then f goes right of d, leaving d as a root three high.
            while (k > 1 && H[k] + 1 == H[k - 1]) {
                S[k - 1]->next = S[k];
                --k;
            }
        } else {
            r->prev = S[k];
            r->next = nullptr;
            S[k] = r;
            H[k] += 1;
            start_leaf = true;
        }
        r = following;
    }
    // Subtrees still stacked hang as right children of the one beneath. With five records, e ends
    // right of d.
    while (k > 1) {
        S[k - 1]->next = S[k];
        --k;
    }
    store.root = S[1];
    // A null first marks the store as a tree; last and cursor are left as they were.
    store.first = nullptr;
}

// In-order walk of the tree back into a list, with an explicit stack no deeper than the tree.
template <class Record> void tree_to_list(DebugStore<Record>& store) {
    if (!store.root) return;
    // The cursor ends at the former root, a record from the middle of the list.
    store.cursor = store.root;
    store.first = store.last = nullptr;
    std::array<Record*, DEBUG_TREE_STACK_SIZE> pending{};
    std::size_t depth = 0;
    Record* node = store.root;
    while (node || depth > 0) {
        while (node) {
            // The walk goes down the left children (prev) first. A tree deeper than the stack
            // throws length_error.
            if (depth == pending.size()) throw std::length_error("debug tree deeper than its stack");
            pending[depth++] = node;
            node = node->prev;
        }
        Record* r = pending[--depth];
        // The right child is read before r is relinked, since relinking overwrites next.
        Record* right = r->next;
        r->prev = store.last;
        r->next = nullptr;
        if (store.last)
            store.last->next = r;
        else
            store.first = r;
        store.last = r;
        node = right;
    }
    store.root = nullptr;
}

// Drops every record together with every pointer into them.
template <class Record> void clear_store(DebugStore<Record>& store) {
    store.records.clear();
    store.first = store.last = store.cursor = store.root = store.last_added = nullptr;
}

std::uint32_t line_key(const DebugLine& r) {
    return r.address;
}
// Addresses compare as signed 32-bit values, so 0x80000000 sorts before 0x10 in the address list.
// The line list compares unsigned.
std::int32_t address_key(const DebugAddress& r) {
    return static_cast<std::int32_t>(r.address);
}

// The size wraps in 32 bits: start 0x100 and end 0x180 give 128, and an end below the start gives
// a negative size.
std::int32_t scope_size(const DebugSymbol& s) {
    return static_cast<std::int32_t>(s.scope_end - s.scope_start);
}

// Walks the chain from its list record: the records' sizes, and whether they ascend.
void index_chain(DebugSymbolIndex::Chain& chain) {
    // ordered starts false, so a throw part way leaves the chain to be walked again.
    chain.ordered = false;
    chain.last_of_size.clear();
    bool ascending = true;
    for (DebugSymbol* t = chain.head; t; t = t->same_name_next) {
        const std::int32_t size = scope_size(*t);
        // A size below the largest seen so far marks the chain out of order, and chain_same_name
        // then walks it instead of using the map. Each size maps to its last record in chain
        // order.
        if (!chain.last_of_size.empty() && size < std::prev(chain.last_of_size.end())->first)
            ascending = false;
        chain.last_of_size[size] = t;
    }
    chain.ordered = ascending;
}

void index_symbols(DebugSymbolIndex& index, const DebugStore<DebugSymbol>& store) {
    index.valid = false;
    index.names.clear();
    for (DebugSymbol* h = store.first; h; h = h->next) {
        // Names arrive in byte order from the list, so each one goes at the map's end.
        auto at = index.names.emplace_hint(index.names.end(), h->name, DebugSymbolIndex::Chain{});
        at->second.head = h;
        index_chain(at->second);
    }
    index.valid = true;
}

// The new record takes the list place of t, the list record of its name.
void replace_list_record(DebugStore<DebugSymbol>& store, DebugSymbol* t, DebugSymbol* r) {
    r->prev = t->prev;
    r->next = t->next;
    if (t->prev)
        t->prev->next = r;
    else
        store.first = r;
    if (t->next)
        t->next->prev = r;
    else
        store.last = r;
    // t stays reachable only through the chain's same_name_next links.
    t->prev = t->next = nullptr;
}

// The chain ascends by scope size, the list record having the smallest; equal sizes keep the order
// added. The new record goes before the first record of a greater size. The cursor is the list record
// of the name, and becomes the new record when that takes the list place. Throws (bad_alloc) before it
// links.
void chain_same_name(DebugStore<DebugSymbol>& store, DebugSymbolIndex::Chain& chain, DebugSymbol* r) {
    const std::int32_t s = scope_size(*r);
    DebugSymbol* head = chain.head;
    if (!chain.ordered) index_chain(chain);
    DebugSymbol* before = nullptr; // the record after which r goes; none: r becomes the list record
    if (chain.ordered) {
        // After the last record of the greatest size not above s.
        const auto [slot, added] = chain.last_of_size.try_emplace(s, r);
        if (!added)
            before = slot->second;
        else if (slot != chain.last_of_size.begin())
            before = std::prev(slot)->second;
        // r is now the last record of its size, whichever branch was taken.
        slot->second = r;
    } else {
        // A chain out of order: the walk decides, and the chain stays unindexed.
        for (DebugSymbol* t = head; t && scope_size(*t) <= s; t = t->same_name_next)
            before = t;
    }
    if (before) {
        r->same_name_next = before->same_name_next;
        before->same_name_next = r;
        return;
    }
    // No record has a size not above s, so r goes first in the chain and takes the name's place in
    // the list.
    r->same_name_next = head;
    replace_list_record(store, head, r);
    store.cursor = r;
    chain.head = r;
}

// The name's place in the list is the one the cursor walk finds (each name is in the list once, in
// byte order), so the index of names gives it directly. Throws (bad_alloc) before it links.
void insert_symbol(DebugDatabase& db, DebugSymbol* r) {
    DebugStore<DebugSymbol>& store = db.symbols;
    DebugSymbolIndex& index = db.symbol_index;
    // A store that is empty, or whose index was dropped, gets its index rebuilt from the list
    // first.
    if (!store.first || !index.valid) {
        if (!store.first) store.last = store.cursor = nullptr;
        index_symbols(index, store);
    }
    // lower_bound finds the name itself or the first name above it in byte order.
    const auto at = index.names.lower_bound(std::string_view(r->name));
    if (at != index.names.end() && at->first == r->name) {
        store.cursor = at->second.head;
        chain_same_name(store, at->second, r);
        return;
    }
    // For a new name, inserting "beta" into "alpha", "gamma" finds "gamma" and links before it.
    // With no name above, it goes at the list's end.
    auto added = index.names.emplace_hint(at, r->name, DebugSymbolIndex::Chain{});
    try {
        added->second.head = r;
        added->second.last_of_size.emplace(scope_size(*r), r);
    } catch (...) {
        index.names.erase(added);
        throw;
    }
    if (!store.first)
        store.first = store.last = r;
    else if (at == index.names.end())
        link_after(store, r, store.last);
    else
        link_before(store, r, at->second.head);
    store.cursor = r;
}

bool store_type(DebugDatabase& db, const std::string& name, std::uint32_t number, std::uint32_t code,
                std::uint16_t more_length, const std::uint8_t* more_bytes,
                std::unique_ptr<DebugMoreRecord> more) {
    // The raw area holds DEBUG_MORE_RAW_SIZE bytes: a longer payload is refused, never cut silently.
    if (more_length > DEBUG_MORE_RAW_SIZE || (more_length > 0 && !more_bytes)) return false;
    // With more_length 0 and null bytes the raw area stays empty.
    more->more_length = more_length;
    more->raw.assign(more_bytes, more_bytes + more_length);
    // Types are never sorted: each is appended in the order added.
    DebugType& t = db.types.emplace_back();
    t.number = number;
    t.code = code;
    t.name = cut_name(name);
    t.more = std::move(more);
    if (db.type_last)
        db.type_last->next = &t;
    else
        db.type_first = &t;
    db.type_last = &t;
    return true;
}

void install_hooks() {
    DebugDatabaseHooks hooks;
    // The free hook turns each tree back into a list before dropping every record of the current
    // database.
    hooks.free_debug_records = [] {
        line_tree_to_list();
        symbol_tree_to_list();
        address_tree_to_list();
        dispose_debug_records();
    };
    hooks.build_debug_trees = [] {
        line_list_to_tree();
        symbol_list_to_tree();
        address_list_to_tree();
    };
    set_debug_database_hooks(hooks);
}

} // namespace

DebugExtraInfo::~DebugExtraInfo() {
    // The chain is released one node at a time. Each step detaches the rest before the current
    // node dies, so a long chain never nests destructor calls.
    std::unique_ptr<DebugExtraInfo> rest = std::move(next);
    while (rest)
        rest = std::move(rest->next);
}

std::unique_ptr<DebugMoreRecord> make_symbol_more_block(std::uint8_t spare, std::vector<std::uint8_t> raw) {
    auto m = std::make_unique<DebugMoreRecord>();
    // Capped at 0xFFFF bytes to fit the 16-bit more_length: 70000 bytes keep the first 65535.
    if (raw.size() > 0xFFFF) raw.resize(0xFFFF);
    m->spare = spare;
    m->more_length = static_cast<std::uint16_t>(raw.size());
    m->raw = std::move(raw);
    return m;
}

std::unique_ptr<DebugExtraInfo> make_extra_info(std::uint16_t kind, std::vector<std::uint8_t> data) {
    auto e = std::make_unique<DebugExtraInfo>();
    // The same 0xFFFF cap applies as for the more block.
    if (data.size() > 0xFFFF) data.resize(0xFFFF);
    e->kind = kind;
    e->data = std::move(data);
    return e;
}

DebugDatabase& current_debug_database() {
    return databases[detail::routed_context_index()];
}

bool PUT_DEBUG_TYPE(const std::string& name, std::uint32_t number, std::uint32_t code,
                    std::uint16_t more_length, const std::uint8_t* more_bytes) {
    // Stores no per-code fields. Out of memory and a refused payload both give false, with no
    // status line.
    try {
        return store_type(current_debug_database(), name, number, code, more_length, more_bytes,
                          std::make_unique<DebugMoreRecord>());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool PUT_DEBUG_TYPE(const std::string& name, std::uint32_t number, std::uint32_t code,
                    std::uint16_t more_length, const std::uint8_t* more_bytes, std::uint32_t referenced_type,
                    const std::vector<std::uint32_t>& enumeration_values,
                    const std::vector<std::string>& names, std::uint32_t element_type, std::uint32_t size,
                    std::uint32_t array_word, const std::vector<std::uint32_t>& member_types,
                    const std::vector<bool>& dimension_flags, std::uint32_t result_type,
                    const std::vector<std::vector<std::uint32_t>>& member_data) {
    std::unique_ptr<DebugMoreRecord> m;
    try {
        m = std::make_unique<DebugMoreRecord>();
        m->size = size;
        // Only the fields belonging to the code are copied; the rest keep their defaults.
        switch (code) {
        case DEBUG_TYPE_ENUMERATION:
            m->enumeration_values = enumeration_values;
            m->names = names;
            break;
        case DEBUG_TYPE_ARRAY:
            m->element_type = element_type;
            m->member_types = member_types;
            m->dimension_flags = dimension_flags;
            m->names = names;
            m->array_word = array_word;
            break;
        case DEBUG_TYPE_STRUCTURE:
            m->names = names;
            m->member_types = member_types;
            m->member_data = member_data;
            break;
        case DEBUG_TYPE_UNION:
            m->names = names;
            m->member_types = member_types;
            break;
        case DEBUG_TYPE_SMALL_POINTER:
        case DEBUG_TYPE_LARGE_POINTER:
            m->referenced_type = referenced_type;
            break;
        case DEBUG_TYPE_QUALIFIER:
        case DEBUG_TYPE_NAME_DEFINITION:
            m->referenced_type = referenced_type;
            // Qualifiers and name definitions keep no size, whatever size was passed.
            m->size = 0;
            break;
        case DEBUG_TYPE_PROCEDURE:
            m->result_type = result_type;
            break;
        default:
            break;
        }
        return store_type(current_debug_database(), name, number, code, more_length, more_bytes,
                          std::move(m));
    } catch (const std::bad_alloc&) {
        // Only out of memory is reported; a payload refused by store_type returns false silently.
        shell::writeln_status("ERROR - Out of Memory");
        return false;
    }
}

std::uint32_t PUT_DEBUG_FILE(const std::string& name, bool deduplicate) {
    DebugDatabase& db = current_debug_database();
    std::string n = cut_name(name);
    // Slashes become backslashes before comparing, so "src/main.c" and "src\main.c" get one number
    // when deduplicating.
    for (char& ch : n)
        if (ch == '/') ch = '\\';
    if (deduplicate) {
        // Returns the existing 1-based number of an equal name.
        for (std::size_t i = 0; i < db.files.size(); ++i)
            if (db.files[i] == n) return static_cast<std::uint32_t>(i + 1);
    }
    // 0 means failure, since numbers start at 1. A full table and out of memory both give it.
    if (db.files.size() >= DEBUG_FILE_TABLE_SIZE) return 0;
    try {
        db.files.push_back(std::move(n));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The new count is the new file's 1-based number.
    return static_cast<std::uint32_t>(db.files.size());
}

bool ADD_DEBUG_FILE(const std::string& name) {
    // Always adds the name, even one already in the table.
    return PUT_DEBUG_FILE(name, false) > 0;
}

bool PUT_DEBUG_LINE(std::uint32_t address, std::uint32_t file_number, std::uint32_t line_number) {
    DebugDatabase& db = current_debug_database();
    DebugStore<DebugLine>& store = db.lines;
    try {
        DebugLine& r = store.records.emplace_back();
        r.address = address;
        r.file_number = file_number;
        r.line_number = line_number;
        try {
            insert_ordered(store, db.line_index, &r, line_key);
        } catch (const std::bad_alloc&) {
            // The failed record is the last one, so pop_back drops exactly it and the store keeps
            // only linked records.
            store.records.pop_back(); // nothing is stored
            throw;
        }
        // last_added changes only when the insertion succeeded.
        store.last_added = &r;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool PUT_DEBUG_SYMBOL(std::uint8_t attribute, std::uint8_t flag, std::uint32_t type,
                      std::unique_ptr<DebugMoreRecord> more, std::uint32_t scope_start,
                      std::uint32_t scope_end, std::uint32_t address, const LocationList& locations,
                      const std::string& name, std::unique_ptr<DebugExtraInfo> extra_info) {
    DebugDatabase& db = current_debug_database();
    try {
        // more and extra_info are moved in first. On failure they are destroyed with the popped
        // record, so ownership is taken either way.
        DebugSymbol& r = db.symbols.records.emplace_back();
        r.attribute = attribute;
        r.flag = flag;
        r.type = type;
        r.more = std::move(more);
        r.scope_start = scope_start;
        r.scope_end = scope_end;
        r.address = address;
        r.extra_info = std::move(extra_info);
        try {
            r.name = cut_name(name);
            r.locations = locations;
            insert_symbol(db, &r);
        } catch (const std::bad_alloc&) {
            db.symbols.records.pop_back(); // nothing is stored
            throw;
        }
        db.symbols.last_added = &r;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool PUT_DEBUG_ADDRESS(std::uint32_t address, DebugSymbol* symbol) {
    DebugDatabase& db = current_debug_database();
    DebugStore<DebugAddress>& store = db.addresses;
    try {
        DebugAddress& r = store.records.emplace_back();
        r.address = address;
        // The symbol may be null, which the address dump allows for.
        r.symbol = symbol;
        try {
            insert_ordered(store, db.address_index, &r, address_key);
        } catch (const std::bad_alloc&) {
            store.records.pop_back(); // nothing is stored
            throw;
        }
        store.last_added = &r;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void set_debug_symbol_scope(DebugSymbol* symbol, std::uint32_t scope_start, std::uint32_t scope_end) {
    // A null symbol is ignored.
    if (!symbol) return;
    symbol->scope_start = scope_start;
    symbol->scope_end = scope_end;
    // Its chain may be out of order now: the next symbol of the name looks at the chain again.
    DebugSymbolIndex& index = current_debug_database().symbol_index;
    const auto at = index.names.find(std::string_view(symbol->name));
    if (at != index.names.end()) at->second.ordered = false;
}

// A store that becomes a tree drops its index; a record added to the list again rebuilds it.
void line_list_to_tree() {
    DebugDatabase& db = current_debug_database();
    // The index is reset before the conversion, since the tree reuses prev and next and its runs
    // would point into a list that no longer exists.
    db.line_index = {};
    list_to_tree(db.lines);
}
void symbol_list_to_tree() {
    DebugDatabase& db = current_debug_database();
    db.symbol_index = {};
    list_to_tree(db.symbols);
}
void address_list_to_tree() {
    DebugDatabase& db = current_debug_database();
    db.address_index = {};
    list_to_tree(db.addresses);
}
void line_tree_to_list() {
    tree_to_list(current_debug_database().lines);
}
void symbol_tree_to_list() {
    tree_to_list(current_debug_database().symbols);
}
void address_tree_to_list() {
    tree_to_list(current_debug_database().addresses);
}

void dispose_debug_records() {
    DebugDatabase& db = current_debug_database();
    // Clears every table, list and index of the current database. The symbol walk cursor is nulled
    // because it pointed into the cleared store.
    db.files.clear();
    db.type_first = db.type_last = nullptr;
    db.types.clear();
    db.line_index = {};
    db.symbol_index = {};
    db.address_index = {};
    clear_store(db.lines);
    db.symbol_walk = nullptr;
    clear_store(db.symbols);
    clear_store(db.addresses);
}

std::uint32_t get_debug_file_count() {
    return static_cast<std::uint32_t>(current_debug_database().files.size());
}
const std::string* get_debug_file_name(std::uint32_t n) {
    const DebugDatabase& db = current_debug_database();
    // Numbers are 1-based: 0 and any number above the count give null.
    if (n < 1 || n > db.files.size()) return nullptr;
    return &db.files[n - 1];
}
DebugSymbol* get_last_debug_symbol() {
    return current_debug_database().symbols.last_added;
}
DebugLine* get_line_list_head() {
    return current_debug_database().lines.first;
}
DebugSymbol* get_symbol_list_head() {
    return current_debug_database().symbols.first;
}
DebugAddress* get_address_list_head() {
    return current_debug_database().addresses.first;
}
DebugType* get_type_list_head() {
    return current_debug_database().type_first;
}
DebugLine* get_line_tree_root() {
    return current_debug_database().lines.root;
}
DebugSymbol* get_symbol_tree_root() {
    return current_debug_database().symbols.root;
}
DebugAddress* get_address_tree_root() {
    return current_debug_database().addresses.root;
}
DebugSymbol* get_symbol_cursor() {
    // The walk cursor is separate from the store's insertion cursor; the symbol dump moves it.
    return current_debug_database().symbol_walk;
}
void set_symbol_cursor(DebugSymbol* s) {
    current_debug_database().symbol_walk = s;
}

void init_debug_records() {
    // Resets every context's database, then installs the hooks; shutdown resets without installing
    // them.
    for (DebugDatabase& db : databases)
        db = DebugDatabase{};
    install_hooks();
}

void shutdown_debug_records() {
    for (DebugDatabase& db : databases)
        db = DebugDatabase{};
}

} // namespace objfiles
