// The request settings table: seven rows the client sets and every accelerated
// request carries, joined by ";", as the value of its "X-Settings-Header". The
// client's thread sets rows while the HTTP thread writes headers, so the table
// has its own lock.
#pragma once

#include <cstdint>
#include <mutex>

class WriteStream;

class AcceleratorSettings {
public:
    enum RowType : uint32_t { RT_Bool = 0, RT_Integer = 1, RT_String = 2 };
    static constexpr int32_t kRowCount = 7;
    static constexpr int32_t kMaxHeaderValue = 7 * 11 + 6 * 1 + 1024;

    // The process's table, made by DWLCore_Initialize and deleted by DWLCore_Shutdown.
    static bool CreateInstance();
    static void DestroyInstance();
    static AcceleratorSettings* GetInstance();

    AcceleratorSettings();
    ~AcceleratorSettings();
    AcceleratorSettings(const AcceleratorSettings&) = delete;
    AcceleratorSettings& operator=(const AcceleratorSettings&) = delete;

    // How a row's value is read: bool rows take the byte value points to, integer
    // rows the u32, string rows the NUL-terminated text. False for a row outside 0 to 6.
    static bool TypeOf(int32_t row, RowType& type);

    // Takes the row's value as TypeOf says. False for a row outside 0 to 6, a null
    // value or a copy that cannot be made (the row is then unchanged).
    bool SetValue(int32_t row, const void* value);
    void ResetToDefaults();

    // The header value: each row's text ("1"/"0", the decimal integer, the string
    // when set and free of ";"), joined by ";". Returns the length written into
    // out (NUL-terminated), at most capacity - 1.
    int32_t FormatHeaderValue(char* out, int32_t capacity);
    // The header value through the stream's batch write.
    void WriteHeaderValue(WriteStream* stream);

private:
    struct Row {
        uint32_t type;
        int32_t length;  // of the string; -1 when not set
        uint32_t number; // bool in its low byte, or integer
        char* text;      // owned, string rows
        uint32_t defaultValue;
    };
    void ResetLocked();

    std::mutex m_lock;
    Row m_rows[kRowCount];
};
