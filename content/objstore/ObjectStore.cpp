/*
 * Keeps data objects in one file as a tree of records: below the top node come host, extension and
 * numbered path nodes, then a leaf with the bytes. Entries refer to each other by id, which is
 * also the record's file offset, and the index turns ids into pointers. Insert finds or creates
 * the nodes and hands new entries to the ring writer; Lookup walks the same levels from a URL and
 * reads data back. Changes to links and scores are made in memory and queue the entry as dirty;
 * Flush later writes the header and those records.
 */
#include "content/objstore/ObjectStore.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/core/Buffer.h"
#include "common/core/ByteOrder.h"
#include "common/core/Containers.h"
#include "common/core/LogRouter.h"
#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"
#include "common/http/HttpText.h"
#include "common/url/UrlKeys.h"
#include "content/layers/Crc32.h"
#include "content/objstore/ObjectStoreIndex.h"
#include "content/objstore/ObjectStoreRingWriter.h"

// The one store, owned here: Open replaces it and Shutdown deletes it. A failed Open can leave an
// instance behind, which OpenAtStart uses to call Create.
ObjectStore* ObjectStore::s_instance = nullptr;

namespace {

// Not a record position: an entry waiting for its place.
constexpr uint32_t kUnplacedId = 4;
// Lives in memory only: WriteRecordHeader masks the flags with 0xF0, so this bit does not reach
// the file.
constexpr uint8_t kTouchedBit = 0x02;
constexpr uint32_t kMinStoreKb = 1;
constexpr uint32_t kMaxStoreKb = 1024 * 1024;  // 1 GB keeps every offset well inside 31 bits

// A byte string that grows toward its front, for path names built leaf first.
class ByteStringBuilder {
public:
    // When malloc fails the capacity is 0, so the first Prepend tries to allocate again instead of
    // writing through a null pointer.
    explicit ByteStringBuilder(uint32_t capacity)
        : m_buffer(static_cast<char*>(malloc(capacity))), m_capacity(m_buffer ? capacity : 0) {}
    ~ByteStringBuilder() { free(m_buffer); }

    // The bytes held sit at the end of the buffer, so adding in front moves nothing while there is
    // room. On false the content is unchanged.
    bool Prepend(const char* bytes, uint32_t length) {
        if (length > m_capacity - m_length) {
            // With capacity 255, 250 bytes held and 10 to add, only 5 are free, so the buffer
            // grows to 275. The old bytes move to offset 25 and the new ones go in at 15. The sum
            // is 64-bit so that it cannot wrap before the check.
            uint64_t grown = uint64_t(m_capacity) + 2ull * length;
            if (grown > 0x7FFFFFFF) return false;
            char* p = static_cast<char*>(malloc(size_t(grown)));
            if (!p) return false;
            if (m_length) memcpy(p + grown - m_length, m_buffer + m_capacity - m_length, m_length);
            free(m_buffer);
            m_buffer = p;
            m_capacity = uint32_t(grown);
        }
        m_length += length;
        if (length) memcpy(m_buffer + m_capacity - m_length, bytes, length);
        return true;
    }
    // Returns a separate copy that outlives the builder; the caller owns it.
    char* ToString() const {
        return TransientString::Duplicate(m_length ? m_buffer + m_capacity - m_length : "", int32_t(m_length));
    }

private:
    char* m_buffer;
    uint32_t m_capacity;
    uint32_t m_length = 0;
};

// A name the store accepts: at most 255 bytes, no control bytes.
bool IsStorableName(const char* name, uint32_t length) { return length <= 255 && !HasControlByte(name, length); }

}  // namespace

// ---------------------------------------------------------------- entries

ObjectStoreEntry::~ObjectStoreEntry() { TransientString::Free(m_name); }

// Id 0 in a link means that there is no such entry.
ObjectStoreEntry* ObjectStoreEntry::Find(uint32_t id) const { return id ? m_store->FindEntry(id) : nullptr; }

// The length is kept in one byte, hence the limit of 255. The copy is made before the old name is
// freed, so a failure leaves the entry as it was.
bool ObjectStoreEntry::SetName(const char* name, uint32_t length) {
    if (length > 255) return false;
    char* copy = TransientString::Duplicate(name, int32_t(length));
    if (!copy) return false;
    TransientString::Free(m_name);
    m_name = copy;
    m_nameLength = uint8_t(length);
    return true;
}

// Comparing the lengths first keeps memcmp within both names.
bool ObjectStoreEntry::NameIs(const char* name, uint32_t length) const {
    return m_nameLength == length && (length == 0 || memcmp(m_name, name, length) == 0);
}

void ObjectStoreEntry::MarkDirty() {
    // An unplaced entry has no record yet; writing it at offset 4 would overwrite the store
    // header. The m_dirty test keeps an entry from being queued twice.
    if (m_id == kUnplacedId || m_dirty) return;
    // Set before AddDirty, which clears it again when the list cannot take the entry.
    m_dirty = true;
    m_store->AddDirty(this);
}

void ObjectStoreEntry::Touch(bool bonus) {
    // Further calls change nothing while the bit is set, so repeated use does not add the bonus
    // again.
    if (m_flags & kTouchedBit) return;
    uint32_t clock = m_store->GetClock();
    uint32_t age = clock - m_lastUse;
    // A new entry touched at the clock it was created with has age 0, so the bonus takes its score
    // from 100 to 200.
    m_score = m_score - age * m_score * 5u / 100u + (bonus ? 100u : 0u);
    m_lastUse = clock;
    m_flags |= kTouchedBit;
    MarkDirty();
}

// Climbs the parent links and prepends each name, leaving out the top node: a leaf "7" under "gif"
// under "host" gives "host/gif/7". Returns null when memory runs out or the climb takes more steps
// than there are entries, which means that the links form a loop. The caller owns the string.
char* ObjectStoreEntry::GetPathName() {
    ByteStringBuilder path(255);
    const uint32_t top = m_store->GetTopNode();
    uint32_t limit = m_store->GetEntryCount();
    bool first = true;
    for (ObjectStoreEntry* e = this; e && e->m_id != top; e = Find(e->m_parent)) {
        if (limit-- == 0) return nullptr;
        if (!first && !path.Prepend("/", 1)) return nullptr;
        if (!path.Prepend(e->m_name, e->m_nameLength)) return nullptr;
        first = false;
    }
    return path.ToString();
}

// Searches from this entry forward only, so callers start at a first child. The entry count bounds
// the walk should the links form a loop.
ObjectStoreEntry* ObjectStoreEntry::FindSiblingByName(const char* name, uint32_t length) {
    uint32_t limit = m_store->GetEntryCount();
    for (ObjectStoreEntry* e = this; e && limit--; e = Find(e->m_nextSibling))
        if (e->NameIs(name, length)) return e;
    return nullptr;
}

// Used below the extension level, where Lookup has a component's hash and not the name it was
// stored under.
ObjectStoreEntry* ObjectStoreEntry::FindSiblingByNumber(uint32_t number) {
    uint32_t limit = m_store->GetEntryCount();
    for (ObjectStoreEntry* e = this; e && limit--; e = Find(e->m_nextSibling))
        if (e->m_number == number) return e;
    return nullptr;
}

void ObjectStoreEntry::SetFirstChild(uint32_t id) {
    // An unchanged link does not queue the parent, which saves writing its record again.
    if (m_firstChild == id) return;
    m_firstChild = id;
    MarkDirty();
}

// Corrects this entry and those after it. Entries that already name the right parent are not
// marked dirty.
void ObjectStoreEntry::SetParentOfSiblings(uint32_t parent) {
    uint32_t limit = m_store->GetEntryCount();
    for (ObjectStoreEntry* e = this; e && limit--; e = Find(e->m_nextSibling)) {
        if (e->m_parent != parent) {
            e->m_parent = parent;
            e->MarkDirty();
        }
    }
}

// Example: putting 200 after 100 in the list 100, 300 gives 100 the next link 200, gives 200 the
// links 100 and 300, and gives 300 the previous link 200. All changed records are queued, since
// each stores its own links.
void ObjectStoreEntry::InsertAfter(ObjectStoreEntry* entry) {
    ObjectStoreEntry* next = Find(m_nextSibling);
    entry->m_parent = m_parent;
    entry->m_prevSibling = m_id;
    entry->m_nextSibling = m_nextSibling;
    if (next) {
        next->m_prevSibling = entry->m_id;
        next->MarkDirty();
    }
    // Overwritten last, because the new entry and the lookup of the old successor both need the
    // former value.
    m_nextSibling = entry->m_id;
    MarkDirty();
    entry->MarkDirty();
}

void ObjectStoreEntry::InsertBefore(ObjectStoreEntry* entry) {
    ObjectStoreEntry* prev = Find(m_prevSibling);
    entry->m_parent = m_parent;
    entry->m_nextSibling = m_id;
    entry->m_prevSibling = m_prevSibling;
    if (prev) {
        prev->m_nextSibling = entry->m_id;
        prev->MarkDirty();
    } else if (ObjectStoreEntry* parent = Find(m_parent)) {
        // With no entry before this one, the new entry becomes the head of the list, and the
        // parent has to name it.
        parent->SetFirstChild(entry->m_id);
    }
    m_prevSibling = entry->m_id;
    MarkDirty();
    entry->MarkDirty();
}

// Keeps siblings in ascending order of m_number and must be called on the first of them. An equal
// number goes behind those present: adding 20 to 10, 20, 30 stops at 30 and inserts before it.
void ObjectStoreEntry::InsertSorted(ObjectStoreEntry* entry) {
    uint32_t limit = m_store->GetEntryCount();
    ObjectStoreEntry* e = this;
    for (;;) {
        if (e->m_number > entry->m_number) {
            e->InsertBefore(entry);
            return;
        }
        ObjectStoreEntry* next = Find(e->m_nextSibling);
        // At the end of the list, or once the step limit is used up, the entry goes in after the
        // last one reached.
        if (!next || limit-- == 0) break;
        e = next;
    }
    e->InsertAfter(entry);
}

void ObjectStoreEntry::AddChild(ObjectStoreEntry* child) {
    child->m_parent = m_id;
    if (ObjectStoreEntry* first = Find(m_firstChild)) {
        first->InsertSorted(child);
    } else {
        // An only child must not keep sibling links from an earlier place in the tree.
        child->m_prevSibling = child->m_nextSibling = 0;
        SetFirstChild(child->m_id);
        child->MarkDirty();
    }
}

// The id changes before MarkDirty, which would ignore an entry still at kUnplacedId. The index key
// and the links that siblings hold to the old id are not altered here.
void ObjectStoreEntry::ChangeId(uint32_t id) {
    m_id = id;
    MarkDirty();
    ObjectStoreEntry* parent = Find(m_parent);
    // Under a parent with no children this entry becomes the only child, so its sibling links are
    // cleared too.
    if (parent && parent->m_firstChild == 0) {
        m_prevSibling = m_nextSibling = 0;
        parent->SetFirstChild(id);
    }
}

// Hooks the entry in under the parent its m_parent names, and does nothing if that parent is not
// in the index.
void ObjectStoreEntry::Attach() {
    ObjectStoreEntry* parent = Find(m_parent);
    if (!parent) return;
    if (parent->m_firstChild != m_id) parent->AddChild(this);
    // The first child is looked up afresh because AddChild may just have changed it.
    if (ObjectStoreEntry* first = Find(parent->m_firstChild)) first->SetParentOfSiblings(parent->m_id);
}

// Takes the entry out from between its parent and siblings but keeps its own m_firstChild, so its
// children stay attached to it.
void ObjectStoreEntry::Unlink() {
    ObjectStoreEntry* parent = Find(m_parent);
    ObjectStoreEntry* prev = Find(m_prevSibling);
    ObjectStoreEntry* next = Find(m_nextSibling);
    // Only the entry its parent names as first child hands that link on.
    if (parent && parent->m_firstChild == m_id) parent->SetFirstChild(m_nextSibling);
    // A neighbour is changed only if it still points back here, so an outdated link in this entry
    // cannot damage another list.
    if (prev && prev->m_nextSibling == m_id) {
        prev->m_nextSibling = m_nextSibling;
        prev->MarkDirty();
    }
    if (next && next->m_prevSibling == m_id) {
        next->m_prevSibling = m_prevSibling;
        next->MarkDirty();
    }
    m_parent = m_prevSibling = m_nextSibling = 0;
    MarkDirty();
}

// ---------------------------------------------------------------- the store

ObjectStore::ObjectStore()
    : m_index(new (std::nothrow) EntryIndex), m_dirty(new (std::nothrow) DirtyList) {}

// Queued changes are not written here; Shutdown calls Flush before the delete.
ObjectStore::~ObjectStore() {
    if (m_file) fclose(m_file);
    delete m_writer;
    delete m_dirty;
    delete m_index;
}

// Besides its plain use, this count is the step limit of the link walks: a walk without a loop
// cannot visit more entries than exist.
uint32_t ObjectStore::GetEntryCount() const { return m_index ? m_index->Count() : 0; }

ObjectStoreEntry* ObjectStore::FindEntry(uint32_t id) const { return id ? m_index->Find(id) : nullptr; }

bool ObjectStore::AddEntry(ObjectStoreEntry* entry) {
    if (!m_index->Put(entry->m_id, entry)) return false;
    // The first live entry added to a store without a top node becomes the top.
    if (m_topNode == 0 && entry->IsLive()) m_topNode = entry->m_id;
    return true;
}

// Once the flag is set, Insert and Lookup do nothing, and Flush marks the header instead of
// writing records. The message is logged on the first call only.
void ObjectStore::Disable() {
    if (!m_disabled) ENGINE_LOG(kLogError, "Object store disabled until the engine stops");
    m_disabled = true;
}

void ObjectStore::AddDirty(ObjectStoreEntry* entry) {
    // Without a node the header is simply not rewritten; the store cannot vouch for the file.
    if (!m_dirty->Add(entry)) {
        // The entry is not in the list, so its flag must not say that it is.
        entry->m_dirty = false;
        Disable();
    }
}

// Deletes an entry that is in the index. It leaves the index first, so that no lookup during the
// relinking below can find it.
void ObjectStore::RemoveEntry(ObjectStoreEntry* entry) {
    m_index->Remove(entry->m_id);
    if (entry->m_dirty) m_dirty->Remove(entry);
    entry->m_dirty = false;
    if (m_lastCreated == entry) m_lastCreated = nullptr;
    if (entry->IsLive()) {
        // A removed top is succeeded by its next sibling or, failing that, by its first child.
        // This is read before both links are cleared.
        if (m_topNode == entry->m_id) m_topNode = entry->m_nextSibling ? entry->m_nextSibling : entry->m_firstChild;
        // Its children keep their records but lose their parent.
        uint32_t limit = GetEntryCount();
        for (ObjectStoreEntry* c = FindEntry(entry->m_firstChild); c && limit--; c = FindEntry(c->m_nextSibling)) {
            c->m_parent = 0;
            c->MarkDirty();
        }
        entry->m_firstChild = 0;
        entry->Unlink();
        // Unlink has marked the entry dirty again. Left in the list, the pointer would dangle
        // after the delete and the next Flush would use it.
        if (entry->m_dirty) m_dirty->Remove(entry);
        entry->m_dirty = false;
    }
    // Written directly, because the entry is about to go and can no longer pass through the dirty
    // list.
    WriteFlagsByte(entry->m_id, 0);
    delete entry;
}

// Takes an entry that never made it into the index back out of the tree.
void ObjectStore::DiscardEntry(ObjectStoreEntry* entry) {
    entry->Unlink();
    if (entry->m_dirty) m_dirty->Remove(entry);
    if (m_lastCreated == entry) m_lastCreated = nullptr;
    delete entry;
}

// Climbs from parent to the top node; a missing or freed entry on the way, or a loop, gives false.
// If parent is the top itself, only the final check applies.
bool ObjectStore::AncestorsAlive(uint32_t parent) const {
    uint32_t limit = GetEntryCount();
    for (uint32_t id = parent; id != m_topNode;) {
        ObjectStoreEntry* e = FindEntry(id);
        if (!e || !e->IsLive() || limit-- == 0) return false;
        id = e->m_parent;
    }
    ObjectStoreEntry* top = FindEntry(m_topNode);
    return top && top->IsLive();
}

// The result is not yet in the index or linked to siblings; it only names its parent by id. The
// caller has to pass it to the writer's Place, which gives it a position.
ObjectStoreEntry* ObjectStore::CreateEntry(const char* name, uint32_t nameLength, uint32_t number, uint64_t stamp,
                                           uint32_t parent, uint32_t dataLength) {
    auto* e = new (std::nothrow) ObjectStoreEntry(this);
    if (!e) return nullptr;
    if (!e->SetName(name, nameLength)) {
        delete e;
        return nullptr;
    }
    e->m_flags = kLiveFlags;
    e->m_number = number;
    e->m_id = kUnplacedId;
    e->m_parent = parent;
    e->m_stamp = stamp;
    e->m_lastUse = m_clock;
    e->m_score = 100;
    e->m_dataLength = dataLength;
    m_lastCreated = e;
    return e;
}

// A node has data length 0, which is how Lookup tells it from a leaf. The id is set only on OS_OK
// and read after Place, since before that it is still kUnplacedId.
int ObjectStore::CreateNode(const char* name, uint32_t nameLength, uint32_t number, uint64_t stamp, uint32_t parent,
                            uint32_t* id) {
    ObjectStoreEntry* e = CreateEntry(name, nameLength, number, stamp, parent, 0);
    if (!e) return OS_FILE_ERROR;
    int status = m_writer->Place(e, nullptr);
    if (status != OS_OK) return status;
    e->Touch(true);
    *id = e->m_id;
    return OS_OK;
}

// Frees the childless children of a node that gets a new leaf (its old leaf above
// all); children with descendants of their own stay linked, so no live record is
// ever left under a freed one.
void ObjectStore::FreeChildLeaves(ObjectStoreEntry* node) {
    uint32_t limit = GetEntryCount();
    ObjectStoreEntry* c = FindEntry(node->m_firstChild);
    while (c && limit--) {
        // Read before Unlink, which sets the links of c to 0.
        ObjectStoreEntry* next = FindEntry(c->m_nextSibling);
        if (c->m_firstChild == 0) {
            c->Unlink();
            // The entry stays in the index without its live flags, and its record is rewritten as
            // freed at the next Flush.
            c->m_flags = 0;
            c->MarkDirty();
        }
        c = next;
    }
}

// Stores data under a key path such as "host/gif/17/42", replacing the old leaf there. OS_OK does
// not prove that the data was stored: it is also returned for a disabled store, a malformed path,
// a failed allocation and an entry the writer dropped.
int ObjectStore::Insert(const char* keyPath, int keyLength, const uint8_t* data, uint32_t dataLength, uint64_t stamp,
                        uint32_t number) {
    if (m_disabled || !m_writer || !keyPath || keyLength <= 0 || (dataLength && !data)) return OS_OK;

    // Without a number from the caller, the checksum of the data serves as both the leaf's number
    // and its name.
    const uint32_t leafNumber = number ? number : Crc32(data, dataLength);
    char leafName[16];
    const uint32_t leafNameLength = uint32_t(snprintf(leafName, sizeof leafName, "%u", leafNumber));
    const uint64_t leafSize = uint64_t(kRecordFixedSize) + leafNameLength + dataLength;
    // The leaf must leave room in the ring for the header of a free record as well. The sizes are
    // added in 64 bits, so a huge dataLength cannot wrap past the test.
    if (leafSize + kFreeHeaderSize > uint64_t(m_sizeField - 1) - m_ringStart) return OS_TOO_LARGE;

    // Tokens: host, extension, then decimal component hashes; every one a storable name.
    struct Token { const char* p; uint32_t n; uint32_t number; };
    // Only the extension may be empty, so two characters per token plus a margin is enough:
    // "a//1/2" has 6 characters and 4 tokens, and gets 5 slots.
    const int maxTokens = keyLength / 2 + 2;
    Token* tokens = static_cast<Token*>(malloc(sizeof(Token) * size_t(maxTokens)));
    if (!tokens) return OS_OK;
    int count = 0;
    bool ok = true;
    for (int start = 0; ok;) {
        int end = start;
        while (end < keyLength && keyPath[end] != '/') ++end;
        // Tokens point into keyPath and are not terminated, so the length must go with them. For
        // "host/gif/17/42" the numbers are 0, 0, 17 and 42.
        Token t{keyPath + start, uint32_t(end - start), 0};
        ok = count < maxTokens && IsStorableName(t.p, t.n) &&
             (count >= 2 ? ParseWholeDecimalU32(t.p, t.n, &t.number) : (count == 1 || t.n > 0));
        if (ok) tokens[count++] = t;
        if (end >= keyLength) break;
        start = end + 1;
    }
    ok = ok && count >= 2;

    uint32_t nodeId = m_topNode;
    int status = OS_OK;
    for (int i = 0; ok && i < count; ++i) {
        // Looked up by id on each round, since CreateNode hands back an id and not a pointer.
        ObjectStoreEntry* node = FindEntry(nodeId);
        if (!node || !node->IsLive()) {
            ok = false;
            break;
        }
        ObjectStoreEntry* first = FindEntry(node->m_firstChild);
        ObjectStoreEntry* child = nullptr;
        // Host and extension are matched by name, deeper levels by number, just as Lookup does it.
        if (first) child = i < 2 ? first->FindSiblingByName(tokens[i].p, tokens[i].n)
                                 : first->FindSiblingByNumber(tokens[i].number);
        if (child) {
            nodeId = child->m_id;
            continue;
        }
        status = CreateNode(tokens[i].p, tokens[i].n, tokens[i].number, stamp, nodeId, &nodeId);
        if (status != OS_OK) ok = false;
    }
    free(tokens);
    // A dropped entry is no error for the caller; the object is just not kept.
    if (status == OS_DROPPED) return OS_OK;
    if (status != OS_OK) return status;
    if (!ok) return OS_OK;

    ObjectStoreEntry* last = FindEntry(nodeId);
    if (!last) return OS_OK;
    // The old leaf goes before the new one is placed. If a later step fails, the path is left
    // without it.
    FreeChildLeaves(last);
    ObjectStoreEntry* leaf = CreateEntry(leafName, leafNameLength, leafNumber, stamp, nodeId, dataLength);
    if (!leaf) return OS_OK;
    status = m_writer->Place(leaf, data);
    if (status == OS_DROPPED) return OS_OK;
    if (status != OS_OK) return status;
    leaf->Touch(true);
    return OS_OK;
}

// Returns the entry's bytes in a new buffer that the caller owns, or null if there are none,
// memory runs out or the read comes up short.
LinearBuffer* ObjectStore::GetData(ObjectStoreEntry* entry) {
    if (!entry || entry->m_dataLength == 0 || entry->m_dataLength > 0x7FFFFFFF || !m_file) return nullptr;
    auto* buffer = new (std::nothrow) LinearBuffer(int32_t(entry->m_dataLength));
    if (!buffer) return nullptr;
    char* p = buffer->Extend(int32_t(entry->m_dataLength));
    // The data follows the fixed fields and the name: for a record at 1000 with an 8-byte name it
    // starts at 1008 + kRecordFixedSize.
    const uint64_t at = uint64_t(entry->m_id) + kRecordFixedSize + entry->m_nameLength;
    // The seek also meets the stdio rule that a read may not directly follow a write on the same
    // stream. The offset is held to 31 bits because long has 32 bits on some platforms.
    if (!p || at > 0x7FFFFFFF || fseek(m_file, long(at), SEEK_SET) != 0 ||
        fread(p, 1, entry->m_dataLength, m_file) != entry->m_dataLength) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

// Walks the canonical URL token by token and then searches below the node reached, so a hit may
// belong to a longer or neighbouring path; pathName reports which entry was used. The caller owns
// both the buffer and the path. The stamp is written only on a hit.
LinearBuffer* ObjectStore::Lookup(const char* url, int urlLength, const char* ext, int extLength, char** pathName,
                                  uint64_t* stamp) {
    if (pathName) *pathName = nullptr;
    if (m_disabled || !url || extLength < 0 || (extLength && !ext)) return nullptr;
    char* c = CanonicalizeURL(url, urlLength);
    if (!c) return nullptr;

    ObjectStoreEntry* node = nullptr;
    ObjectStoreEntry* top = FindEntry(m_topNode);
    int token = 0;
    bool found = top != nullptr;
    for (char* p = c; found && *p;) {
        while (*p == '/') ++p;
        if (!*p) break;
        char* end = p;
        while (*end && *end != '/') ++end;
        // The separator is replaced by a terminator so that HashString sees one component, and it
        // is put back before the walk goes on or stops.
        const char saved = *end;
        *end = 0;
        if (token == 1) {
            ObjectStoreEntry* host = top->m_firstChild ? FindEntry(top->m_firstChild) : nullptr;
            host = host ? host->FindSiblingByName(p, uint32_t(end - p)) : nullptr;
            ObjectStoreEntry* first = host ? FindEntry(host->m_firstChild) : nullptr;
            node = first ? first->FindSiblingByName(ext, uint32_t(extLength)) : nullptr;
            found = node != nullptr;
        } else if (token > 1) {
            ObjectStoreEntry* first = FindEntry(node->m_firstChild);
            if (!first) {
                // A node without children has nothing below it to search, so this is a miss.
                found = false;
            } else if (ObjectStoreEntry* child = first->FindSiblingByNumber(uint32_t(HashString(p)))) {
                node = child;
            } else {
                *end = saved;
                break;  // the deepest shared node
            }
        }
        *end = saved;
        ++token;
        p = end;
    }
    TransientHeap::GetInstance()->Free(c);
    if (!found || !node) return nullptr;


    // Breadth first from the node reached: the first live entry with data.
    const uint32_t limit = GetEntryCount();
    // One slot per entry plus one. With 3 entries there are 4 slots, and the test tail <= limit
    // allows a last write at index 3; it also ends a walk over looping links.
    uint32_t* queue = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (size_t(limit) + 1)));
    if (!queue) return nullptr;
    uint32_t head = 0, tail = 0;
    ObjectStoreEntry* hit = nullptr;
    queue[tail++] = node->m_id;
    while (head < tail && !hit) {
        ObjectStoreEntry* e = FindEntry(queue[head++]);
        if (!e) continue;
        // Nearer levels are taken first, so the data closest to the node reached wins.
        if (e->IsLive() && e->m_dataLength > 0) {
            hit = e;
            break;
        }
        for (ObjectStoreEntry* k = FindEntry(e->m_firstChild); k && tail <= limit; k = FindEntry(k->m_nextSibling))
            queue[tail++] = k->m_id;
    }
    free(queue);
    if (!hit) return nullptr;
    LinearBuffer* data = GetData(hit);
    if (!data) return nullptr;
    // This can still be null on a hit, when the path cannot be built.
    if (pathName) *pathName = hit->GetPathName();
    if (stamp) *stamp = hit->m_stamp;
    return data;
}

// ---------------------------------------------------------------- file

bool ObjectStore::WriteAt(uint32_t offset, const void* data, uint32_t length) {
    if (!m_file || fseek(m_file, long(offset), SEEK_SET) != 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // A short write is continued where it stopped; only a write of nothing counts as failure.
        size_t n = fwrite(p, 1, length, m_file);
        if (n == 0) return false;
        p += n;
        length -= uint32_t(n);
    }
    return true;
}

bool ObjectStore::WriteFlagsByte(uint32_t id, uint8_t flags) {
    if (id < m_ringStart) return true;  // the header and the root are never given up
    return WriteAt(id, &flags, 1);
}

// Writes the fixed fields and the name but not the data, which stays in place behind them. Two
// bytes, the name and ten 4-byte values make 49 bytes for a 7-byte name.
bool ObjectStore::WriteRecordHeader(ObjectStoreEntry* e) {
    uint8_t h[kRecordFixedSize + 255];
    uint8_t* p = h;
    *p++ = uint8_t(e->m_flags & 0xF0);
    *p++ = e->m_nameLength;
    if (e->m_nameLength) memcpy(p, e->m_name, e->m_nameLength);
    p += e->m_nameLength;
    const uint32_t fields[10] = {e->m_number,      e->m_reserved,    e->m_parent,           e->m_firstChild,
                                 e->m_nextSibling, e->m_prevSibling, uint32_t(e->m_stamp),  e->m_lastUse,
                                 e->m_score,       e->m_dataLength};
    for (uint32_t v : fields) PutU32BE(p, v), p += 4;
    return WriteAt(e->m_id, h, uint32_t(p - h));
}

void ObjectStore::FlushFile() {
    if (m_file) fflush(m_file);
}

// The single flag byte at 28 shifts the later fields to odd offsets. Create writes the same layout
// by hand, so the two must change together.
void ObjectStore::SerializeHeader(uint8_t* out) const {
    for (int i = 0; i < 4; ++i) PutU32BE(out + 4 * i, m_reservedWords[i]);
    PutU32BE(out + 16, m_sizeField);
    PutU32BE(out + 20, m_topNode);
    PutU32BE(out + 24, m_reserved24);
    out[28] = m_headerFlags;
    PutU32BE(out + 29, m_clock);
    PutU32BE(out + 33, m_writer ? m_writer->GetCursor() : m_loadedCursor);
    PutU32BE(out + 37, m_ringStart);
}

// Writes the header, then the queued records, and finally empties the stdio buffer. The dirty list
// is empty afterwards, even if the store is disabled or a write fails.
void ObjectStore::Flush() {
    if (!m_file) return;
    // A disabled store marks its header with 255 in the first two words and leaves the queued
    // records unwritten.
    if (m_disabled) m_reservedWords[0] = m_reservedWords[1] = 255;
    uint8_t header[kStoreHeaderSize];
    SerializeHeader(header);
    if (!WriteAt(0, header, sizeof header)) {
        Disable();
    } else if (!m_disabled) {
        // The flag is cleared as an entry leaves the list, so that a later change can queue it
        // again.
        for (ObjectStoreEntry* e; (e = m_dirty->PopFront()) != nullptr;) {
            e->m_dirty = false;
            if (!m_disabled && !WriteRecordHeader(e)) Disable();
        }
    }
    while (ObjectStoreEntry* e = m_dirty->PopFront()) e->m_dirty = false;
    fflush(m_file);
}

// Writes an empty store through a file handle of its own and does not load it; OpenAtStart has to
// call Open afterwards. An existing file at path is overwritten. The size is in bytes.
int ObjectStore::Create(const char* path, uint32_t size, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
    if (!path || size < 2 || uint64_t(size) + kSizeFieldExtra > 0x7FFFFFFF) {
        m_disabled = true;
        return OS_FILE_ERROR;
    }
    FILE* f = fopen(path, "wb");
    if (!f) {
        m_disabled = true;
        return OS_FILE_ERROR;
    }
    // Header, the root, and one free record over the whole ring.
    uint8_t head[kStoreRingStart + kFreeHeaderSize] = {};
    PutU32BE(head + 0, w1), PutU32BE(head + 4, w2), PutU32BE(head + 8, w3), PutU32BE(head + 12, w4);
    PutU32BE(head + 16, size + kSizeFieldExtra);
    PutU32BE(head + 20, kStoreRootId);
    PutU32BE(head + 33, kStoreRingStart);
    PutU32BE(head + 37, kStoreRingStart);
    uint8_t* root = head + kStoreRootId;
    root[0] = kLiveFlags;
    root[1] = 10;
    memcpy(root + 2, "DBROOTNODE", 10);
    uint8_t* freeRecord = head + kStoreRingStart;
    freeRecord[1] = 4;
    memcpy(freeRecord + 2, "FREE", 4);
    PutU32BE(freeRecord + 6, 0xFFFFFFFFu);
    // The last header field is the data length, as in WriteRecordHeader: the free record claims
    // the size - 2 zero bytes written below. This is why a size under 2 is refused.
    PutU32BE(freeRecord + kFreeHeaderSize - 4, size - 2);
    bool ok = fwrite(head, 1, sizeof head, f) == sizeof head;

    static const uint8_t zeros[65536] = {};
    // A size of 150000 leaves 149998 bytes, written as 65536, 65536 and 18926.
    for (uint32_t left = size - 2; ok && left > 0;) {
        size_t n = fwrite(zeros, 1, left < sizeof zeros ? left : sizeof zeros, f);
        if (n == 0) ok = false;
        left -= uint32_t(n);
    }
    // Buffered bytes may be written only at this point, so a full disk can first show up in
    // fclose.
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        m_disabled = true;
        return OS_FILE_ERROR;
    }
    return OS_OK;
}

// ---------------------------------------------------------------- life

int ObjectStore::Open(const char* path) {
    // Any earlier store is flushed and closed first, so that its changes are in the file before it
    // is read.
    Shutdown();
    s_instance = new (std::nothrow) ObjectStore;
    if (!s_instance) return OS_CANNOT_OPEN;
    if (!s_instance->m_index || !s_instance->m_dirty || !s_instance->m_index->IsValid()) {
        s_instance->m_disabled = true;
        return OS_CANNOT_OPEN;
    }
    return s_instance->Load(path);
}

void ObjectStore::Shutdown() {
    if (!s_instance) return;
    // Only a store with a writer is flushed, since the ring cursor in the header comes from it.
    if (s_instance->m_writer) s_instance->Flush();
    delete s_instance;
    s_instance = nullptr;
}

// Accepts 1 to 255 bytes without control bytes, separators or the characters Windows reserves.
// "cache.db" passes; "." and "a..b" do not.
bool ObjectStore::IsBareFileName(const char* name) {
    if (!name || !*name) return false;
    size_t n = strlen(name);
    if (n > 255 || strstr(name, "..")) return false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = uint8_t(name[i]);
        if (IsControlByte(c) || strchr("\\/:*?\"<>|", c)) return false;
    }
    return strcmp(name, ".") != 0;
}

// Clamped before multiplying, so the result fits 32 bits: 0 gives 1024 bytes, 5 gives 5120, and
// anything above the maximum gives 1 GB.
uint32_t ObjectStore::ClampStoreSize(uint64_t sizeKb) {
    if (sizeKb < kMinStoreKb) sizeKb = kMinStoreKb;
    if (sizeKb > kMaxStoreKb) sizeKb = kMaxStoreKb;
    return uint32_t(sizeKb * 1024);
}

bool ObjectStore::OpenAtStart(const char* path, uint32_t sizeKb) {
    if (!path) return false;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    // The name comes from a property the log-in reply may set: a bare name in the folder given.
    if (!IsBareFileName(name) || strstr(path, "..")) {
        ENGINE_LOG(kLogError, "Object store file name refused: %s", path);
        return false;
    }

    int status = Open(path);
    // Only these two results lead to a new, empty store in place of the file.
    if (status == OS_CANNOT_OPEN || status == OS_DAMAGED) {
        const uint32_t size = ClampStoreSize(sizeKb);
        ENGINE_LOG(kLogInfo, "Object store %s not loaded (%d); creating it with %u bytes", path, status, size);
        ObjectStore* store = GetInstance();
        if (!store || store->Create(path, size, 0, 0, 0, 0) != OS_OK) {
            ENGINE_LOG(kLogError, "Object store %s cannot be created", path);
            Shutdown();
            return false;
        }
        // Create has only written the file, so the instance is dropped and a fresh one loads it.
        Shutdown();
        status = Open(path);
        if (status != OS_OK) {
            ENGINE_LOG(kLogError, "Object store %s does not load after creation (%d)", path, status);
            Shutdown();
            return false;
        }
    }
    // What was loaded, so that a store the last run left can be told from a new one.
    ObjectStore* store = GetInstance();
    ENGINE_LOG(kLogInfo, "Object store %s loaded: %u records", path, store ? store->GetEntryCount() : 0u);
    return true;
}
