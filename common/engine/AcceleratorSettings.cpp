/*
 * Keeps a fixed table of typed values and renders it as one semicolon-joined string for a request
 * header. Setting, resetting and formatting hold the table's lock throughout, so a header reflects
 * one consistent state of the rows. Types and defaults come from a constant table copied in at
 * construction. Creating and deleting the shared instance takes no lock, so both must happen while
 * no other thread uses it.
 */
#include "common/engine/AcceleratorSettings.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/LogRouter.h"
#include "common/core/Stream.h"

namespace {

AcceleratorSettings* g_instance = nullptr;

struct RowDefinition {
    uint32_t type;
    uint32_t defaultValue;
};
// The position here is the row number callers pass. An untouched table formats as 1;0;0;0;0;0;0.
constexpr RowDefinition kRows[AcceleratorSettings::kRowCount] = {
    {AcceleratorSettings::RT_Bool, 1},    {AcceleratorSettings::RT_Bool, 0},
    {AcceleratorSettings::RT_Bool, 0},    {AcceleratorSettings::RT_Bool, 0},
    {AcceleratorSettings::RT_Bool, 0},    {AcceleratorSettings::RT_Integer, 0},
    {AcceleratorSettings::RT_Integer, 0},
};

}  // namespace

bool AcceleratorSettings::CreateInstance() {
    if (!g_instance) g_instance = new (std::nothrow) AcceleratorSettings();
    return g_instance != nullptr;
}

void AcceleratorSettings::DestroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

AcceleratorSettings* AcceleratorSettings::GetInstance() { return g_instance; }

bool AcceleratorSettings::TypeOf(int32_t row, RowType& type) {
    if (row < 0 || row >= kRowCount) return false;
    type = RowType(kRows[row].type);
    return true;
}

AcceleratorSettings::AcceleratorSettings() {
    for (int32_t i = 0; i < kRowCount; ++i) m_rows[i] = Row{kRows[i].type, -1, kRows[i].defaultValue, nullptr, kRows[i].defaultValue};
}

AcceleratorSettings::~AcceleratorSettings() {
    for (Row& row : m_rows) delete[] row.text;
}

// The caller holds m_lock, or nobody else can see the table; std::mutex is not recursive, so
// locking again here would hang.
void AcceleratorSettings::ResetLocked() {
    for (Row& row : m_rows) {
        delete[] row.text;
        row.text = nullptr;
        row.length = -1;
        row.number = row.defaultValue;
    }
}

void AcceleratorSettings::ResetToDefaults() {
    std::lock_guard<std::mutex> hold(m_lock);
    ResetLocked();
}

bool AcceleratorSettings::SetValue(int32_t row, const void* value) {
    if (row < 0 || row >= kRowCount || !value) {
        ENGINE_LOG(kLogError, "Request setting row %d refused", int(row));
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    Row& r = m_rows[row];
    switch (r.type) {
    // Exactly one byte is read here but four for an integer row, so the pointer must match the
    // row's type.
    case RT_Bool:
        r.number = *static_cast<const uint8_t*>(value);
        break;
    case RT_Integer:
        r.number = *static_cast<const uint32_t*>(value);
        break;
    default: {
        const char* text = static_cast<const char*>(value);
        size_t n = strlen(text);
        // The copy is made before the old text is freed, so a failed allocation leaves the row as
        // it was.
        char* copy = new (std::nothrow) char[n + 1];
        if (!copy) return false;
        memcpy(copy, text, n + 1);
        delete[] r.text;
        r.text = copy;
        r.length = int32_t(n);
    }
    }
    return true;
}

int32_t AcceleratorSettings::FormatHeaderValue(char* out, int32_t capacity) {
    if (!out || capacity < 1) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    int32_t used = 0;
    auto put = [&](const char* s, size_t n) {
        // Clips to leave room for the NUL: with capacity 8 and used 6, a 5-byte piece is cut to 1
        // and used becomes 7. Later pieces are then cut to 0.
        if (used + int32_t(n) >= capacity) n = size_t(capacity - 1 - used);
        memcpy(out + used, s, n);
        used += int32_t(n);
    };
    for (int32_t i = 0; i < kRowCount; ++i) {
        const Row& r = m_rows[i];
        if (i > 0) put(";", 1);
        char number[16];
        if (r.type == RT_Bool) {
            put((r.number & 0xFF) ? "1" : "0", 1);
        } else if (r.type == RT_Integer) {
            // Printed as signed, so 0xFFFFFFFF gives -1; the longest text, -2147483648, is 11
            // characters and fits.
            int n = snprintf(number, sizeof number, "%d", int32_t(r.number));
            put(number, size_t(n));
        } else if (r.text && !strchr(r.text, ';')) {
            // A string that is unset or holds a semicolon leaves its field empty, but the
            // separators stay, so later rows keep their position.
            put(r.text, strlen(r.text));
        }
    }
    out[used] = '\0';
    return used;
}

void AcceleratorSettings::WriteHeaderValue(WriteStream* stream) {
    // Formatting into a local buffer releases the table's lock before the stream is written, so a
    // slow write does not hold up SetValue.
    char value[kMaxHeaderValue];
    int32_t n = FormatHeaderValue(value, sizeof value);
    int32_t written = 0;
    stream->BatchWrite(value, n, false, &written);
}
