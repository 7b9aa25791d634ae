// The engine's own collections: a doubly linked list of owned element pointers and
// a chained hash table over unsigned keys. Neither uses the standard library, neither
// throws: allocation failures show as false or null results.
#pragma once

#include <cstdint>
#include <new>

#include "common/core/Object.h"

// How a container disposes of an element it owns. Strings (LinkedList<char>) are
// allocated with new[] and so released with delete[].
template <class T>
struct ContainerDelete {
    static void Delete(T* p) { delete p; }
};
template <>
struct ContainerDelete<char> {
    static void Delete(char* p) { delete[] p; }
};

template <class T>
class LinkedList : public Object {
public:
    struct Node {
        T* element;
        Node* next;
        Node* previous;
    };

    LinkedList() {
        m_head.next = &m_tail;
        m_tail.previous = &m_head;
    }
    ~LinkedList() override { Clear(); }
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    int32_t Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // Takes ownership of element; false (nothing changed) when no node can be had.
    bool Append(T* element) {
        Node* node = new (std::nothrow) Node{element, &m_tail, m_tail.previous};
        if (!node) return false;
        LinkAtEnd(node);
        return true;
    }

    // Unlinks the first element and hands it to the caller; null on an empty list.
    T* PopFront() {
        if (m_count == 0) return nullptr;
        Node* node = m_head.next;
        T* element = node->element;
        Unlink(node);
        return element;
    }

    T* Front() const { return m_head.next->element; }  // null on an empty list (the tail's element)
    T* Back() const { return m_tail.previous->element; }

    // Walk with a caller's cursor: start at Begin(); Next returns the following element
    // and null once the walk has reached the tail.
    Node* Begin() { return &m_head; }
    T* Next(Node*& cursor) {
        if (cursor == &m_tail) return nullptr;
        cursor = cursor->next;
        return cursor->element;
    }

    // Walk with the list's own cursor.
    void ResetCursor() { m_cursor = &m_head; }
    T* NextOwn() {
        if (!m_cursor) m_cursor = &m_head;
        return Next(m_cursor);
    }
    Node* Cursor() const { return m_cursor; }
    void ClearCursor() { m_cursor = nullptr; }

    // Removes the node and frees it, not its element.
    void Unlink(Node* node) {
        if (node == &m_head || node == &m_tail) return;
        if (m_cursor == node) m_cursor = node->previous;
        node->previous->next = node->next;
        node->next->previous = node->previous;
        delete node;
        --m_count;
    }

    // Removes the first node holding element without deleting the element; false when absent.
    bool Remove(T* element) {
        for (Node* n = m_head.next; n != &m_tail; n = n->next) {
            if (n->element == element) {
                Unlink(n);
                return true;
            }
        }
        return false;
    }

    // Deletes every element and node.
    void Clear() {
        Node* n = m_head.next;
        while (n != &m_tail) {
            Node* next = n->next;
            if (n->element) ContainerDelete<T>::Delete(n->element);
            delete n;
            n = next;
        }
        m_head.next = &m_tail;
        m_tail.previous = &m_head;
        m_cursor = nullptr;
        m_count = 0;
    }

    // Moves the first node, element and all, to the end of another list (no allocation).
    bool MoveFrontTo(LinkedList& other) {
        if (m_count == 0) return false;
        Node* node = m_head.next;
        if (m_cursor == node) m_cursor = nullptr;
        node->previous->next = node->next;
        node->next->previous = node->previous;
        --m_count;
        node->next = &other.m_tail;
        node->previous = other.m_tail.previous;
        other.LinkAtEnd(node);
        return true;
    }

private:
    void LinkAtEnd(Node* node) {
        m_tail.previous->next = node;
        m_tail.previous = node;
        ++m_count;
    }

    Node m_head{nullptr, nullptr, nullptr};
    Node m_tail{nullptr, nullptr, nullptr};
    Node* m_cursor = nullptr;
    int32_t m_count = 0;
};

// One hash table entry; deleting it deletes its value.
template <class T, class K = uint32_t>
struct HashElement {
    K key;
    T* value;
    HashElement(K k, T* v) : key(k), value(v) {}
    ~HashElement() {
        if (value) ContainerDelete<T>::Delete(value);
    }
    HashElement(const HashElement&) = delete;
    HashElement& operator=(const HashElement&) = delete;
};

// Bucket counts of the hash table, in order of growth (25717 follows 8191).
inline constexpr uint32_t kHashTablePrimes[26] = {
    31,       61,       127,      257,       509,       1021,      2053,      4093,      8191,
    25717,    51437,    102877,   205759,    411527,    823117,    1646237,   3292489,   6584983,
    13169977, 26339969, 52679969, 105359939, 210719881, 421439783, 842879579, 1685759167,
};

// A chained hash table owning its values. Keys are unsigned 32-bit by default; tables
// keyed by an object's address use HashTable<T, uintptr_t> so no two live objects collide.
// After each insertion, when 0.75 x elements exceeds the bucket count, it grows to the
// next prime, up to the last.
template <class T, class K = uint32_t>
class HashTable : public Object {
public:
    using Element = HashElement<T, K>;
    using Bucket = LinkedList<Element>;

    HashTable() {
        m_buckets = new (std::nothrow) Bucket[kHashTablePrimes[0]];
    }
    ~HashTable() override {
        RemoveAll();
        delete[] m_buckets;
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    bool IsValid() const { return m_buckets != nullptr; }  // false when the buckets could not be had
    int32_t Count() const { return m_count; }
    uint32_t BucketCount() const { return kHashTablePrimes[m_primeIndex]; }
    int32_t NonEmptyBuckets() const { return m_nonEmpty; }

    T* Find(K key) const {
        Element* e = FindElement(key);
        return e ? e->value : nullptr;
    }

    // A new key: stores it and returns null. An existing key: null when it holds the same
    // value, else the old value, which the caller now owns. Check Find when an allocation
    // failure matters: a new key that could not be stored also answers null.
    T* Put(K key, T* value) {
        if (!m_buckets) return nullptr;
        if (Element* e = FindElement(key)) {
            if (e->value == value) return nullptr;
            T* old = e->value;
            e->value = value;
            return old;
        }
        Bucket& bucket = m_buckets[Index(key)];
        Element* e = new (std::nothrow) Element(key, value);
        if (!e) return nullptr;
        if (!bucket.Append(e)) {
            e->value = nullptr;
            delete e;
            return nullptr;
        }
        if (bucket.Count() == 1) ++m_nonEmpty;
        ++m_count;
        GrowIfNeeded();
        return nullptr;
    }

    // Takes the key's value out of the table without deleting it; null when absent.
    T* Remove(K key) {
        if (!m_buckets) return nullptr;
        Bucket& bucket = m_buckets[Index(key)];
        typename Bucket::Node* cursor = bucket.Begin();
        while (Element* e = bucket.Next(cursor)) {
            if (e->key != key) continue;
            if (m_iterationNode == cursor) m_iterationNode = cursor->previous;
            T* value = e->value;
            e->value = nullptr;
            bucket.Unlink(cursor);
            delete e;
            if (bucket.IsEmpty()) --m_nonEmpty;
            --m_count;
            return value;
        }
        return nullptr;
    }

    // Deletes every element and value; the bucket count stays.
    void RemoveAll() {
        if (!m_buckets) return;
        for (uint32_t i = 0; i < BucketCount(); ++i) m_buckets[i].Clear();
        m_count = 0;
        m_nonEmpty = 0;
        m_iterationBucket = 0;
        m_iterationNode = nullptr;
    }

    // The table's own walk: buckets in index order, each in list order.
    T* First() {
        m_iterationBucket = 0;
        m_iterationNode = m_buckets ? m_buckets[0].Begin() : nullptr;
        return Next();
    }
    T* Next() {
        if (!m_buckets || !m_iterationNode) return nullptr;
        for (;;) {
            Element* e = m_buckets[m_iterationBucket].Next(m_iterationNode);
            if (e) return e->value;
            if (++m_iterationBucket >= int32_t(BucketCount())) {
                m_iterationNode = nullptr;
                return nullptr;
            }
            m_iterationNode = m_buckets[m_iterationBucket].Begin();
        }
    }
    // Key of the element the walk stands on.
    K CurrentKey() const { return CurrentElement() ? CurrentElement()->key : K(); }
    // Removes the element under the walk and deletes its value; Next goes on after it.
    void RemoveCurrent() {
        Element* e = CurrentElement();
        if (!e) return;
        Bucket& bucket = m_buckets[m_iterationBucket];
        typename Bucket::Node* node = m_iterationNode;
        m_iterationNode = node->previous;
        bucket.Unlink(node);
        delete e;
        if (bucket.IsEmpty()) --m_nonEmpty;
        --m_count;
    }

private:
    uint32_t Index(K key) const { return static_cast<uint32_t>(key % K(BucketCount())); }

    Element* FindElement(K key) const {
        if (!m_buckets) return nullptr;
        Bucket& bucket = m_buckets[Index(key)];
        typename Bucket::Node* cursor = bucket.Begin();  // lookups keep off the list's own cursor
        while (Element* e = bucket.Next(cursor))
            if (e->key == key) return e;
        return nullptr;
    }

    Element* CurrentElement() const {
        if (!m_iterationNode || !m_buckets) return nullptr;
        return m_iterationNode->element;  // null on a sentinel
    }

    void GrowIfNeeded() {
        if (m_primeIndex >= 25 || 0.75 * double(m_count) <= double(BucketCount())) return;
        uint32_t newCount = kHashTablePrimes[m_primeIndex + 1];
        Bucket* grown = new (std::nothrow) Bucket[newCount];
        if (!grown) return;  // keeps working at the current size
        int32_t nonEmpty = 0;
        for (uint32_t i = 0; i < BucketCount(); ++i) {
            Bucket& old = m_buckets[i];
            while (!old.IsEmpty()) {
                Bucket& target = grown[static_cast<uint32_t>(old.Front()->key % K(newCount))];
                if (target.IsEmpty()) ++nonEmpty;
                old.MoveFrontTo(target);
            }
        }
        delete[] m_buckets;
        m_buckets = grown;
        ++m_primeIndex;
        m_nonEmpty = nonEmpty;
        m_iterationNode = nullptr;  // a walk does not survive a rehash
    }

    Bucket* m_buckets = nullptr;
    int32_t m_primeIndex = 0;
    int32_t m_count = 0;
    int32_t m_nonEmpty = 0;
    int32_t m_iterationBucket = 0;
    typename Bucket::Node* m_iterationNode = nullptr;
};
