// A thin wrapper over a system file handle for the framework's own files. It
// throws nothing: every operation returns a plain result and keeps the system's
// error code of the last failure (a success does not reset it). Sizes and
// positions are 32-bit. Light: no <windows.h>. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

class SimpleFile {
public:
    static constexpr uint32_t kInvalid = 0xFFFFFFFFu;   // failed Seek, Read, GetSize

    SimpleFile();
    virtual ~SimpleFile();
    SimpleFile(const SimpleFile&) = delete;
    SimpleFile& operator=(const SimpleFile&) = delete;

    // CreateFileA with the caller's access, share mode, disposition and flags. A file
    // this object still holds open is closed first. True on success.
    bool Open(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition, uint32_t flags);

    virtual bool GetPosition(uint32_t* out);
    // The new position, or kInvalid. origin: 0 begin, 1 current, 2 end.
    virtual uint32_t Seek(int32_t distance, uint32_t origin);
    // Cuts or extends the file to length bytes.
    virtual bool SetLength(int32_t length);
    // The size (kInvalid on failure); the position stays where it was.
    virtual uint32_t GetSize();
    // The bytes read (0 at the end of the file or for count 0), or kInvalid.
    virtual uint32_t Read(void* buffer, uint32_t count);
    // Up to count bytes into *bytes, read until the end of the file or an error; *bytes
    // holds what was read. True when all count bytes came.
    bool ReadBytes(std::string* bytes, uint32_t count);
    // The bytes written; fewer than count is a failure (error 39, disk full, when the
    // system reported none).
    virtual uint32_t Write(const void* buffer, uint32_t count);
    // Closes ignoring the result; the open flag stays.
    virtual void CloseQuietly();
    virtual bool Flush();
    // False when no handle is held (the last error stays as it was).
    virtual bool Close();

    bool IsOpen() const { return m_open; }
    uint32_t GetLastError() const { return m_lastError; }
    const std::string& GetName() const { return m_name; }
    void* GetHandle() const { return m_handle; }

    static bool Rename(const char* from, const char* to);
    // The size of the file at path. With sizeHigh null, a file of 4 GiB or more is a failure.
    static bool QuerySize(const char* path, uint32_t* sizeLow, uint32_t* sizeHigh);

private:
    bool HasHandle() const;
    void KeepError();

    void* m_handle;
    uint32_t m_lastError;
    bool m_open;
    std::string m_name;
};
