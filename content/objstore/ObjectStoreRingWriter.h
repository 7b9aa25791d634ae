// The object store's ring writer: records go in at a cursor that wraps.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/core/Object.h"

class ObjectStore;
class ObjectStoreEntry;

// Writes records into the ring at a cursor that wraps, evicting what lies in the way.
class ObjectStoreFreeBlockWriter : public Object {
public:
    ObjectStoreFreeBlockWriter(FILE* file, ObjectStore* store, uint32_t ringStart, uint32_t ringEnd, uint32_t cursor)
        : m_file(file), m_store(store), m_ringStart(ringStart), m_ringEnd(ringEnd), m_cursor(cursor) {}

    // 0 placed; 5 too large for the ring; any other value: not placed (the entry is deleted).
    int Place(ObjectStoreEntry* entry, const uint8_t* data);
    uint32_t GetCursor() const { return m_cursor; }

private:
    bool MakeRoom(uint32_t size, uint64_t* freed);
    bool WriteFreeHeader(uint32_t at, uint32_t dataLength);
    bool AddFreeRecord(uint32_t at, uint32_t size);

    FILE* m_file;
    ObjectStore* m_store;
    uint32_t m_ringStart;
    uint32_t m_ringEnd;  // exclusive
    uint32_t m_cursor;
};
