/*
 * Reads named performance counters of one object through the registry, with one class for Windows
 * 9x and one for the NT family behind a common base. A caller creates a monitor, enables items by
 * name, calls Snapshot and then fetches values by slot index; GetValue itself queries nothing. On
 * 9x each item is a registry value of its own, while on NT one binary block describes the object
 * and PerfTitleDatabase translates its title indexes to names. A failed Snapshot leaves the values
 * of the last successful one in place.
 */
#include "Shared/PerfMonitor.h"

#include <windows.h>
#include <winperf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Shared/Sys/SystemCalls.h"
#include "Shared/TextCopy.h"

namespace {

// Past this the system is not answering sensibly; give up rather than grow for ever.
const DWORD kMaxPerfData = 64u * 1024 * 1024;

bool IsWin9x() { return (Win32::GetVersion() & 0x80000000u) != 0; }

// Copies a name into a slot; false when it is empty or does not fit.
bool CopyName(char* slot, size_t size, const char* name) {
    return name && *name && CopyTextIfFits(slot, size, name);
}

// Reads a value of HKEY_PERFORMANCE_DATA into data, growing it while the system asks for more.
bool QueryPerformanceData(const char* valueName, std::vector<char>& data, DWORD initial, DWORD step) {
    data.assign(initial, 0);
    for (;;) {
        // The size goes in as room and comes out as length, so it is set anew from the buffer on
        // each try.
        DWORD size = DWORD(data.size());
        DWORD type = 0;
        LONG result = Win32::RegQueryValueExA(HKEY_PERFORMANCE_DATA, valueName, nullptr, &type,
                                              reinterpret_cast<BYTE*>(data.data()), &size);
        if (result == ERROR_SUCCESS) {
            // Although this key is predefined, querying it opens the counter providers, and
            // closing it releases them. Each way out of the loop therefore closes it.
            Win32::RegCloseKey(HKEY_PERFORMANCE_DATA);
            // Cut to the length reported, so that later bounds checks measure real data and not
            // the zeroed rest of the buffer.
            data.resize(size < data.size() ? size : data.size());
            return true;
        }
        if (result != ERROR_MORE_DATA) {
            Win32::RegCloseKey(HKEY_PERFORMANCE_DATA);
            return false;
        }
        DWORD grown = DWORD(data.size()) + step;
        // This key need not report a useful size when the buffer is too small, so the buffer grows
        // by at least step. A larger reported size is taken with step as margin: from 4096 with
        // step 1024 the next size is 5120, but 11024 if 10000 was reported.
        if (size > data.size() && size + step > grown) grown = size + step;
        if (grown > kMaxPerfData) {
            Win32::RegCloseKey(HKEY_PERFORMANCE_DATA);
            return false;
        }
        data.assign(grown, 0);
    }
}

// A record of `length` bytes at `offset` lies inside the data.
bool Fits(const std::vector<char>& data, size_t offset, size_t length) {
    // Subtracting after the first test avoids the overflow that offset + length could have. With
    // 100 bytes of data, offset 90 and length 20 compare 20 with 10 and fail.
    return offset <= data.size() && length <= data.size() - offset;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PerfMonitor::PerfMonitor(const char* objectName) {
    memset(m_objectName, 0, sizeof m_objectName);
    memset(m_items, 0, sizeof m_items);
    memset(m_values, 0, sizeof m_values);
    // The copy stops one byte short of the zeroed array, so a name that is too long is cut but
    // still ends in a zero.
    if (objectName) strncpy(m_objectName, objectName, kNameSize - 1);
}

bool PerfMonitor::Enable(const char* itemName, uint32_t* index) {
    // The first slot with an empty text is taken. As slots are emptied only all together, the
    // enabled items fill 0 to m_enabledCount - 1 without gaps, which the loops of the derived
    // classes rely on. A name enabled twice takes two slots.
    for (uint32_t i = 0; i < kMaxItems; ++i) {
        if (m_items[i][0]) continue;
        if (!CopyName(m_items[i], kNameSize, itemName)) return false;
        if (index) *index = i;
        ++m_enabledCount;
        return true;
    }
    return false;
}

bool PerfMonitor::Disable() {
    memset(m_items, 0, sizeof m_items);
    m_enabledCount = 0;
    return true;
}

bool PerfMonitor::GetValue(uint32_t* value, uint32_t index) {
    // An enabled slot answers even before a Snapshot, with whatever it held until then, so callers
    // need a successful Snapshot first.
    if (!IsItemEnabled(index) || !value) return false;
    *value = m_values[index];
    return true;
}

bool PerfMonitor::IsItemEnabled(uint32_t index) const { return index < kMaxItems && m_items[index][0] != 0; }

// ---------------------------------------------------------------------------------------------

Win9xPerfMonitor::Win9xPerfMonitor(const char* objectName) : PerfMonitor(objectName) {
    memset(m_keys, 0, sizeof m_keys);
}

bool Win9xPerfMonitor::Enable(const char* itemName, uint32_t* index) {
    if (!itemName || !*itemName) return false;
    // The row behind the item slots is scratch space: the key is needed before it is known whether
    // and where the item gets a slot.
    char* key = m_keys[kMaxItems];
    int n = snprintf(key, kKeySize, "%s\\%s", m_objectName, itemName);
    // snprintf returns the length the whole text would have, so a result of kKeySize or more means
    // the key was cut and would name something else.
    if (n < 0 || size_t(n) >= kKeySize) return false;
    HKEY start = nullptr;
    if (Win32::RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats\\StartStat", 0, KEY_READ, &start) != ERROR_SUCCESS) return false;
    // Reading the value starts the statistic; the data itself is of no use.
    BYTE data[16];
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG result = Win32::RegQueryValueExA(start, key, nullptr, &type, data, &size);
    Win32::RegCloseKey(start);
    if (result != ERROR_SUCCESS) return false;
    // The slot is taken only after the system has accepted the key, so an unknown item uses none
    // up.
    uint32_t slot = 0;
    if (!PerfMonitor::Enable(itemName, &slot)) return false;
    memcpy(m_keys[slot], key, kKeySize);
    if (index) *index = slot;
    return true;
}

bool Win9xPerfMonitor::Disable() {
    // Unlike the base class, which reports success even with nothing to do, this fails when no
    // item is enabled.
    if (m_enabledCount == 0) return false;
    bool stopped = true;
    HKEY stop = nullptr;
    if (Win32::RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats\\StopStat", 0, KEY_READ, &stop) == ERROR_SUCCESS) {
        for (uint32_t i = 0; i < m_enabledCount; ++i) {
            BYTE data[16];
            DWORD size = sizeof data;
            DWORD type = 0;
            // A failure is only noted, so the remaining statistics are still stopped.
            if (Win32::RegQueryValueExA(stop, m_keys[i], nullptr, &type, data, &size) != ERROR_SUCCESS) stopped = false;
        }
        Win32::RegCloseKey(stop);
    } else {
        stopped = false;
    }
    // Keys and slots are cleared even if stopping failed; false then still means an empty monitor
    // that can be filled again.
    memset(m_keys, 0, sizeof m_keys);
    return PerfMonitor::Disable() && stopped;
}

bool Win9xPerfMonitor::Snapshot() {
    if (m_enabledCount == 0) return false;
    HKEY stats = nullptr;
    if (Win32::RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats\\StatData", 0, KEY_READ, &stats) != ERROR_SUCCESS) return false;
    // Values are gathered here and copied only when every item was read, so m_values never mixes
    // two snapshots.
    uint32_t values[kMaxItems];
    bool read = true;
    for (uint32_t i = 0; i < m_enabledCount && read; ++i) {
        DWORD value = 0;
        // This is the room promised to the system, so m_valueSize must not exceed the 4 bytes of
        // value. A shorter answer counts as a failed read.
        DWORD size = m_valueSize;
        DWORD type = 0;
        read = Win32::RegQueryValueExA(stats, m_keys[i], nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                   ERROR_SUCCESS &&
               size == m_valueSize;
        values[i] = value;
    }
    Win32::RegCloseKey(stats);
    if (!read) return false;
    memcpy(m_values, values, m_enabledCount * sizeof values[0]);
    return true;
}

// ---------------------------------------------------------------------------------------------

PerfTitleDatabase::PerfTitleDatabase() {
    HKEY perflib = nullptr;
    if (Win32::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows nt\\currentversion\\perflib", 0,
                             KEY_READ, &perflib) != ERROR_SUCCESS)
        return;
    DWORD last = 0;
    DWORD size = sizeof last;
    DWORD type = 0;
    LONG result = Win32::RegQueryValueExA(perflib, "Last Counter", nullptr, &type, reinterpret_cast<BYTE*>(&last), &size);
    Win32::RegCloseKey(perflib);
    if (result != ERROR_SUCCESS || size != sizeof last) return;

    std::vector<char> text;
    // 009 is the English title list, so object and item names must be the English ones, whatever
    // language Windows runs in.
    if (!QueryPerformanceData("Counter 009", text, 4096, 1024)) return;
    text.push_back(0);   // the walk below never runs off an unterminated list
    text.push_back(0);
    // m_titles will point into m_text, so the text moves to its final place first and must not
    // change afterwards.
    m_text.swap(text);
    m_lastIndex = last;
    // The last index is itself valid, hence one more entry: 10 gives entries 0 to 10. Indexes
    // missing from the list stay null, and users of GetTitle must test for that.
    m_titles.assign(size_t(last) + 1, nullptr);
    // Pairs of texts, a decimal index and its name, ended by an empty text.
    const char* at = m_text.data();
    // The end lies before the two added zeros, so a strlen started below it stops at one of them
    // at the latest.
    const char* end = m_text.data() + m_text.size() - 2;
    while (at < end && *at) {
        const char* number = at;
        at += strlen(at) + 1;
        if (at >= end) break;
        const char* name = at;
        at += strlen(at) + 1;
        char* rest = nullptr;
        unsigned long index = strtoul(number, &rest, 10);
        // A text that does not start as a number, or an index beyond the table, ends the walk; the
        // titles found so far are kept.
        if (rest == number || index > last) break;
        m_titles[index] = name;
    }
}

const char* PerfTitleDatabase::GetTitle(uint32_t index) const {
    return index < m_titles.size() ? m_titles[index] : nullptr;
}

uint32_t PerfTitleDatabase::GetIndex(const char* name) const {
    if (!name) return 0;
    // Index 0 is skipped because 0 is the answer for "not found". If several indexes share a name,
    // the lowest wins.
    for (size_t i = 1; i < m_titles.size(); ++i)
        if (m_titles[i] && _stricmp(m_titles[i], name) == 0) return uint32_t(i);
    return 0;
}

// ---------------------------------------------------------------------------------------------

WinNTPerfMonitor::WinNTPerfMonitor(const char* objectName, uint32_t instance)
    : PerfMonitor(objectName), m_titles(new (std::nothrow) PerfTitleDatabase), m_instance(instance) {}

bool WinNTPerfMonitor::Snapshot() {
    // m_titles is null if its allocation failed, as the constructor uses the non-throwing new, and
    // it is empty if the titles could not be read.
    if (m_enabledCount == 0 || !m_titles || m_titles->IsEmpty()) return false;
    uint32_t objectIndex = m_titles->GetIndex(m_objectName);
    if (objectIndex == 0) return false;

    char valueName[16];
    // The decimal index as value name asks for this object alone: 238 gives "238 ". The system may
    // still add related objects, so the loop below searches for the right one.
    snprintf(valueName, sizeof valueName, "%u ", objectIndex);
    std::vector<char> data;
    if (!QueryPerformanceData(valueName, data, 4096, 4096)) return false;
    if (!Fits(data, 0, sizeof(PERF_DATA_BLOCK))) return false;
    const auto* block = reinterpret_cast<const PERF_DATA_BLOCK*>(data.data());
    // The signature is four UTF-16 characters, hence 8 bytes.
    if (memcmp(block->Signature, L"PERF", 8) != 0) return false;

    uint32_t values[kMaxItems];
    memcpy(values, m_values, sizeof values);
    // Every enabled item read from the configured instance; anything less is no reading.
    bool read = false;
    size_t objectAt = block->HeaderLength;
    for (DWORD o = 0; o < block->NumObjectTypes; ++o) {
        if (!Fits(data, objectAt, sizeof(PERF_OBJECT_TYPE))) return false;
        const auto* object = reinterpret_cast<const PERF_OBJECT_TYPE*>(data.data() + objectAt);
        // A length of 0 would never lead to the next object, and one beyond the data would let the
        // offsets below point outside it.
        if (object->TotalByteLength == 0 || !Fits(data, objectAt, object->TotalByteLength)) return false;
        const char* name = m_titles->GetTitle(object->ObjectNameTitleIndex);
        // Objects are matched by title text and not by objectIndex, so one listed under another
        // index with the same name is accepted too.
        if (name && _stricmp(name, m_objectName) == 0) {
            // The counter block of the configured instance; an object without instances has one.
            size_t countersAt = 0;
            bool found = false;
            // Without instances the counter block directly follows the definitions. A count of 0
            // instead means that the object has instances but none exists now, so there is nothing
            // to read.
            if (object->NumInstances == PERF_NO_INSTANCES || object->NumInstances == 0) {
                countersAt = objectAt + object->DefinitionLength;
                found = object->NumInstances == PERF_NO_INSTANCES;
            } else {
                size_t instanceAt = objectAt + object->DefinitionLength;
                for (LONG i = 0; i < object->NumInstances && !found; ++i) {
                    if (!Fits(data, instanceAt, sizeof(PERF_INSTANCE_DEFINITION))) return false;
                    const auto* instance = reinterpret_cast<const PERF_INSTANCE_DEFINITION*>(data.data() + instanceAt);
                    // Each instance is a definition followed by its own counter block, both of
                    // variable length, so an instance is reached only by stepping over those
                    // before it. From 500, a definition of 60 and a block of 40 bytes put the
                    // block at 560 and the next instance at 600.
                    size_t blockAt = instanceAt + instance->ByteLength;
                    if (instance->ByteLength == 0 || !Fits(data, blockAt, sizeof(PERF_COUNTER_BLOCK))) return false;
                    if (uint32_t(i) == m_instance) {
                        countersAt = blockAt;
                        found = true;
                    } else {
                        const auto* counters = reinterpret_cast<const PERF_COUNTER_BLOCK*>(data.data() + blockAt);
                        if (counters->ByteLength == 0) return false;
                        instanceAt = blockAt + counters->ByteLength;
                    }
                }
            }
            if (found) {
                if (!Fits(data, countersAt, sizeof(PERF_COUNTER_BLOCK))) return false;
                const auto* counters = reinterpret_cast<const PERF_COUNTER_BLOCK*>(data.data() + countersAt);
                if (!Fits(data, countersAt, counters->ByteLength)) return false;
                // The definitions start behind the object's header and say where in the counter
                // block each value lies; the values themselves are relative to countersAt.
                size_t definitionAt = objectAt + object->HeaderLength;
                uint32_t matches = 0;
                for (DWORD c = 0; c < object->NumCounters && matches < m_enabledCount; ++c) {
                    if (!Fits(data, definitionAt, sizeof(PERF_COUNTER_DEFINITION))) return false;
                    const auto* definition =
                        reinterpret_cast<const PERF_COUNTER_DEFINITION*>(data.data() + definitionAt);
                    if (definition->ByteLength == 0) return false;
                    const char* counterName = m_titles->GetTitle(definition->CounterNameTitleIndex);
                    // The loop goes on after a match, so an item enabled twice is filled in both
                    // slots and counted twice, as the comparison with m_enabledCount needs.
                    for (uint32_t item = 0; counterName && item < m_enabledCount; ++item) {
                        if (_stricmp(counterName, m_items[item]) != 0) continue;
                        // Only a counter that is read must fit the item's 4 bytes.
                        if (definition->CounterSize > 4) return false;
                        // The offset is tested first so that the subtraction cannot wrap. In a
                        // block of 40 bytes, offset 36 with size 4 just fits, and offset 40 fails.
                        if (definition->CounterOffset > counters->ByteLength ||
                            definition->CounterSize > counters->ByteLength - definition->CounterOffset)
                            return false;
                        // Starting from 0 keeps the upper bytes clear for a counter shorter than 4
                        // bytes. The raw number is stored, not scaled or turned into a rate.
                        uint32_t value = 0;
                        memcpy(&value, data.data() + countersAt + definition->CounterOffset, definition->CounterSize);
                        values[item] = value;
                        ++matches;
                    }
                    definitionAt += definition->ByteLength;
                }
                // An object counts only if it delivered every enabled item; a later object of the
                // same name cannot undo that.
                read = read || matches == m_enabledCount;
            }
        }
        objectAt += object->TotalByteLength;
    }
    if (!read) return false;
    memcpy(m_values, values, sizeof values);
    return true;
}

// ---------------------------------------------------------------------------------------------

PerfMonitor* CreatePerfMonitor(const char* win9xObjectName, const char* ntObjectName, uint32_t ntInstance) {
    // The caller owns the monitor and must delete it. The result is null when memory runs out,
    // which EnablePerfMonitorItem accepts and answers with false.
    if (IsWin9x()) return new (std::nothrow) Win9xPerfMonitor(win9xObjectName);
    return new (std::nothrow) WinNTPerfMonitor(ntObjectName, ntInstance);
}

bool EnablePerfMonitorItem(PerfMonitor* monitor, const char* win9xItemName, const char* ntItemName, uint32_t* index) {
    if (!monitor) return false;
    // The same test as in CreatePerfMonitor picks the name, so it suits the class of monitor
    // created there.
    return monitor->Enable(IsWin9x() ? win9xItemName : ntItemName, index);
}
