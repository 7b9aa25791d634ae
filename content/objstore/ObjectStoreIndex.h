// The object store's index of entries by record position and its list of entries
// whose record headers are still to be written (the store's own, inside its files).
#pragma once

#include <cstdint>

#include "common/core/Containers.h"
#include "content/objstore/ObjectStore.h"

// The index owns the entries; the dirty list only points at them.
class ObjectStore::EntryIndex {
public:
    ObjectStoreEntry* Find(uint32_t id) const { return m_table.Find(id); }
    bool Put(uint32_t id, ObjectStoreEntry* e) {
        if (m_table.Find(id)) return false;
        m_table.Put(id, e);
        return m_table.Find(id) == e;
    }
    ObjectStoreEntry* Remove(uint32_t id) { return m_table.Remove(id); }
    void RemoveAll() { m_table.RemoveAll(); }
    uint32_t Count() const { return uint32_t(m_table.Count()); }
    bool IsValid() const { return m_table.IsValid(); }
    // Calls f for every entry until it answers false.
    template <typename F> void ForEach(F f) {
        for (ObjectStoreEntry* e = m_table.First(); e; e = m_table.Next())
            if (!f(e)) return;
    }

private:
    HashTable<ObjectStoreEntry> m_table;
};

class ObjectStore::DirtyList {
public:
    ~DirtyList() {
        while (m_list.PopFront()) {}
    }
    bool Add(ObjectStoreEntry* e) { return m_list.Append(e); }
    void Remove(ObjectStoreEntry* e) { m_list.Remove(e); }
    ObjectStoreEntry* PopFront() { return m_list.PopFront(); }

private:
    LinkedList<ObjectStoreEntry> m_list;
};
