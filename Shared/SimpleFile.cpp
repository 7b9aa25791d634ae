/*
 * Wraps one Win32 file handle together with the path it was opened with, an open flag and the last
 * kept error. Open fills this state, and the reads, writes and seeks then work from the system's
 * file position, so each call starts where the previous one ended. SetLength and GetSize are built
 * on Seek, and ReadBytes on Read. Rename and QuerySize are static and touch no object's state.
 */
#include "Shared/SimpleFile.h"

#include "Shared/Sys/SystemCalls.h"

SimpleFile::SimpleFile() : m_handle(INVALID_HANDLE_VALUE), m_lastError(0), m_open(false) {}

SimpleFile::~SimpleFile() {
    // Close is virtual, but inside the destructor the call resolves to this class's version, so a
    // derived override does not run here.
    if (HasHandle() && m_open) Close();
}

bool SimpleFile::HasHandle() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

// Call this directly after the failing system call, since a later one may overwrite the thread's
// error code.
void SimpleFile::KeepError() { m_lastError = Win32::GetLastError(); }

bool SimpleFile::Open(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition, uint32_t flags) {
    // A second Open must not leak the first handle (nor keep its file locked).
    if (HasHandle()) CloseQuietly();
    m_handle = INVALID_HANDLE_VALUE;
    m_open = false;
    m_name.clear();
    HANDLE h = Win32::CreateFileA(path, access, shareMode, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        KeepError();
        return false;
    }
    m_handle = h;
    m_open = true;
    m_name = path;
    return true;
}

bool SimpleFile::GetPosition(uint32_t* out) {
    // Moving by 0 from the current position moves nothing and just reports where the file stands.
    DWORD position = Win32::SetFilePointer(m_handle, 0, nullptr, FILE_CURRENT);
    if (position == INVALID_SET_FILE_POINTER) {
        KeepError();
        return false;
    }
    if (out) *out = position;
    return true;
}

uint32_t SimpleFile::Seek(int32_t distance, uint32_t origin) {
    DWORD position = Win32::SetFilePointer(m_handle, distance, nullptr, origin);
    if (position == INVALID_SET_FILE_POINTER) KeepError();
    return position;
}

bool SimpleFile::SetLength(int32_t length) {
    // SetEndOfFile cuts at the current position, so the seek has to come first. The position is
    // left at the new end.
    if (Seek(length, FILE_BEGIN) == kInvalid) return false;
    if (!Win32::SetEndOfFile(m_handle)) {
        KeepError();
        return false;
    }
    return true;
}

uint32_t SimpleFile::GetSize() {
    uint32_t position = 0;
    if (!GetPosition(&position)) return kInvalid;
    // The end position is the size: in a 100-byte file standing at 10, this yields 100 and the
    // next line goes back to 10.
    uint32_t size = Seek(0, FILE_END);
    Seek(int32_t(position), FILE_BEGIN);
    return size;
}

uint32_t SimpleFile::Read(void* buffer, uint32_t count) {
    if (count == 0) return 0;
    DWORD read = 0;
    if (!Win32::ReadFile(m_handle, buffer, count, &read, nullptr)) {
        KeepError();
        return kInvalid;
    }
    return read;
}

bool SimpleFile::ReadBytes(std::string* bytes, uint32_t count) {
    bytes->assign(count, '\0');
    uint32_t done = 0;
    // One Read may deliver less than asked, so the loop goes on until a read gives nothing or
    // fails. With count 10 and 4 bytes left, the reads give 4 and then 0, the string shrinks to 4
    // and the result is false.
    while (done < count) {
        uint32_t n = Read(&(*bytes)[done], count - done);
        if (n == kInvalid || n == 0) break;
        done += n;
    }
    bytes->resize(done);
    return done == count;
}

uint32_t SimpleFile::Write(const void* buffer, uint32_t count) {
    if (count == 0) return 0;
    DWORD written = 0;
    if (!Win32::WriteFile(m_handle, buffer, count, &written, nullptr)) {
        KeepError();
        return written;
    }
    if (written < count) m_lastError = ERROR_HANDLE_DISK_FULL;
    return written;
}

void SimpleFile::CloseQuietly() {
    if (HasHandle()) Win32::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_name.clear();
}

bool SimpleFile::Flush() {
    if (!HasHandle()) return false;
    if (!Win32::FlushFileBuffers(m_handle)) {
        KeepError();
        return false;
    }
    return true;
}

bool SimpleFile::Close() {
    if (!HasHandle()) return false;
    BOOL closed = Win32::CloseHandle(m_handle);
    if (!closed) KeepError();
    // The handle is dropped even when closing failed, so neither a second Close nor the destructor
    // tries it again.
    m_handle = INVALID_HANDLE_VALUE;
    m_open = false;
    m_name.clear();
    return closed != FALSE;
}

bool SimpleFile::Rename(const char* from, const char* to) { return Win32::MoveFileA(from, to) != FALSE; }

bool SimpleFile::QuerySize(const char* path, uint32_t* sizeLow, uint32_t* sizeHigh) {
    HANDLE h = Win32::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD low = Win32::GetFileSize(h, &high);
    // A low part of 0xFFFFFFFF can also belong to a real size, such as 0x1FFFFFFFF, so only the
    // error code tells failure apart. It is read before CloseHandle can change it.
    DWORD error = low == INVALID_FILE_SIZE ? Win32::GetLastError() : NO_ERROR;
    Win32::CloseHandle(h);
    if (error != NO_ERROR) return false;
    // Without room for the high part a size of 4 GiB or more would come back cut.
    if (!sizeHigh && high != 0) return false;
    if (sizeLow) *sizeLow = low;
    if (sizeHigh) *sizeHigh = high;
    return true;
}
