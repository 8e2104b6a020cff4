#ifndef NN_HASH_H
#define NN_HASH_H
/* Hash table with chained buckets. Keys are copied into the table; the data
 * are borrowed and never freed by it. Allocation failures stop the process
 * with an assertion naming "lib/hash". */

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*ht_keycp)(void* key);
typedef int (*ht_keyeq)(void* a, void* b); /* 1 when equal */
typedef unsigned int (*ht_key2hash)(void* key);

struct hashtable;
typedef struct hashtable hashtable;

/* A table of `size` slots; NULL when size < 1. */
hashtable* ht_create(int size, ht_keycp cp, ht_keyeq eq, ht_key2hash hash);
hashtable* ht_create_d1(int size);  /* one double */
hashtable* ht_create_d2(int size);  /* two doubles */
hashtable* ht_create_i1(int size);  /* one int */
hashtable* ht_create_i2(int size);  /* two ints */
hashtable* ht_create_str(int size); /* NUL-terminated string */
/* Frees keys, buckets and the table, not the data. Accepts NULL. */
void ht_destroy(hashtable* table);
/* Stores data under key; returns the data it replaced, or NULL. */
void* ht_insert(hashtable* table, void* key, void* data);
/* The data under key, or NULL. */
void* ht_find(hashtable* table, void* key);
/* Removes key; returns its data, or NULL when it was absent. */
void* ht_delete(hashtable* table, void* key);
/* Calls func on every entry's data, slots in order, newest first in a slot. */
void ht_process(hashtable* table, void (*func)(void*));
int ht_getnentries(hashtable* table);
int ht_getsize(hashtable* table);
int ht_getnfilled(hashtable* table);

#ifdef __cplusplus
}
#endif

#endif
