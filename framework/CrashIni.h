// The crash handler's profile-file reader and writer over "except.ini"
// (GetPrivateProfile* and WritePrivateProfileStringA).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktl_crashhandler {

class CIniBase {
public:
    virtual ~CIniBase() = default;
    // Copies the path (at most 259 characters); true only when it was not open before.
    bool Open(const char* path);
    virtual void Close();
    bool IsOpen() const { return m_open; }
    const char* GetPath() const { return m_path; }

protected:
    bool m_open = false;
    char m_path[260] = {};
};

class CIniRead : public virtual CIniBase {
public:
    ~CIniRead() override;
    void Close() override;

    // GetPrivateProfileIntA; false when section or key is null or the reader is not open.
    bool ReadInt(const char* section, const char* key, int defaultValue, int* out);
    // True when the value fitted into the buffer (length := its length); false with the
    // length a caller needs (0 when there is no value). A null key lists the section's keys.
    bool ReadString(const char* section, const char* key, char* buffer, uint32_t* length);
    // Reads the key list; false when a section is open, the reader is not, the name is
    // null or the section has no key.
    bool OpenSection(const char* section);
    // The next key name; false at the end, or (length := the name's length) when it does not fit.
    bool NextKey(char* buffer, uint32_t* length);
    // The value of the current key of the open section.
    bool GetValue(char* buffer, uint32_t* length);
    void CloseSection();

private:
    char* m_keys = nullptr;
    const char* m_cursor = nullptr;
    const char* m_currentKey = nullptr;
    char* m_section = nullptr;
    bool m_sectionOpen = false;
};

class CIniWrite : public virtual CIniBase {
public:
    ~CIniWrite() override { Close(); }
    // False when an argument is null, the writer is not open or the write fails.
    bool WriteString(const char* section, const char* key, const char* value);
    // On Windows 9x: the system's cached profile data written to the file.
    static void Flush(const char* path);
};

}  // namespace ktl_crashhandler
