// The ring writer: records go in at a cursor that wraps, what lies in the way is
// evicted and the rest of a freed span is kept as a free record.
#include <cstdio>
#include <cstring>

#include "common/core/ByteOrder.h"
#include "content/objstore/ObjectStore.h"
#include "content/objstore/ObjectStoreRingWriter.h"

bool ObjectStoreFreeBlockWriter::WriteFreeHeader(uint32_t at, uint32_t dataLength) {
    uint8_t h[kFreeHeaderSize] = {};
    h[1] = 4;
    memcpy(h + 2, "FREE", 4);
    h[kFreeHeaderSize - 5] = 1;  // score 1: space given back by the ring
    PutU32BE(h + kFreeHeaderSize - 4, dataLength);
    return m_store->WriteAt(at, h, sizeof h);
}

// Writes a free record of `size` bytes (at least a free header) and indexes it.
bool ObjectStoreFreeBlockWriter::AddFreeRecord(uint32_t at, uint32_t size) {
    ObjectStoreEntry* e = m_store->CreateEntry("FREE", 4, 0, 0, 0, size - kFreeHeaderSize);
    if (!e) return false;
    e->m_flags = 0;
    e->m_score = 1;
    e->m_lastUse = 0;
    e->m_id = at;
    if (!WriteFreeHeader(at, size - kFreeHeaderSize) || !m_store->AddEntry(e)) {
        delete e;
        return false;
    }
    return true;
}

bool ObjectStoreFreeBlockWriter::MakeRoom(uint32_t size, uint64_t* freed) {
    uint64_t pos = m_cursor;
    *freed = 0;
    while (*freed < uint64_t(size) + kFreeHeaderSize) {
        ObjectStoreEntry* e = pos < m_ringEnd ? m_store->FindEntry(uint32_t(pos)) : nullptr;
        if (!e) return false;
        uint64_t rs = e->RecordSize();
        if (pos + rs > m_ringEnd) return false;
        m_store->RemoveEntry(e);
        *freed += rs;
        pos += rs;
    }
    return true;
}

int ObjectStoreFreeBlockWriter::Place(ObjectStoreEntry* entry, const uint8_t* data) {
    const uint64_t size64 = entry->RecordSize();
    // The space left behind a record must hold at least a free header.
    if (size64 + kFreeHeaderSize > uint64_t(m_ringEnd) - m_ringStart) {
        m_store->DiscardEntry(entry);
        return OS_TOO_LARGE;
    }
    const uint32_t size = uint32_t(size64);
    if (uint64_t(m_cursor) + size + kFreeHeaderSize >= m_ringEnd) m_cursor = m_ringStart;

    uint64_t freed = 0;
    if (!MakeRoom(size, &freed)) {
        m_store->DiscardEntry(entry);
        m_store->Disable();
        m_store->Flush();
        return OS_DAMAGED;
    }
    // Making room may have evicted an ancestor of the new entry (the oldest records
    // are host and extension nodes); then the entry has nowhere to hang, and the
    // space goes back to the ring as one free record.
    if (!m_store->AncestorsAlive(entry->m_parent)) {
        m_store->DiscardEntry(entry);
        bool ok = AddFreeRecord(m_cursor, uint32_t(freed));
        fflush(m_file);
        if (!ok) m_store->Disable();
        m_store->Flush();
        return ok ? OS_DROPPED : OS_FILE_ERROR;
    }

    // The new record's space (as a free record while it is written, when it is large
    // enough to be one) and the rest behind it.
    bool ok = (size < kFreeHeaderSize || WriteFreeHeader(m_cursor, size - kFreeHeaderSize)) &&
              AddFreeRecord(m_cursor + size, uint32_t(freed - size));
    fflush(m_file);
    if (!ok) {
        m_store->DiscardEntry(entry);
        m_store->Disable();
        m_store->Flush();
        return OS_FILE_ERROR;
    }

    const uint32_t at = m_cursor;
    entry->ChangeId(at);
    if (!m_store->AddEntry(entry)) {
        m_store->DiscardEntry(entry);
        m_store->Disable();
        m_store->Flush();
        return OS_FILE_ERROR;
    }
    entry->Attach();
    m_store->Flush();
    if (m_store->IsDisabled()) return OS_FILE_ERROR;

    ok = m_store->WriteRecordHeader(entry) &&
         (entry->m_dataLength == 0 ||
          m_store->WriteAt(at + kRecordFixedSize + entry->m_nameLength, data, entry->m_dataLength));
    m_cursor = at + size;
    if (!ok) m_store->Disable();
    m_store->Flush();
    return ok ? OS_OK : OS_FILE_ERROR;
}
