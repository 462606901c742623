// Debug record database: source-file table, type list, and the line, symbol and address stores of
// one debug context. During a load the three stores are doubly linked lists kept in order by a
// cursor insertion; after the load the dispatcher turns them into balanced search trees whose left
// and right children are the same two links. The database owns every record and everything a
// record points to; records live in containers of the database, so disposing is clearing them.
//
// Beside each list an index (by address, by name and by scope size within a name) tells an insertion
// where the cursor walk would end, so that a load of many records takes n log n steps instead of a
// walk per record; the lists come out exactly as the walk makes them, equal keys and chains included.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace objfiles {

constexpr std::uint32_t DEBUG_FILE_TABLE_SIZE = 20000;
constexpr std::size_t DEBUG_MORE_RAW_SIZE = 4096;
constexpr std::size_t DEBUG_NAME_MAX = 255;
// Depth of the explicit stacks of the tree conversions. The trees are built balanced, so their
// height is at most floor(log2 n) + 1, below 64 for any count a 64-bit machine can hold.
constexpr std::size_t DEBUG_TREE_STACK_SIZE = 64;

// Type codes the builders look at.
enum : std::uint32_t {
    DEBUG_TYPE_ENUMERATION = 78,
    DEBUG_TYPE_SMALL_POINTER = 79,
    DEBUG_TYPE_LARGE_POINTER = 80,
    DEBUG_TYPE_STRUCTURE = 83,
    DEBUG_TYPE_NAME_DEFINITION = 84,
    DEBUG_TYPE_UNION = 85,
    DEBUG_TYPE_PROCEDURE = 88,
    DEBUG_TYPE_ARRAY = 90,
    DEBUG_TYPE_QUALIFIER = 110,
    DEBUG_TYPE_UNTYPED = 199,
};

struct LocationListEntry {
    std::uint32_t low_address = 0;
    std::uint32_t high_address = 0;
    std::uint32_t value = 0;
    std::uint32_t kind = 0;
    std::uint32_t reserved = 0;
    std::uint32_t register_number = 0;
    std::vector<std::uint8_t> expression;
    std::vector<std::uint8_t> frame_base_expression;
};
using LocationList = std::vector<LocationListEntry>;

// A type's more record, and (with its own raw bytes) a symbol's more block. more_length is always
// raw.size(); the raw bytes of a type record never exceed DEBUG_MORE_RAW_SIZE.
struct DebugMoreRecord {
    std::uint16_t more_length = 0;
    std::uint8_t spare = 0;
    std::uint32_t referenced_type = 0;
    std::vector<std::uint32_t> enumeration_values;
    std::optional<std::vector<std::string>> names;
    std::uint32_t element_type = 0;
    std::uint32_t size = 0;
    std::uint32_t array_word = 0;
    std::vector<std::uint32_t> member_types;
    std::vector<bool> dimension_flags;
    std::vector<std::vector<std::uint32_t>> member_data;
    std::uint32_t result_type = 0;
    std::vector<std::uint8_t> raw;
};

// A symbol more block: the head of a more record and its own raw bytes (made by a reader).
std::unique_ptr<DebugMoreRecord> make_symbol_more_block(std::uint8_t spare, std::vector<std::uint8_t> raw);

struct DebugExtraInfo {
    std::uint16_t kind = 0;
    std::unique_ptr<DebugExtraInfo> next;
    std::vector<std::uint8_t> data; // at most 0xFFFF bytes
    ~DebugExtraInfo();              // frees a long chain without recursion
};
std::unique_ptr<DebugExtraInfo> make_extra_info(std::uint16_t kind, std::vector<std::uint8_t> data);

struct DebugType {
    std::uint32_t number = 0;
    std::uint32_t code = 0;
    DebugType* next = nullptr;
    std::unique_ptr<DebugMoreRecord> more;
    std::string name;
};

struct DebugLine {
    std::uint32_t file_number = 0;
    std::uint32_t line_number = 0;
    DebugLine* prev = nullptr; // left child in the tree
    DebugLine* next = nullptr; // right child in the tree
    std::uint32_t address = 0;
};

struct DebugSymbol {
    std::uint8_t attribute = 0;
    std::uint8_t flag = 0;
    std::uint32_t type = 0;
    std::unique_ptr<DebugMoreRecord> more;
    std::uint32_t scope_start = 0;
    std::uint32_t scope_end = 0;
    std::uint32_t address = 0;
    std::unique_ptr<DebugExtraInfo> extra_info;
    DebugSymbol* prev = nullptr; // left child in the tree
    DebugSymbol* same_name_next = nullptr;
    DebugSymbol* next = nullptr; // right child in the tree
    LocationList locations;
    std::string name;
};

struct DebugAddress {
    std::uint32_t address = 0;
    DebugAddress* prev = nullptr; // left child in the tree
    DebugAddress* next = nullptr; // right child in the tree
    DebugSymbol* symbol = nullptr;
};

// One ordered store: a list while a load fills it, a tree afterwards (root set, first empty).
template <class Record> struct DebugStore {
    Record* first = nullptr;
    Record* last = nullptr;
    Record* cursor = nullptr;
    Record* root = nullptr;
    Record* last_added = nullptr;
    std::deque<Record> records; // owns every record of the store
};

// The runs of equal keys of a line or address list: each key of the list with its first and last
// record. Valid only while the store is a list; built again from the list when it is stale.
template <class Key, class Record> struct DebugKeyIndex {
    struct Run {
        Record* first = nullptr;
        Record* last = nullptr;
    };
    std::map<Key, Run> runs;
    bool valid = false;
};

// The names of the symbol list, each with its same-name chain: the list record and, per scope size,
// the last record of that size in the chain. `ordered` is false while the chain may not ascend by
// scope size (a scope written after the symbol was stored); such a chain is walked, as without index.
struct DebugSymbolIndex {
    struct Chain {
        DebugSymbol* head = nullptr;
        std::map<std::int32_t, DebugSymbol*> last_of_size;
        bool ordered = true;
    };
    std::map<std::string_view, Chain, std::less<>> names; // views of the list records' names
    bool valid = false;
};

struct DebugDatabase {
    std::vector<std::string> files; // entry n is files[n - 1]
    std::deque<DebugType> types;    // owns the type records, in list order
    DebugType* type_first = nullptr;
    DebugType* type_last = nullptr;
    DebugStore<DebugLine> lines;
    DebugStore<DebugSymbol> symbols;
    DebugStore<DebugAddress> addresses;
    DebugSymbol* symbol_walk = nullptr;
    DebugKeyIndex<std::uint32_t, DebugLine> line_index;      // unsigned address order
    DebugKeyIndex<std::int32_t, DebugAddress> address_index; // signed address order
    DebugSymbolIndex symbol_index;
};

// The database of the current debug context.
DebugDatabase& current_debug_database();

// Builders (routing facades: they work on the current context's database). True when stored.
bool PUT_DEBUG_TYPE(const std::string& name, std::uint32_t number, std::uint32_t code,
                    std::uint16_t more_length, const std::uint8_t* more_bytes);
bool PUT_DEBUG_TYPE(const std::string& name, std::uint32_t number, std::uint32_t code,
                    std::uint16_t more_length, const std::uint8_t* more_bytes, std::uint32_t referenced_type,
                    const std::vector<std::uint32_t>& enumeration_values,
                    const std::vector<std::string>& names, std::uint32_t element_type, std::uint32_t size,
                    std::uint32_t array_word, const std::vector<std::uint32_t>& member_types,
                    const std::vector<bool>& dimension_flags, std::uint32_t result_type,
                    const std::vector<std::vector<std::uint32_t>>& member_data);
std::uint32_t PUT_DEBUG_FILE(const std::string& name, bool deduplicate);
bool ADD_DEBUG_FILE(const std::string& name);
bool PUT_DEBUG_LINE(std::uint32_t address, std::uint32_t file_number, std::uint32_t line_number);
// The more block and the extra-info chain pass to the database (also when nothing is stored).
bool PUT_DEBUG_SYMBOL(std::uint8_t attribute, std::uint8_t flag, std::uint32_t type,
                      std::unique_ptr<DebugMoreRecord> more, std::uint32_t scope_start,
                      std::uint32_t scope_end, std::uint32_t address, const LocationList& locations,
                      const std::string& name, std::unique_ptr<DebugExtraInfo> extra_info);
bool PUT_DEBUG_ADDRESS(std::uint32_t address, DebugSymbol* symbol);
// Writes a stored symbol's scope (a reader that learns the scope's end after storing the symbol).
// Its same-name chain keeps the order it has; later symbols of that name find their place by the walk.
void set_debug_symbol_scope(DebugSymbol* symbol, std::uint32_t scope_start, std::uint32_t scope_end);

// List <-> tree conversions and disposal of the current context's database.
void line_list_to_tree();
void symbol_list_to_tree();
void address_list_to_tree();
void line_tree_to_list();
void symbol_tree_to_list();
void address_tree_to_list();
void dispose_debug_records();

// Accessors.
std::uint32_t get_debug_file_count();
const std::string* get_debug_file_name(std::uint32_t n); // null outside 1..count
DebugSymbol* get_last_debug_symbol();
DebugLine* get_line_list_head();
DebugSymbol* get_symbol_list_head();
DebugAddress* get_address_list_head();
DebugType* get_type_list_head();
DebugLine* get_line_tree_root();
DebugSymbol* get_symbol_tree_root();
DebugAddress* get_address_tree_root();
DebugSymbol* get_symbol_cursor();
void set_symbol_cursor(DebugSymbol* s);

// Installs the database's free and tree hooks in the load dispatcher; every context starts empty.
void init_debug_records();
void shutdown_debug_records();

} // namespace objfiles
