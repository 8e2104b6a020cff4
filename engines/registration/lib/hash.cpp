// Chained hash table with copied keys and borrowed data, and its five key
// kinds.

#include "nn/hash.h"

#include "hash_keys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Allocation checks of the table, live in every build.
#define HT_REQUIRE(cond, text)                                                              \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "lib/hash: %s: Assertion `%s' failed.\n", __func__, text); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// Maps opaque keys to caller-owned pointers through an array of linked chains. Lookup, insert and
// delete hash the key to a slot, then walk that chain with the table's equality callback, so a key
// kind is just a copy, an equality and a hash function handed to ht_create. The slot count is
// fixed at creation, so chains lengthen as entries are added. The table owns the key copies and
// buckets, and insert and delete keep its counts of entries and non-empty slots in step.
struct ht_bucket {
    void* key;
    void* data;
    int id;  // insertion stamp
    ht_bucket* next;
};

}  // namespace

struct hashtable {
    int size;    // slots
    int n;       // entries
    // Advances on replacement as well as on a new entry and is not lowered by deletion, so ids can
    // have gaps.
    int naccum;  // stamp counter
    int nhash;   // non-empty slots
    ht_keycp cp;
    ht_keyeq eq;
    ht_key2hash hash;
    ht_bucket** table;
};

extern "C" {

hashtable* ht_create(int size, ht_keycp cp, ht_keyeq eq, ht_key2hash hash) {
    // At least one slot is needed because slot_of takes the hash modulo size.
    if (size < 1) return nullptr;
    hashtable* table = static_cast<hashtable*>(std::malloc(sizeof(hashtable)));
    HT_REQUIRE(table != nullptr, "table != ((void *)0)");
    // The zeroed heads read as empty chains, which the chain walks rely on.
    table->table = static_cast<ht_bucket**>(std::calloc(size_t(size), sizeof(ht_bucket*)));
    HT_REQUIRE(table->table != nullptr, "table->table != ((void *)0)");
    table->size = size;
    table->n = 0;
    table->naccum = 0;
    table->nhash = 0;
    table->cp = cp;
    table->eq = eq;
    table->hash = hash;
    return table;
}

void ht_destroy(hashtable* table) {
    if (!table) return;
    for (int i = 0; i < table->size; ++i) {
        ht_bucket* b = table->table[i];
        while (b) {
            // Read before the free, since the bucket cannot be touched afterwards.
            ht_bucket* next = b->next;
            std::free(b->key);
            std::free(b);
            b = next;
        }
    }
    std::free(table->table);
    std::free(table);
}

// Unsigned arithmetic keeps the index within 0..size-1 even for negative int keys: key -1 hashes
// to 4294967295, which with 10 slots gives slot 5.
static unsigned int slot_of(hashtable* table, void* key) {
    return table->hash(key) % static_cast<unsigned int>(table->size);
}

void* ht_insert(hashtable* table, void* key, void* data) {
    unsigned int slot = slot_of(table, key);
    for (ht_bucket* b = table->table[slot]; b; b = b->next) {
        if (table->eq(key, b->key)) {
            // An equal key keeps its bucket, chain position and stored key copy; only data and
            // stamp change, so n and nhash stay as they are.
            void* old = b->data;
            b->data = data;
            b->id = table->naccum++;
            return old;
        }
    }
    ht_bucket* bucket = static_cast<ht_bucket*>(std::malloc(sizeof(ht_bucket)));
    HT_REQUIRE(bucket != nullptr, "bucket != ((void *)0)");
    bucket->key = table->cp(key);
    bucket->data = data;
    bucket->id = table->naccum++;
    bucket->next = table->table[slot];
    // Tested before the head is overwritten; afterwards the slot would never look empty and nhash
    // would not rise.
    if (!table->table[slot]) table->nhash++;
    table->table[slot] = bucket;
    table->n++;
    return nullptr;
}

// An entry stored with null data also yields null, so that result alone does not prove the key
// absent.
void* ht_find(hashtable* table, void* key) {
    for (ht_bucket* b = table->table[slot_of(table, key)]; b; b = b->next)
        if (table->eq(key, b->key)) return b->data;
    return nullptr;
}

void* ht_delete(hashtable* table, void* key) {
    unsigned int slot = slot_of(table, key);
    // Addresses the pointer that leads to b, either the slot head or the predecessor's next, so
    // one assignment unlinks a first, middle or last bucket alike.
    ht_bucket** link = &table->table[slot];
    for (ht_bucket* b = *link; b; link = &b->next, b = b->next) {
        if (!table->eq(key, b->key)) continue;
        void* data = b->data;
        *link = b->next;
        std::free(b->key);
        std::free(b);
        table->n--;
        // The head is null here only when the removed bucket was the last in its chain.
        if (!table->table[slot]) table->nhash--;
        return data;
    }
    return nullptr;
}

// func must not delete the entry it is called for, because the loop reads b->next after the call
// returns.
void ht_process(hashtable* table, void (*func)(void*)) {
    for (int i = 0; i < table->size; ++i)
        for (ht_bucket* b = table->table[i]; b; b = b->next) func(b->data);
}

int ht_getnentries(hashtable* table) {
    return table->n;
}
int ht_getsize(hashtable* table) {
    return table->size;
}
int ht_getnfilled(hashtable* table) {
    return table->nhash;
}

}  // extern "C"

namespace {

// The copy comes from malloc because ht_delete and ht_destroy release keys with free; a caller's
// own cp has to match that.
void* copy_bytes(const void* key, size_t n) {
    void* copy = std::malloc(n);
    HT_REQUIRE(copy != nullptr, "copy != ((void *)0)");
    std::memcpy(copy, key, n);
    return copy;
}

// Reads the k-th 4-byte piece of a key; memcpy avoids the aliasing trouble of reading a double
// through an integer pointer.
uint32_t word(const void* key, int k) {
    uint32_t w;
    std::memcpy(&w, static_cast<const char*>(key) + 4 * k, 4);
    return w;
}

void* d1_cp(void* key) {
    return copy_bytes(key, sizeof(double));
}
int d1_eq(void* a, void* b) {
    return *static_cast<double*>(a) == *static_cast<double*>(b);
}
unsigned int d1_hash(void* key) {
    return word(key, 0) + word(key, 1);
}

void* d2_cp(void* key) {
    return copy_bytes(key, 2 * sizeof(double));
}
int d2_eq(void* a, void* b) {
    const double* x = static_cast<double*>(a);
    const double* y = static_cast<double*>(b);
    return x[0] == y[0] && x[1] == y[1];
}
// The unequal weights make swapping the two doubles usually change the sum; unsigned overflow
// simply wraps.
unsigned int d2_hash(void* key) {
    return word(key, 0) + word(key, 1) + 3u * word(key, 2) + 7u * word(key, 3);
}

void* i1_cp(void* key) {
    return copy_bytes(key, sizeof(int));
}
int i1_eq(void* a, void* b) {
    return *static_cast<int*>(a) == *static_cast<int*>(b);
}
unsigned int i1_hash(void* key) {
    return static_cast<unsigned int>(*static_cast<int*>(key));
}

void* i2_cp(void* key) {
    return copy_bytes(key, 2 * sizeof(int));
}
int i2_eq(void* a, void* b) {
    const int* x = static_cast<int*>(a);
    const int* y = static_cast<int*>(b);
    return x[0] == y[0] && x[1] == y[1];
}
// The second int lands in the upper half: {3, 2} gives 2 * 65536 + 3 = 131075. Large values can
// overlap, as {65536, 0} and {0, 1} both give 65536; i2_eq then tells them apart.
unsigned int i2_hash(void* key) {
    const int* k = static_cast<int*>(key);
    return (static_cast<unsigned int>(k[1]) << 16) + static_cast<unsigned int>(k[0]);
}

void* str_cp(void* key) {
    // The extra byte is the terminator, without which strcmp would run past the copy.
    return copy_bytes(key, std::strlen(static_cast<char*>(key)) + 1);
}
int str_eq(void* a, void* b) {
    return std::strcmp(static_cast<char*>(a), static_cast<char*>(b)) == 0;
}
// Mixes in a window of up to four bytes starting at each character, shifting after each. For "ab"
// the windows are 0x6261 and 0x62: h goes 0x6261, 0xC4C2, 0xC4A0, 0x18940. An empty string gives
// 0.
unsigned int str_hash(void* key) {
    const unsigned char* s = static_cast<const unsigned char*>(key);
    size_t len = std::strlen(static_cast<const char*>(key));
    unsigned int h = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned int w = 0;
        for (size_t k = 0; k < 4 && i + k < len; ++k) w |= unsigned(s[i + k]) << (8 * k);
        h ^= w;
        h <<= 1;
    }
    return h;
}

}  // namespace

namespace nnhash {

unsigned int d1(void* key) {
    return d1_hash(key);
}
unsigned int d2(void* key) {
    return d2_hash(key);
}
unsigned int i1(void* key) {
    return i1_hash(key);
}
unsigned int i2(void* key) {
    return i2_hash(key);
}
unsigned int str(void* key) {
    return str_hash(key);
}

}  // namespace nnhash

extern "C" {

hashtable* ht_create_d1(int size) {
    return ht_create(size, d1_cp, d1_eq, d1_hash);
}
hashtable* ht_create_d2(int size) {
    return ht_create(size, d2_cp, d2_eq, d2_hash);
}
hashtable* ht_create_i1(int size) {
    return ht_create(size, i1_cp, i1_eq, i1_hash);
}
hashtable* ht_create_i2(int size) {
    return ht_create(size, i2_cp, i2_eq, i2_hash);
}
hashtable* ht_create_str(int size) {
    return ht_create(size, str_cp, str_eq, str_hash);
}

}  // extern "C"
