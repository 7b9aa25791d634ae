// Loading "dwl.db": the header and every record read back, then the tree checked
// (every link in range, no loops, every node reached once) before it is used.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/ByteOrder.h"
#include "common/core/LogRouter.h"
#include "content/objstore/ObjectStore.h"
#include "content/objstore/ObjectStoreIndex.h"
#include "content/objstore/ObjectStoreRingWriter.h"

int ObjectStore::Load(const char* path) {
    m_file = path ? fopen(path, "r+b") : nullptr;
    if (!m_file) return OS_CANNOT_OPEN;
    auto damaged = [this](const char* what) {
        ENGINE_LOG(kLogError, "Object store file is damaged: %s", what);
        m_disabled = true;
        fclose(m_file);
        m_file = nullptr;
        delete m_writer;
        m_writer = nullptr;
        m_index->RemoveAll();
        while (ObjectStoreEntry* e = m_dirty->PopFront()) e->m_dirty = false;
        return OS_DAMAGED;
    };
    if (fseek(m_file, 0, SEEK_END) != 0) return damaged("cannot seek");
    const long fileLength = ftell(m_file);
    if (fileLength < long(kStoreHeaderSize) || uint64_t(fileLength) >= 0x7FFFFFFF) return damaged("bad length");
    const uint32_t length = uint32_t(fileLength);

    uint8_t h[kStoreHeaderSize];
    if (fseek(m_file, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, m_file) != sizeof h) return damaged("short header");
    for (int i = 0; i < 4; ++i) m_reservedWords[i] = GetU32BE(h + 4 * i);
    m_sizeField = GetU32BE(h + 16);
    m_topNode = GetU32BE(h + 20);
    m_reserved24 = GetU32BE(h + 24);
    m_headerFlags = h[28];
    m_clock = GetU32BE(h + 29) + 1;
    m_loadedCursor = GetU32BE(h + 33);
    m_ringStart = GetU32BE(h + 37);

    // The ring runs from its start to the end of the file, which the size field names.
    if (uint64_t(m_sizeField) != uint64_t(length) + 1 || m_ringStart <= kStoreHeaderSize ||
        uint64_t(m_ringStart) + kFreeHeaderSize > length || m_loadedCursor < m_ringStart ||
        m_loadedCursor >= length)
        return damaged("header fields");
    m_writer = new (std::nothrow) ObjectStoreFreeBlockWriter(m_file, this, m_ringStart, m_sizeField - 1,
                                                            m_loadedCursor);
    if (!m_writer) return damaged("out of memory");

    // Records lie back to back up to the end of the file; one that crosses it is damage.
    uint8_t r[kRecordFixedSize + 255];
    for (uint32_t pos = kStoreHeaderSize; pos < length;) {
        const uint32_t left = length - pos;
        if (left < kRecordFixedSize || fseek(m_file, long(pos), SEEK_SET) != 0 || fread(r, 1, 2, m_file) != 2)
            return damaged("record header crosses the end");
        const uint32_t n = r[1];
        if (left < kRecordFixedSize + n || fread(r + 2, 1, n + 40, m_file) != n + 40) return damaged("record name crosses the end");
        const uint8_t* f = r + 2 + n;
        auto* e = new (std::nothrow) ObjectStoreEntry(this);
        if (!e) return damaged("out of memory");
        if (!e->SetName(reinterpret_cast<const char*>(r + 2), n)) {
            delete e;
            return damaged("out of memory");
        }
        e->m_flags = uint8_t(r[0] & 0xF0);
        e->m_id = pos;
        e->m_number = GetU32BE(f + 0);
        e->m_reserved = GetU32BE(f + 4);
        e->m_parent = GetU32BE(f + 8);
        e->m_firstChild = GetU32BE(f + 12);
        e->m_nextSibling = GetU32BE(f + 16);
        e->m_prevSibling = GetU32BE(f + 20);
        e->m_stamp = GetU32BE(f + 24);
        e->m_lastUse = GetU32BE(f + 28);
        e->m_score = GetU32BE(f + 32);
        e->m_dataLength = GetU32BE(f + 36);
        const uint64_t size = e->RecordSize();
        if (size > left || !AddEntry(e)) {
            delete e;
            return damaged("record crosses the end");
        }
        pos += uint32_t(size);
    }
    if (!CheckLinks()) return damaged("broken links");
    return OS_OK;
}

// One entry's links, as the tree keeps them: every link names a live record and
// is answered from the other side.
bool ObjectStore::CheckEntry(ObjectStoreEntry* e) {
    auto link = [this](uint32_t id, ObjectStoreEntry** out) {
        *out = FindEntry(id);
        return id == 0 || (*out && (*out)->IsLive());
    };
    ObjectStoreEntry *p, *f, *n, *v;
    if (!link(e->m_parent, &p) || !link(e->m_firstChild, &f) || !link(e->m_nextSibling, &n) ||
        !link(e->m_prevSibling, &v))
        return false;
    if (e->m_parent == e->m_id || e->m_firstChild == e->m_id || e->m_nextSibling == e->m_id ||
        e->m_prevSibling == e->m_id)
        return false;
    if (p && !v && p->m_firstChild != e->m_id) return false;
    if (f && (f->m_parent != e->m_id || f->m_prevSibling != 0)) return false;
    if (n && (n->m_prevSibling != e->m_id || n->m_parent != e->m_parent)) return false;
    if (v && (v->m_nextSibling != e->m_id || v->m_parent != e->m_parent)) return false;
    return true;
}

// No cycles: parent chains end, and every sibling list is a chain from a first
// entry (so walks that follow the links always stop).
bool ObjectStore::CheckShape() {
    const uint32_t count = GetEntryCount();
    bool ok = true;
    m_index->ForEach([](ObjectStoreEntry* e) { e->m_mark = 0; return true; });
    // Parent chains: 1 on the current walk, 2 known to end.
    m_index->ForEach([&](ObjectStoreEntry* e) {
        if (!e->IsLive() || e->m_mark == 2) return true;
        ObjectStoreEntry* x = e;
        while (x && x->m_mark == 0) {
            x->m_mark = 1;
            x = FindEntry(x->m_parent);
        }
        if (x && x->m_mark == 1) {
            ok = false;
            return false;
        }
        for (x = e; x && x->m_mark == 1; x = FindEntry(x->m_parent)) x->m_mark = 2;
        return true;
    });
    if (!ok) return false;
    // Sibling chains from each first entry; 3 marks a visited entry.
    m_index->ForEach([&](ObjectStoreEntry* e) {
        if (!e->IsLive() || e->m_prevSibling != 0) return true;
        uint32_t steps = 0;
        for (ObjectStoreEntry* x = e; x; x = FindEntry(x->m_nextSibling)) {
            if (x->m_mark == 3 || ++steps > count) {
                ok = false;
                return false;
            }
            x->m_mark = 3;
        }
        return true;
    });
    if (!ok) return false;
    m_index->ForEach([&](ObjectStoreEntry* e) {
        if (e->IsLive() && e->m_mark != 3) ok = false;
        return ok;
    });
    return ok;
}

bool ObjectStore::CheckLinks() {
    ObjectStoreEntry* top = FindEntry(m_topNode);
    if (!top || !top->IsLive() || top->m_parent != 0 || m_topNode >= m_ringStart) return false;
    if (!FindEntry(m_ringStart) || !FindEntry(m_writer ? m_writer->GetCursor() : m_loadedCursor)) return false;
    bool ok = true;
    m_index->ForEach([&](ObjectStoreEntry* e) {
        if (e->IsLive() && !CheckEntry(e)) ok = false;
        return ok;
    });
    return ok && CheckShape();
}
