// The interpolation library's hash table, integer stack and circles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hash_keys.h"
#include "nn/nn.h"
#include "reference.hpp"

// Checks three small structures through their public calls: a hash table that chains keys sharing
// a slot, a growing integer stack and the circle through three points. The hash table tests choose
// integer keys that collide, so that counts and visiting order depend on the chaining. One test
// hands its hash values to a Python script for checking and is skipped when numpy is missing.
TEST(HashTable, InsertFindDeleteAndCounts) {
    hashtable* t = ht_create_i1(7);
    ASSERT_NE(t, nullptr);
    int a = 1, b = 2, c = 3;
    int k1 = 5, k2 = 12, k3 = 6;  // 5 and 12 share slot 5
    EXPECT_EQ(ht_insert(t, &k1, &a), nullptr);
    EXPECT_EQ(ht_insert(t, &k2, &b), nullptr);
    EXPECT_EQ(ht_getnentries(t), 2);
    // Filled counts slots and not entries: two keys in one slot give 2 entries but 1 filled slot.
    EXPECT_EQ(ht_getnfilled(t), 1);
    // Over an existing key: the old data back, no new entry.
    EXPECT_EQ(ht_insert(t, &k1, &c), &a);
    EXPECT_EQ(ht_getnentries(t), 2);
    EXPECT_EQ(ht_find(t, &k1), &c);
    EXPECT_EQ(ht_find(t, &k3), nullptr);
    EXPECT_EQ(ht_delete(t, &k3), nullptr);  // missing key
    // Deleting the head bucket (the newest) keeps the slot filled.
    EXPECT_EQ(ht_delete(t, &k2), &b);
    EXPECT_EQ(ht_getnfilled(t), 1);
    EXPECT_EQ(ht_getnentries(t), 1);
    // Removing the last key of the slot is what lowers the filled count to 0.
    EXPECT_EQ(ht_delete(t, &k1), &c);
    EXPECT_EQ(ht_getnfilled(t), 0);
    EXPECT_EQ(ht_getnentries(t), 0);
    EXPECT_EQ(ht_getsize(t), 7);
    ht_destroy(t);
    ht_destroy(nullptr);
    EXPECT_EQ(ht_create_d2(0), nullptr);
}

TEST(HashTable, KeysAreCopiedAndProcessVisitsSlotsNewestFirst) {
    hashtable* t = ht_create_str(3);
    char key[8] = "alpha";
    std::vector<std::string> data = {"a", "b", "c", "d"};
    ht_insert(t, key, &data[0]);
    std::strcpy(key, "beta");
    ht_insert(t, key, &data[1]);
    std::strcpy(key, "alpha");
    // The buffer held "beta" in between, so finding "alpha" again shows that the table compares
    // against its own copy of the key and not the caller's buffer.
    EXPECT_EQ(ht_find(t, key), &data[0]);
    // ht_process takes a plain function, so its lambda cannot capture; it reaches this vector
    // because the vector is static. Being static it also outlives the test body, hence the clear
    // before each use.
    static std::vector<std::string> visited;
    visited.clear();
    ht_process(t, [](void* d) { visited.push_back(*static_cast<std::string*>(d)); });
    EXPECT_EQ(visited.size(), 2u);
    ht_destroy(t);

    // Two keys in one slot: the newer is visited first.
    hashtable* ints = ht_create_i1(4);
    int k[3] = {1, 5, 2};
    for (int i = 0; i < 3; ++i) ht_insert(ints, &k[i], &data[i]);
    visited.clear();
    ht_process(ints, [](void* d) { visited.push_back(*static_cast<std::string*>(d)); });
    // In 4 slots the keys 1 and 5 share slot 1 and 2 lies in slot 2, so 5 ("b") comes before 1
    // ("a"), then 2 ("c").
    EXPECT_EQ(visited, (std::vector<std::string>{"b", "a", "c"}));
    ht_destroy(ints);
}

// 0.0 and -0.0 compare equal but differ in their sign bit, and the hash works on the bits. A
// lookup therefore succeeds only if both hashes happen to fall in the same slot, and the test
// computes the slots to know which result to expect.
TEST(HashTable, SignedZeroKeysAreEqualButMayLandApart) {
    hashtable* t = ht_create_d2(101);
    double plus[2] = {0.0, 0.0}, minus[2] = {0.0, -0.0};
    int data = 1;
    ht_insert(t, plus, &data);
    EXPECT_NE(nnhash::d2(plus), nnhash::d2(minus));
    unsigned slotPlus = nnhash::d2(plus) % 101u, slotMinus = nnhash::d2(minus) % 101u;
    if (slotPlus != slotMinus) {
        EXPECT_EQ(ht_find(t, minus), nullptr);
    } else {
        EXPECT_EQ(ht_find(t, minus), &data);
    }
    EXPECT_EQ(ht_find(t, plus), &data);
    ht_destroy(t);
    double nan[1] = {NAN};
    hashtable* d1 = ht_create_d1(5);
    ht_insert(d1, nan, &data);
    EXPECT_EQ(ht_find(d1, nan), nullptr);  // NaN never equals itself
    EXPECT_EQ(ht_getnentries(d1), 1);
    ht_destroy(d1);
}

// Writes each hash beside its key's bytes in hex, one per line, and expects the script to accept
// them all with exit status 0.
TEST(HashTable, HashFunctionsMatchTheirFormulas) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy is not installed";
    ct_test::WorkDir dir("thash", false, false);
    std::string text;
    const double doubles[][2] = {{0.0, -0.0}, {1.5, -2.25}, {1e300, 3.14159}, {-7.0, 1e-300}};
    for (const auto& d : doubles) {
        double one = d[0];
        double two[2] = {d[0], d[1]};
        text += "d1 " + std::to_string(nnhash::d1(&one)) + " " + regtest::hexOf(&one, 8) + "\n";
        text += "d2 " + std::to_string(nnhash::d2(two)) + " " + regtest::hexOf(two, 16) + "\n";
    }
    const int ints[][2] = {{0, 0}, {1, 2}, {-1, 7}, {65535, -65536}, {2147483647, 3}};
    for (const auto& i : ints) {
        int one = i[0];
        int two[2] = {i[0], i[1]};
        text += "i1 " + std::to_string(nnhash::i1(&one)) + " " + regtest::hexOf(&one, 4) + "\n";
        text += "i2 " + std::to_string(nnhash::i2(two)) + " " + regtest::hexOf(two, 8) + "\n";
    }
    // The last string has bytes above 127, where a signed and an unsigned char would give
    // different values.
    for (const char* s : {"", "a", "abcd", "abcde", "natural neighbours", "\xff\x80z"}) {
        text += "str " + std::to_string(nnhash::str(const_cast<char*>(s))) + " " +
                regtest::hexOf(s, std::strlen(s)) + "\n";
    }
    ct_test::write_file(dir.file("hashes.txt"), text);
    std::string output;
    EXPECT_EQ(regtest::runReference("check_hashes.py", {dir.file("hashes.txt")}, dir, output), 0)
        << output;
}

TEST(IntegerStack, GrowsAndPopsInOrder) {
    istack* s = istack_create();
    EXPECT_EQ(s->nallocated, 50);
    for (int i = 0; i < 120; ++i) istack_push(s, i * 3);
    EXPECT_EQ(istack_getnentries(s), 120);
    // 120 pushes take the capacity from 50 through 100 to 200; growing in steps of 50 would have
    // stopped at 150.
    EXPECT_EQ(s->nallocated, 200);
    // The last push is 119 * 3 = 357; 358 is not a multiple of 3, so it was never pushed.
    EXPECT_TRUE(istack_contains(s, 357));
    EXPECT_FALSE(istack_contains(s, 358));
    EXPECT_EQ(istack_getentries(s)[119], 357);
    EXPECT_EQ(istack_pop(s), 357);
    EXPECT_EQ(istack_pop(s), 354);
    EXPECT_EQ(istack_getnentries(s), 118);
    istack_reset(s);
    EXPECT_EQ(istack_getnentries(s), 0);
    // 0 was the first value pushed, so a search that ran past the live entries after the reset
    // could still find it.
    EXPECT_FALSE(istack_contains(s, 0));
    istack_destroy(s);
    istack_destroy(nullptr);
}

TEST(Circle, BuildAndContain) {
    point a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    circle k;
    ASSERT_EQ(circle_build1(&k, &a, &b, &c), 1);
    // The right angle at a makes the segment from b to c a diameter, with its middle at (1, 1) and
    // radius sqrt(2).
    EXPECT_DOUBLE_EQ(k.x, 1);
    EXPECT_DOUBLE_EQ(k.y, 1);
    EXPECT_DOUBLE_EQ(k.r, std::sqrt(2.0));
    point on{2, 2, 0}, out{2.01, 2, 0};
    // A point on the circle counts as inside; moving x to 2.01 raises the distance from 1.4142 to
    // about 1.4213.
    EXPECT_EQ(circle_contains(&k, &on), 1);
    EXPECT_EQ(circle_contains(&k, &out), 0);

    point line{4, 0, 0};
    EXPECT_EQ(circle_build1(&k, &a, &b, &line), 0);
    EXPECT_TRUE(std::isnan(k.x) && std::isnan(k.y) && std::isnan(k.r));
    // Comparisons with a NaN radius are false, so a failed circle contains nothing, not even its
    // own points.
    EXPECT_EQ(circle_contains(&k, &a), 0);

    // Nearly collinear: a finite circle for circle_build1, a NaN centre
    // with the radius kept for the trial circle.
    point nearly{1, 1e-9, 0};
    // A height of 1e-9 over a base of 2 gives a radius near 5e8; at 1e-6 it is near 5e5, and there
    // circle_build2 keeps the centre too.
    ASSERT_EQ(circle_build1(&k, &a, &b, &nearly), 1);
    EXPECT_FALSE(std::isnan(k.x));
    circle trial;
    ASSERT_EQ(circle_build2(&trial, &a, &b, &nearly), 1);
    EXPECT_TRUE(std::isnan(trial.x) && std::isnan(trial.y));
    EXPECT_EQ(trial.r, k.r);
    point fine{1, 1e-6, 0};
    ASSERT_EQ(circle_build2(&trial, &a, &b, &fine), 1);
    EXPECT_FALSE(std::isnan(trial.x));
}
