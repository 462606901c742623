/*
 * Keeps each debug context's object records (address, length and bytes in one allocation) and
 * hands them back in address order. Records that arrive in order are linked at the head or tail;
 * the first one that falls between them moves every record into a vector. From then on the vector
 * owns them all, and it is sorted stably and relinked when first_object_record is called. The
 * dispatcher puts records during a load, sorts them and checks overlaps; callers then rewind and
 * step through them with next_object_record.
 */
#include "objfiles/object_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_state.h"
#include "objfiles/load_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace objfiles {

namespace {

// Per-context store: head and tail form a singly linked list that is in address order only while
// unsorted is false; cursor is the iteration position.
struct Store {
    object_record* head = nullptr;
    object_record* tail = nullptr;
    bool unsorted = false;
    // Created when the store first turns unsorted; then it holds every record until the free.
    std::vector<object_record*>* sorting_list = nullptr;
    object_record* cursor = nullptr;
    // Sum of the lengths put since the last free; it is 64 bits wide so it cannot wrap, and it is
    // clamped when read.
    std::uint64_t byte_total = 0;
};

struct StoreModule {
    Store stores[DEBUG_CONTEXT_COUNT_MAX];
    // Optional allocation hook; null means nothrow operator new, and a null result fails the put.
    RecordAllocator allocator = nullptr;
    std::uint64_t overlap_check_bytes = 0; // of the last overlap check
};
StoreModule module;

Store& current_store() {
    return module.stores[detail::routed_context_index()];
}

void* default_allocate(std::size_t bytes) {
    return ::operator new(bytes, std::nothrow);
}

void release(object_record* r) {
    ::operator delete(static_cast<void*>(r));
}

// Signed comparison: a record at 0x80000000 or above sorts before one below it.
bool address_less(const object_record* a, const object_record* b) {
    // Example: 0x80000000 compares as -2147483648, so it sorts before 0x00001000.
    return static_cast<std::int32_t>(a->address) < static_cast<std::int32_t>(b->address);
}
bool address_less_equal(const object_record* a, const object_record* b) {
    return static_cast<std::int32_t>(a->address) <= static_cast<std::int32_t>(b->address);
}

void free_store(Store& s) {
    s.byte_total = 0;
    // While a vector exists, the next links can miss records put since the last sort, so the
    // vector is what gets freed; otherwise the links reach every record.
    if (s.sorting_list) {
        for (object_record* r : *s.sorting_list)
            release(r);
        delete s.sorting_list;
        s.sorting_list = nullptr;
    } else {
        for (object_record* r = s.head; r;) {
            object_record* next = r->next;
            release(r);
            r = next;
        }
    }
    s.head = s.tail = s.cursor = nullptr;
    s.unsorted = false;
}

// Rewrites every next link in vector order; fails on a null entry, and leaves head and tail
// untouched when the vector is empty.
bool relink(Store& s) {
    if (!s.sorting_list) return false;
    std::vector<object_record*>& list = *s.sorting_list;
    if (list.empty()) return true;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) return false;
        list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    }
    s.head = list.front();
    s.tail = list.back();
    return true;
}

bool order_store(Store& s) {
    // The sort is stable, so records at the same address keep their put order.
    if (s.sorting_list) std::stable_sort(s.sorting_list->begin(), s.sorting_list->end(), address_less);
    s.unsorted = false;
    return relink(s);
}

std::string hex8(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

void trace_record(const object_record& r) {
    textout_writeln("Object Record: Address = $" + hex8(r.address));
    textout_writeln("Object Record: Length = $" + hex8(r.length));
    textout_writeln("Object Record: Data Bytes = $");
    for (std::uint16_t i = 0; i < r.length; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", r.data()[i]);
        textout_writeln(buf);
    }
    textout_writeln(".");
}

} // namespace

void init_object_records() {
    for (Store& s : module.stores)
        free_store(s);
    module.allocator = nullptr;
    module.overlap_check_bytes = 0;
}

void shutdown_object_records() {
    for (Store& s : module.stores)
        free_store(s);
}

bool PUT_OBJECT_RECORD(std::uint32_t address, std::uint16_t length, const std::uint8_t* data) {
    Store& s = current_store();
    const bool tracing = load_trace_enabled();
    if (tracing) textout_enter("PUT_OBJECT_RECORD: Loading binary records into PC memory...");
    RecordAllocator allocate = module.allocator ? module.allocator : default_allocate;
    // Room for length data bytes is requested past the header.
    auto* r = static_cast<object_record*>(allocate(sizeof(object_record) + length));
    if (!r) {
        if (tracing) {
            textout_writeln("Error - During Memory Allocation of object_record_new.");
            textout_leave();
        }
        return false;
    }
    r->address = address;
    r->length = length;
    r->next = nullptr;
    // A null data pointer with a non-zero length stores zero bytes.
    if (length > 0 && data)
        std::memcpy(r->data(), data, length);
    else if (length > 0)
        std::memset(r->data(), 0, length);
    if (tracing) trace_record(*r);

    bool to_list = false;
    if (!s.head) {
        s.head = s.tail = r;
        s.unsorted = false;
    } else if (!s.unsorted && !s.sorting_list) {
        // Fast path: a record at or below the head is prepended, and one at or above the tail is
        // appended. Example: 0x100 and then 0x200 link in order, but a following 0x150 falls
        // between them and goes to the vector.
        if (address_less_equal(r, s.head)) {
            r->next = s.head;
            s.head = r;
        } else if (!address_less(r, s.tail)) {
            s.tail->next = r;
            s.tail = r;
        } else {
            to_list = true;
        }
    } else {
        // Once the list exists it must own every record, or the free would miss this one.
        to_list = true;
    }

    if (to_list) {
        try {
            if (!s.sorting_list) s.sorting_list = new std::vector<object_record*>;
            // An empty vector is first filled from the linked records, so it owns every record
            // before the new one is added.
            if (s.sorting_list->empty()) {
                for (object_record* p = s.head; p; p = p->next)
                    s.sorting_list->push_back(p);
            }
            s.sorting_list->push_back(r);
        } catch (const std::bad_alloc&) {
            // Keep the store whole: the records gathered so far stay listed, the new one is dropped.
            release(r);
            if (tracing) {
                textout_writeln("Error - During Memory Allocation of object_record_new.");
                textout_leave();
            }
            return false;
        }
        // head and tail now only mark the ends of the vector; the links are valid again only after
        // the next sort.
        s.unsorted = true;
        s.head = s.sorting_list->front();
        s.tail = s.sorting_list->back();
    }
    s.byte_total += length;
    if (tracing) {
        textout_writeln("Success.");
        textout_leave();
    }
    return true;
}

object_record* first_object_record() {
    Store& s = current_store();
    // Sorts first when a put left the store unsorted; a null result means an empty store or a
    // failed relink.
    if (s.unsorted && !order_store(s)) return nullptr;
    return s.head;
}

object_record* rewind_object_records() {
    Store& s = current_store();
    s.cursor = first_object_record();
    return s.cursor;
}

bool next_object_record(std::uint32_t& address, std::uint16_t& length, std::uint8_t* data,
                        std::size_t capacity) {
    Store& s = current_store();
    object_record* r = s.cursor;
    if (!r) return false;
    // A record too long for the caller's buffer, or a null buffer for a non-empty record, fails
    // without moving the cursor, so the same record is offered again.
    if (r->length > capacity || (r->length > 0 && !data)) return false;
    address = r->address;
    length = r->length;
    if (r->length > 0) std::memcpy(data, r->data(), r->length);
    s.cursor = r->next;
    return true;
}

bool next_object_record(std::uint32_t& address, std::uint16_t& length, std::uint8_t (&data)[256]) {
    return next_object_record(address, length, data, sizeof data);
}

void free_current_object_records() {
    free_store(current_store());
}

// Clamped to INT32_MAX: a total of 3 GiB reads as 2147483647.
std::int32_t get_object_byte_total() {
    const std::uint64_t t = current_store().byte_total;
    return t > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(t);
}

bool sort_object_records_if_unsorted() {
    Store& s = current_store();
    if (!s.unsorted) return true;
    return order_store(s);
}

// Returns false, leaving address untouched, when no two records disagree.
bool find_conflicting_overlap(std::uint32_t& address) {
    // One pass over the records in address order. The bytes of the covered stretch [start of the
    // current record, end of the furthest record so far) are those of the first record that covered
    // them; each record is compared with them only. Two records that differ at an address mean that
    // one of them differs from those bytes there, so the lowest difference is found, in time linear in
    // the bytes. The stretch is shorter than a record can be long: a ring of 64 KiB holds it.
    constexpr std::size_t kRing = std::size_t{1} << 16;
    std::vector<std::uint8_t> ring(kRing);
    auto at = [&ring](std::int64_t a) -> std::uint8_t& {
        // Masking the two's-complement value keeps negative (signed) addresses inside the ring.
        return ring[static_cast<std::uint64_t>(a) & (kRing - 1)];
    };
    bool found = false;
    std::int64_t lowest = 0;
    std::int64_t covered_end = std::numeric_limits<std::int64_t>::min(); // nothing covered yet
    std::uint64_t& looked_at = module.overlap_check_bytes;
    looked_at = 0;
    for (const object_record* r = first_object_record(); r; r = r->next) {
        if (r->length == 0) continue;
        // Example: A at 0x100 holds 01 02 03 04, then B at 0x102 holds 03 09 05 06. A writes
        // 0x100..0x103 and covered_end becomes 0x104. B compares 0x102 (03 = 03) and 0x103 (09
        // against 04), records 0x103 and writes 0x104..0x105.
        const std::int64_t start = static_cast<std::int32_t>(r->address);
        const std::int64_t end = start + r->length;
        // Records come in start order, so once a conflict is known, no record starting at or above
        // it can give a lower one.
        if (found && start >= lowest) break; // every later conflict lies higher
        const std::uint8_t* data = r->data();
        const std::int64_t shared_end = std::min(end, covered_end);
        for (std::int64_t a = start; a < shared_end; ++a) {
            ++looked_at;
            if (at(a) != data[a - start]) {
                if (!found || a < lowest) lowest = a;
                found = true;
                // Only a record's first difference matters, since its later bytes lie higher.
                break;
            }
        }
        // Bytes beyond the covered stretch come from this record, the first one to cover them.
        for (std::int64_t a = std::max(start, shared_end); a < end; ++a) {
            ++looked_at;
            at(a) = data[a - start];
        }
        covered_end = std::max(covered_end, end);
    }
    // Casting back gives the original unsigned address from its signed form.
    if (found) address = static_cast<std::uint32_t>(lowest);
    return found;
}

bool object_records_unsorted() {
    return current_store().unsorted;
}
bool object_records_sorting_list_exists() {
    return current_store().sorting_list != nullptr;
}
// The number of bytes the last check compared plus the bytes it wrote, a measure of its cost.
std::uint64_t last_overlap_check_bytes() {
    return module.overlap_check_bytes;
}
void set_object_record_allocator(RecordAllocator allocator) {
    module.allocator = allocator;
}

} // namespace objfiles
