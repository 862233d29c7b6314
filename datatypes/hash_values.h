// How values behave as keys of hash! and map! tables: their hash and their
// equality. The generic table (runtime/hashtable.h) knows no value layouts;
// install() hands it these operations at start-up.
//
// Every key hashes without case (strings folded to lower case, words by their
// canonical symbol), so that a case-sensitive look-up and a case-insensitive
// one probe the same buckets; only the equality test takes the case flag.
// A string hashes by its characters from its position, one 32-bit unit each
// whatever the buffer's unit, so the same text hashes alike in every width.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::hash_values {

// Internal string type whose word 3, when not negative, limits the characters
// hashed and compared (a look-up key over part of a string).
constexpr uint32_t TYPE_STRING_PART = 56;

uint32_t hash_string(const Cell* value, bool case_sensitive);
uint32_t hash(const Cell* value, bool case_sensitive = false);
bool equal(const Cell* a, const Cell* b, bool case_sensitive);
// True for the types whose hash depends on a node address.
bool node_dependent(const Cell* value);

// map! look-up: the key cell of the entry whose key equals `key` (removed
// entries included: check the value cell after it), or nullptr; valid until
// the next allocation. *hash_out receives the key's hash. A key of narrow
// text is hashed once and compared a word at a time here, integer and
// character keys by their payload, words by symbol, any other key goes to
// hashtable::find.
Cell* find_key_in_map(uint32_t table, const Cell* key, bool case_sensitive, uint32_t* hash_out);
// An integer! key's look-up: its payload hashed, a match of the same type
// and payload (kept lean: the call of every integer key).
Cell* find_integer_in_map(uint32_t table, uint32_t value, uint32_t* hash_out);
inline Cell* find_in_map(uint32_t table, const Cell* key, bool case_sensitive, uint32_t* hash_out = nullptr) {
    if (key->type() == TYPE_INTEGER) return find_integer_in_map(table, key->w2, hash_out);
    return find_key_in_map(table, key, case_sensitive, hash_out);
}

// Gives the hash tables these operations (runs with the datatype registration).
void install();

}  // namespace kiv::hash_values
