// Object-record store: the data blocks of the loaded object file, one record per block, walked in
// ascending address order (addresses compared as signed 32-bit values). One store per debug
// context; every function here works on the current context's store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace objfiles {

// One allocation per record; the data bytes follow the header directly.
struct object_record {
    std::uint32_t address;
    std::uint16_t length;
    object_record* next;

    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

void init_object_records();     // every context's store empty (frees what it held)
void shutdown_object_records(); // frees every context's records

// Stores a copy of `length` bytes from `data` as a new record. False only when the memory for the
// record cannot be had; the store is then unchanged.
bool PUT_OBJECT_RECORD(std::uint32_t address, std::uint16_t length, const std::uint8_t* data);

// Orders the store when needed and returns its first record (null when empty or the relink failed).
object_record* first_object_record();
// Puts the walk cursor on the first record and returns it.
object_record* rewind_object_records();
// Copies the cursor's record and advances. False at the end (the outputs are then untouched) and
// when the record holds more bytes than `capacity`: it is never copied past the buffer; the
// cursor then stays on that record.
bool next_object_record(std::uint32_t& address, std::uint16_t& length, std::uint8_t* data,
                        std::size_t capacity);
// For callers with a 256-byte buffer.
bool next_object_record(std::uint32_t& address, std::uint16_t& length, std::uint8_t (&data)[256]);

// Frees every record of the current context's store (and zeroes its byte total).
void free_current_object_records();

// Sum of the lengths of every record stored since the store was last freed.
std::int32_t get_object_byte_total();

// Orders the store now when records came out of order (the dispatcher does this at the end of a
// load). False when the relink failed.
bool sort_object_records_if_unsorted();

// In an ordered store: true when records that overlap hold different bytes; `address` is then the
// lowest address whose bytes differ. Overlaps with the same bytes are no conflict.
bool find_conflicting_overlap(std::uint32_t& address);

// Tests: true while the store holds its records out of order; the allocation routine that
// PUT_OBJECT_RECORD uses (null = the default, operator new without throwing).
bool object_records_unsorted();
bool object_records_sorting_list_exists();
// Tests: the bytes the last find_conflicting_overlap compared or kept, which bounds its work.
std::uint64_t last_overlap_check_bytes();
using RecordAllocator = void* (*)(std::size_t bytes);
void set_object_record_allocator(RecordAllocator allocator);

} // namespace objfiles
