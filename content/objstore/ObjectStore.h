// The object store "dwl.db": one file of fixed size used as a ring of records,
// with a tree of records (root, hosts, extensions, path components, object
// leaves) linked by the records' own file offsets. Engine HTTP thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/core/Object.h"

class LinearBuffer;
class ObjectStore;

// Record layout sizes; every integer in the file is big-endian.
constexpr uint32_t kStoreHeaderSize = 41;
constexpr uint32_t kRecordFixedSize = 42;      // a record header without its name
constexpr uint32_t kFreeHeaderSize = 46;       // a record header named "FREE"
constexpr uint32_t kStoreRootId = 41;
constexpr uint32_t kStoreRingStart = 93;       // after the header and the 52-byte root
constexpr uint32_t kSizeFieldExtra = 138;      // size field = requested size + 138 = file length + 1
constexpr uint8_t kLiveFlags = 0xF0;

// Results of Open, Create, Insert and Place.
enum ObjectStoreStatus : int {
    OS_OK = 0,
    OS_CANNOT_OPEN = 1,
    OS_DAMAGED = 2,
    OS_TOO_LARGE = 5,
    OS_FILE_ERROR = 7,
    OS_DROPPED = 9,  // not placed: an ancestor was evicted while making room
};

class ObjectStoreEntry : public Object {
public:
    explicit ObjectStoreEntry(ObjectStore* store) : m_store(store) {}
    ~ObjectStoreEntry() override;

    bool IsLive() const { return (m_flags & kLiveFlags) != 0; }
    uint64_t RecordSize() const { return uint64_t(kRecordFixedSize) + m_nameLength + m_dataLength; }
    bool SetName(const char* name, uint32_t length);
    bool NameIs(const char* name, uint32_t length) const;

    void MarkDirty();
    // Ages the score and stamps the clock, at most once per load.
    void Touch(bool bonus);
    // Names from the child of the root down to this entry joined by "/"; a TransientString.
    char* GetPathName();

    // Searches this entry and its following siblings.
    ObjectStoreEntry* FindSiblingByName(const char* name, uint32_t length);
    ObjectStoreEntry* FindSiblingByNumber(uint32_t number);
    // Links a child among this entry's children in ascending order of number.
    void AddChild(ObjectStoreEntry* child);
    void InsertSorted(ObjectStoreEntry* entry);  // among this entry and its following siblings
    void InsertAfter(ObjectStoreEntry* entry);
    void InsertBefore(ObjectStoreEntry* entry);
    // Links this entry under its parent (it must already have its id).
    void Attach();
    // Takes this entry out of its parent's child list and joins its siblings.
    void Unlink();
    void ChangeId(uint32_t id);
    void SetParentOfSiblings(uint32_t parent);
    void SetFirstChild(uint32_t id);

    // Fields of the record.
    uint8_t m_flags = 0;      // high nibble stored; bit 1 in memory: touched since load
    char* m_name = nullptr;   // TransientString
    uint8_t m_nameLength = 0;
    uint32_t m_number = 0;
    uint32_t m_reserved = 0;
    uint32_t m_id = 4;        // 4 until the record has a place
    uint32_t m_parent = 0;
    uint32_t m_firstChild = 0;
    uint32_t m_nextSibling = 0;
    uint32_t m_prevSibling = 0;
    uint32_t m_lastUse = 0;
    uint32_t m_score = 0;
    uint32_t m_dataLength = 0;
    bool m_dirty = false;
    uint64_t m_stamp = 0;
    ObjectStore* m_store;
    uint32_t m_mark = 0;      // scratch of the load check and of walks

private:
    ObjectStoreEntry* Find(uint32_t id) const;
};

class ObjectStoreFreeBlockWriter;

class ObjectStore : public Object {
public:
    static ObjectStore* GetInstance() { return s_instance; }

    // Creates the process-wide instance and loads the file: 0 loaded, 1 cannot open,
    // 2 too short or damaged (the store is then disabled).
    static int Open(const char* path);
    // Flushes what changed and deletes the instance.
    static void Shutdown();
    // What the engine runs at its start: open, else create and open again. The name
    // part of the path must be a bare file name; the size is clamped.
    static bool OpenAtStart(const char* path, uint32_t sizeKb);
    static bool IsBareFileName(const char* name);
    static uint32_t ClampStoreSize(uint64_t sizeKb);

    // Writes a new empty file of `size` bytes: 0 done, 7 on a file error.
    int Create(const char* path, uint32_t size, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);
    void Flush();

    LinearBuffer* Lookup(const char* url, int urlLength, const char* ext, int extLength, char** pathName,
                         uint64_t* stamp);
    int Insert(const char* keyPath, int keyLength, const uint8_t* data, uint32_t dataLength, uint64_t stamp,
               uint32_t number);
    LinearBuffer* GetData(ObjectStoreEntry* entry);

    ObjectStoreEntry* FindEntry(uint32_t id) const;
    bool AddEntry(ObjectStoreEntry* entry);
    void RemoveEntry(ObjectStoreEntry* entry);

    bool IsDisabled() const { return m_disabled; }
    void Disable();
    uint32_t GetClock() const { return m_clock; }
    uint32_t GetTopNode() const { return m_topNode; }
    uint32_t GetEntryCount() const;
    // The load check over the whole index (also usable after any operation).
    bool CheckLinks();

    // Internal services of the entries and the ring writer.
    void AddDirty(ObjectStoreEntry* entry);
    bool WriteAt(uint32_t offset, const void* data, uint32_t length);
    bool WriteRecordHeader(ObjectStoreEntry* entry);
    bool WriteFlagsByte(uint32_t id, uint8_t flags);
    void FlushFile();

    ~ObjectStore() override;

private:
    class EntryIndex;
    class DirtyList;

    ObjectStore();
    int Load(const char* path);
    bool CheckEntry(ObjectStoreEntry* e);
    bool CheckShape();
    ObjectStoreEntry* CreateEntry(const char* name, uint32_t nameLength, uint32_t number, uint64_t stamp,
                                  uint32_t parent, uint32_t dataLength);
    int CreateNode(const char* name, uint32_t nameLength, uint32_t number, uint64_t stamp, uint32_t parent,
                   uint32_t* id);
    void FreeChildLeaves(ObjectStoreEntry* node);
    bool AncestorsAlive(uint32_t parent) const;
    void DiscardEntry(ObjectStoreEntry* entry);
    void SerializeHeader(uint8_t* out) const;

    static ObjectStore* s_instance;

    FILE* m_file = nullptr;
    EntryIndex* m_index;
    DirtyList* m_dirty;
    ObjectStoreEntry* m_lastCreated = nullptr;
    uint32_t m_reservedWords[4] = {};
    uint32_t m_sizeField = 0;
    uint32_t m_topNode = 0;
    uint32_t m_reserved24 = 0;
    uint32_t m_clock = 0;
    uint32_t m_loadedCursor = 0;
    uint32_t m_ringStart = 0;
    uint8_t m_headerFlags = 0;
    ObjectStoreFreeBlockWriter* m_writer = nullptr;
    bool m_disabled = false;

    friend class ObjectStoreFreeBlockWriter;
};
