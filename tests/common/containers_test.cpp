/*
 * Checks LinkedList and HashTable, above all who owns an element at each moment. Both hold
 * pointers: Clear and RemoveAll delete the elements, while those popped, unlinked, removed or
 * replaced go back to the caller, who must delete them. Value counts its destructions to prove
 * this. Other tests pin the table's growth steps, removal during a walk, and agreement with
 * std::unordered_map over random operations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/core/Containers.h"

namespace {

// A value that counts its deaths, to see who deletes what.
struct Value {
    // Shared by all tests in the process, so a test that checks it sets it to 0 first.
    static int deaths;
    int id;
    explicit Value(int i) : id(i) {}
    ~Value() { ++deaths; }
};
int Value::deaths = 0;

}  // namespace

// Popping an empty list gives null, both before the first append and after the last pop. A popped
// element belongs to the caller.
TEST(LinkedList, AppendAndPopFrontKeepOrder) {
    LinkedList<Value> list;
    EXPECT_EQ(list.PopFront(), nullptr);
    ASSERT_TRUE(list.Append(new Value(1)));
    ASSERT_TRUE(list.Append(new Value(2)));
    ASSERT_TRUE(list.Append(new Value(3)));
    EXPECT_EQ(list.Count(), 3);
    for (int expected : {1, 2, 3}) {
        Value* v = list.PopFront();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->id, expected);
        delete v;
    }
    EXPECT_EQ(list.PopFront(), nullptr);
    EXPECT_EQ(list.Count(), 0);
}

TEST(LinkedList, WalksWithACallersCursorAndItsOwn) {
    LinkedList<Value> list;
    for (int i = 1; i <= 3; ++i) list.Append(new Value(i));
    // The cursor starts before the first element: Next steps first and then returns, so the first
    // call yields 1.
    auto* cursor = list.Begin();
    std::vector<int> seen;
    while (Value* v = list.Next(cursor)) seen.push_back(v->id);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Next(cursor), nullptr);  // stays at the tail
    list.ResetCursor();
    EXPECT_EQ(list.NextOwn()->id, 1);
    Value* second = list.NextOwn();
    EXPECT_EQ(second->id, 2);
    // The own cursor stands on 2. Stepping back to 1 is what makes the next NextOwn return 3
    // instead of skipping it.
    list.Unlink(list.Cursor());  // the element stays alive; the cursor steps back
    EXPECT_EQ(second->id, 2);
    delete second;
    EXPECT_EQ(list.NextOwn()->id, 3);
    EXPECT_EQ(list.NextOwn(), nullptr);
    EXPECT_EQ(list.Count(), 2);
}

TEST(LinkedList, ClearAndDestructorDeleteTheElements) {
    Value::deaths = 0;
    {
        LinkedList<Value> list;
        for (int i = 0; i < 5; ++i) list.Append(new Value(i));
        Value* kept = list.Front();
        EXPECT_TRUE(list.Remove(kept));  // removed, not deleted
        EXPECT_EQ(Value::deaths, 0);
        delete kept;
        // One death came from the delete above and four come from Clear. The value 9 is left for
        // the destructor at the end of the scope, the sixth.
        list.Clear();
        EXPECT_EQ(Value::deaths, 5);
        EXPECT_TRUE(list.IsEmpty());
        list.Append(new Value(9));
    }
    EXPECT_EQ(Value::deaths, 6);
}

TEST(LinkedList, StringsAreReleasedAsArrays) {
    LinkedList<char> strings;
    for (int i = 0; i < 3; ++i) {
        // The list takes over each array, so the test frees none of them itself.
        char* s = new char[8];
        s[0] = char('a' + i);
        s[1] = 0;
        strings.Append(s);
    }
    EXPECT_EQ(strings.Front()[0], 'a');
    EXPECT_EQ(strings.Back()[0], 'c');
}  // ASan reports a new[]/delete mismatch if not

TEST(HashTable, GrowsAtTheFortySecondInsertion) {
    HashTable<Value> table;
    EXPECT_EQ(table.BucketCount(), 31u);
    // The table grows when 0.75 x count passes the bucket count: 41 gives 30.75, still within 31,
    // and 42 gives 31.5. The lookups afterwards show that growth kept every entry reachable.
    for (uint32_t k = 1; k <= 41; ++k) table.Put(k * 7919u, new Value(int(k)));
    EXPECT_EQ(table.BucketCount(), 31u);
    table.Put(42u * 7919u, new Value(42));
    EXPECT_EQ(table.BucketCount(), 61u);
    EXPECT_EQ(table.Count(), 42);
    for (uint32_t k = 1; k <= 42; ++k) {
        Value* v = table.Find(k * 7919u);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->id, int(k));
    }
}

TEST(HashTable, GrowsThroughThePrimeTable) {
    HashTable<Value> table;
    // Starts with the initial size and gains an entry at each growth, so the last two entries are
    // the new size and the one just outgrown.
    std::vector<uint32_t> sizes{table.BucketCount()};
    for (uint32_t k = 0; k < 12000; ++k) {
        table.Put(k, new Value(int(k)));
        if (table.BucketCount() != sizes.back()) {
            sizes.push_back(table.BucketCount());
            // It grew exactly when 0.75 x count first passed the old size.
            EXPECT_GT(0.75 * table.Count(), double(sizes[sizes.size() - 2]));
            EXPECT_LE(0.75 * (table.Count() - 1), double(sizes[sizes.size() - 2]));
        }
    }
    // 25717 follows 8191 (at 10922 elements).
    EXPECT_EQ(sizes, (std::vector<uint32_t>{31, 61, 127, 257, 509, 1021, 2053, 4093, 8191, 25717}));
    // After nine growths every key must still be found, key 0 among them.
    for (uint32_t k = 0; k < 12000; ++k) ASSERT_NE(table.Find(k), nullptr);
}

TEST(HashTable, PutOfAnExistingKey) {
    HashTable<Value> table;
    Value* a = new Value(1);
    EXPECT_EQ(table.Put(5, a), nullptr);
    // Returning the held pointer here would lead a caller who deletes what Put returns to destroy
    // a value still in the table.
    EXPECT_EQ(table.Put(5, a), nullptr);  // same value: nothing changes
    EXPECT_EQ(table.Count(), 1);
    Value* b = new Value(2);
    EXPECT_EQ(table.Put(5, b), a);  // the caller gets the old one back
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Find(5), b);
    delete a;
}

TEST(HashTable, RemoveHandsBackRemoveAllDeletes) {
    Value::deaths = 0;
    HashTable<Value> table;
    for (uint32_t k = 0; k < 10; ++k) table.Put(k, new Value(int(k)));
    Value* v = table.Remove(3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->id, 3);
    EXPECT_EQ(Value::deaths, 0);
    EXPECT_EQ(table.Remove(3), nullptr);
    delete v;
    table.RemoveAll();
    // One death from the caller's delete and nine from RemoveAll.
    EXPECT_EQ(Value::deaths, 10);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.NonEmptyBuckets(), 0);
    EXPECT_EQ(table.BucketCount(), 31u);
}

TEST(HashTable, KeysInOneBucketAreAllFound) {
    HashTable<Value> table;
    // The keys 4, 35, 66, 97 and 128 all leave 4 when divided by the 31 buckets, so they share one
    // chain. Removing 66 from among them must not cut off the others.
    for (uint32_t i = 0; i < 5; ++i) table.Put(4 + 31 * i, new Value(int(i)));
    EXPECT_EQ(table.NonEmptyBuckets(), 1);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(table.Find(4 + 31 * i)->id, int(i));
    delete table.Remove(4 + 31 * 2);
    EXPECT_EQ(table.Find(4 + 31 * 3)->id, 3);
    EXPECT_EQ(table.NonEmptyBuckets(), 1);
}

// Objects whose addresses differ only above bit 31 are two keys in a pointer-keyed table.
TEST(HashTable, PointerKeysUseTheWholeAddress) {
    HashTable<Value, uintptr_t> table;
    // Cut to 32 bits both keys would be 0x1000, and the second Put would replace the first value.
    // For the same reason the lookup of plain 0x1000 must find nothing.
    uintptr_t a = (uintptr_t(1) << 32) | 0x1000, b = (uintptr_t(2) << 32) | 0x1000;
    table.Put(a, new Value(1));
    table.Put(b, new Value(2));
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Find(a)->id, 1);
    EXPECT_EQ(table.Find(b)->id, 2);
    EXPECT_EQ(table.Find(0x1000), nullptr);
}

TEST(HashTable, WalkAndRemoveUnderTheWalk) {
    HashTable<Value> table;
    for (uint32_t k = 0; k < 100; ++k) table.Put(k * 13, new Value(int(k)));
    std::set<int> seen;
    for (Value* v = table.First(); v; v = table.Next()) {
        seen.insert(v->id);
        EXPECT_EQ(table.CurrentKey(), uint32_t(v->id) * 13);
        // Next must carry on from the removed entry without skipping or repeating one, which the
        // 100 distinct ids confirm. v is not used after this call.
        if (v->id % 2) table.RemoveCurrent();
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(table.Count(), 50);
    int left = 0;
    for (Value* v = table.First(); v; v = table.Next()) {
        EXPECT_EQ(v->id % 2, 0);
        ++left;
    }
    EXPECT_EQ(left, 50);
}

// Random puts, removes and lookups against std::unordered_map.
TEST(HashTable, RandomOperationsMatchAnUnorderedMap) {
    std::mt19937 rng(3);
    HashTable<Value> table;
    std::unordered_map<uint32_t, int> model;
    int next = 0;
    for (int step = 0; step < 60000; ++step) {
        // Three keys in four come from a range of 3000, so puts often replace and removes often
        // hit; the rest spread over all 32 bits.
        uint32_t key = rng() % 4 == 0 ? rng() : rng() % 3000;
        switch (rng() % 4) {
            case 0:
            case 1: {
                // Each value gets a new id, so a replaced or removed one can be told from any
                // other value stored under the same key.
                Value* v = new Value(next++);
                Value* old = table.Put(key, v);
                auto it = model.find(key);
                if (it == model.end()) {
                    EXPECT_EQ(old, nullptr);
                } else {
                    ASSERT_NE(old, nullptr);
                    EXPECT_EQ(old->id, it->second);
                    // Put gave the replaced value back, so it is freed here; the table holds v
                    // from now on.
                    delete old;
                }
                model[key] = v->id;
                break;
            }
            case 2: {
                Value* v = table.Remove(key);
                auto it = model.find(key);
                if (it == model.end()) {
                    EXPECT_EQ(v, nullptr);
                } else {
                    ASSERT_NE(v, nullptr);
                    EXPECT_EQ(v->id, it->second);
                    delete v;
                    model.erase(it);
                }
                break;
            }
            case 3: {
                Value* v = table.Find(key);
                auto it = model.find(key);
                if (it == model.end()) {
                    EXPECT_EQ(v, nullptr);
                } else {
                    ASSERT_NE(v, nullptr);
                    EXPECT_EQ(v->id, it->second);
                }
                break;
            }
        }
        ASSERT_EQ(table.Count(), int32_t(model.size()));
    }
    size_t walked = 0;
    for (Value* v = table.First(); v; v = table.Next()) {
        // at throws for a key the model does not have, so a stale entry ends the walk as a
        // failure. The count afterwards catches skipped ones.
        ASSERT_EQ(model.at(table.CurrentKey()), v->id);
        ++walked;
    }
    EXPECT_EQ(walked, model.size());
    // Makes sure the run passed through at least one growth, so the comparison also covers a
    // rebuilt table.
    EXPECT_GT(table.BucketCount(), 31u);
}
