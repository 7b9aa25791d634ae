/*
 * Builds performance data as byte strings and serves it through replaced registry calls.
 * PerfObject lays out one object and PerfDataBlock puts the common header before several of them.
 * While a FakePerformanceRegistry lives, opens, queries and closes of the performance keys are
 * answered from g_registry, and other keys go on to the real calls. That state is a single global,
 * so a test constructs the object first and then fills in titles and data.
 */
#include "support/PerformanceData.h"

#include <winperf.h>

#include <cstring>

namespace TestSupport {

namespace {

// Rounds the length up to a multiple of 8 with zero bytes: 20 becomes 24, and 24 stays.
std::string Pad8(std::string s) {
    s.resize((s.size() + 7) & ~size_t(7), '\0');
    return s;
}

template <class T>
std::string Bytes(const T& t) {
    return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

// Places the values by the same alignment rule PerfObject uses for CounterOffset; change both
// together, or the definitions point at the wrong bytes. With sizes 8 and 4, the values start at 8
// and 16, and the 20 bytes are padded to 24. Needs a value for each counter.
std::string CounterBlock(const std::vector<PerfCounter>& counters, const std::vector<uint64_t>& values) {
    std::string body(sizeof(PERF_COUNTER_BLOCK), '\0');
    for (size_t i = 0; i < counters.size(); ++i) {
        if (counters[i].size == 8) body.resize((body.size() + 7) & ~size_t(7), '\0');
        // A 4-byte counter takes the low half of its value, which comes first in little-endian
        // memory.
        body.append(reinterpret_cast<const char*>(&values[i]), counters[i].size);
    }
    body = Pad8(body);
    // The length is known only after padding, so the header goes over the zero bytes reserved at
    // the start.
    PERF_COUNTER_BLOCK block = {};
    block.ByteLength = DWORD(body.size());
    memcpy(&body[0], &block, sizeof block);
    return body;
}

struct Registry {
    std::string counterNames;                 // "Counter 009"
    std::map<std::string, std::string> data;  // "510 " -> data block
    int dataQueries = 0;
};
Registry* g_registry = nullptr;
// No system call opened this handle, so FakeQuery and FakeClose must catch it before the real
// calls see it.
HKEY const kPerflib = reinterpret_cast<HKEY>(uintptr_t(0x9E1));

LONG WINAPI FakeOpen(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    if (root == HKEY_LOCAL_MACHINE && _stricmp(subKey, "software\\microsoft\\windows nt\\currentversion\\perflib") == 0) {
        *result = kPerflib;
        return ERROR_SUCCESS;
    }
    return Sys::RealCalls().RegOpenKeyExA(root, subKey, options, access, result);
}

LONG Answer(const std::string& value, LPBYTE data, LPDWORD size) {
    // Leaves *size as it was, so a caller must choose a larger buffer by itself and ask again.
    if (*size < value.size()) return ERROR_MORE_DATA;  // like the system, without saying how much
    memcpy(data, value.data(), value.size());
    *size = DWORD(value.size());
    return ERROR_SUCCESS;
}

LONG WINAPI FakeQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (key == kPerflib) {
        if (strcmp(name, "Last Counter") != 0) return ERROR_FILE_NOT_FOUND;
        DWORD last = FakePerformanceRegistry::kLastCounter;
        return Answer(Bytes(last), data, size);
    }
    if (key == HKEY_PERFORMANCE_DATA) {
        // The added null closes the list of strings, after the null that ends the last name.
        if (strcmp(name, "Counter 009") == 0) return Answer(g_registry->counterNames + '\0', data, size);
        ++g_registry->dataQueries;
        // The name must match the key in Data() exactly, trailing space included.
        auto found = g_registry->data.find(name);
        return found == g_registry->data.end() ? ERROR_FILE_NOT_FOUND : Answer(found->second, data, size);
    }
    return Sys::RealCalls().RegQueryValueExA(key, name, reserved, type, data, size);
}

LONG WINAPI FakeClose(HKEY key) {
    if (key == kPerflib || key == HKEY_PERFORMANCE_DATA) return ERROR_SUCCESS;
    return Sys::RealCalls().RegCloseKey(key);
}

}  // namespace

std::string PerfObject(DWORD title, const std::vector<PerfCounter>& counters,
                       const std::vector<std::vector<uint64_t>>& instances, const std::vector<uint64_t>& single,
                       size_t padding) {
    std::string definitions;
    DWORD offset = sizeof(PERF_COUNTER_BLOCK);
    for (const PerfCounter& c : counters) {
        if (c.size == 8) offset = (offset + 7) & ~DWORD(7);
        PERF_COUNTER_DEFINITION d = {};
        d.ByteLength = sizeof d;
        d.CounterNameTitleIndex = c.title;
        d.CounterType = c.size == 8 ? PERF_COUNTER_BULK_COUNT : PERF_COUNTER_RAWCOUNT;
        d.CounterSize = c.size;
        d.CounterOffset = offset;
        offset += c.size;
        definitions += Bytes(d);
    }
    std::string rest;
    // Without instances the count is PERF_NO_INSTANCES rather than 0, and the one counter block
    // follows the definitions directly.
    if (instances.empty()) {
        rest = CounterBlock(counters, single);
    } else {
        for (size_t i = 0; i < instances.size(); ++i) {
            std::wstring name = L"inst" + std::to_wstring(i);
            std::string nameBytes(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * 2);
            PERF_INSTANCE_DEFINITION inst = {};
            // The counter block starts ByteLength bytes after the instance, so the padding has to
            // be counted. For "inst0" the name takes 12 bytes with its null, and 24 + 12 = 36
            // becomes 40.
            inst.ByteLength = DWORD(Pad8(std::string(sizeof inst, '\0') + nameBytes).size());
            inst.UniqueID = PERF_NO_UNIQUE_ID;
            inst.NameOffset = sizeof inst;
            inst.NameLength = DWORD(nameBytes.size());
            rest += Pad8(Bytes(inst) + nameBytes) + CounterBlock(counters, instances[i]);
        }
    }
    PERF_OBJECT_TYPE o = {};
    o.HeaderLength = sizeof o;
    o.DefinitionLength = DWORD(sizeof o + definitions.size());
    // Includes the padding, so a reader stepping by TotalByteLength reaches the next object, while
    // one that stops after the last counter block does not.
    o.TotalByteLength = DWORD(o.DefinitionLength + rest.size() + padding);
    o.ObjectNameTitleIndex = title;
    o.NumCounters = DWORD(counters.size());
    o.NumInstances = instances.empty() ? PERF_NO_INSTANCES : LONG(instances.size());
    return Bytes(o) + definitions + rest + std::string(padding, '\0');
}

std::string PerfDataBlock(const std::vector<std::string>& objects) {
    PERF_DATA_BLOCK b = {};
    memcpy(b.Signature, L"PERF", 8);
    b.LittleEndian = 1;
    b.Version = 1;
    b.HeaderLength = sizeof b;
    b.NumObjectTypes = DWORD(objects.size());
    std::string all;
    for (const std::string& o : objects) all += o;
    b.TotalByteLength = DWORD(sizeof b + all.size());
    return Bytes(b) + all;
}

FakePerformanceRegistry::FakePerformanceRegistry()
    : m_open(Sys::Calls().RegOpenKeyExA, &FakeOpen),
      m_query(Sys::Calls().RegQueryValueExA, &FakeQuery),
      m_close(Sys::Calls().RegCloseKey, &FakeClose) {
    g_registry = new Registry;
}

FakePerformanceRegistry::~FakePerformanceRegistry() {
    delete g_registry;
    g_registry = nullptr;
}

void FakePerformanceRegistry::AddTitle(DWORD index, const std::string& name) {
    // AddTitle(510, "Thread") appends "510", a null, "Thread" and a null.
    g_registry->counterNames += std::to_string(index) + '\0' + name + '\0';
}

std::map<std::string, std::string>& FakePerformanceRegistry::Data() { return g_registry->data; }

int FakePerformanceRegistry::DataQueries() const { return g_registry->dataQueries; }

}  // namespace TestSupport
