/*
 * Opens a file for exclusive use, reads chosen ranges of it into a caller's buffer, and gathers a
 * volume's description from its drive letter. A failed system call becomes a FileSys exception
 * with the system error as its cause, and the operation adds its location as that passes outward;
 * a failed close is only logged. The file position lives in the system handle, so SetFilePosition
 * and Read both change what a later read relative to Current will see.
 */
#include "Shared/FileSys/File.h"

#include <exception>

#include "Shared/Sys/SystemCalls.h"

namespace FileSys {

File::File(const std::string& path, uint32_t access, uint32_t disposition)
    : Sync::Waitable(INVALID_HANDLE_VALUE), m_path(path), m_fileAccess(access) {
    try {
        // No sharing: other openers stay away while this object lives.
        m_handle = Win32::CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreateFile reports failure as INVALID_HANDLE_VALUE, not null, so a null test would miss
        // it.
        if (m_handle == INVALID_HANDLE_VALUE) {
            Win32::Win32Exception cause("CreateFile()", Win32::GetLastError(), nullptr);
            throw CantOpenFileException(path, &cause);
        }
    }
    EX_PASS_ON("FileSys::File::File")
}

File::~File() {
    try {
        if (m_handle != INVALID_HANDLE_VALUE && !Win32::CloseHandle(m_handle))
            throw Win32::Win32Exception("CloseHandle", Win32::GetLastError(), nullptr);
    }
    // Nothing may leave a destructor, so a failed close ends here in the log; the handle is then
    // cleared before the Waitable destructor runs.
    EX_END_JOURNEY_NOTHROW("FileSys::File::~File")
    m_handle = INVALID_HANDLE_VALUE;
}

uint32_t File::GetSizeInBytes() {
    try {
        DWORD high = 0;
        DWORD low = Win32::GetFileSize(m_handle, &high);
        // 0xFFFFFFFF is both the failure mark and a possible low half of a real size, so the last
        // error decides: with NO_ERROR the value stands.
        if (low == INVALID_FILE_SIZE) {
            DWORD error = Win32::GetLastError();
            if (error != NO_ERROR) {
                Win32::Win32Exception cause("GetFileSize", error, nullptr);
                throw CantGetFileSizeException(m_path, &cause);
            }
        }
        if (high != 0) {   // a cut size would read part of the file as if it were all of it
            // The call itself succeeded, so the error code is supplied by hand. A file of 4 GiB
            // plus 10 bytes gives high 1 and low 10.
            Win32::Win32Exception cause("GetFileSize", ERROR_FILE_TOO_LARGE, nullptr);
            throw CantGetFileSizeException(m_path, &cause);
        }
        return low;
    }
    EX_PASS_ON("FileSys::File::GetSizeInBytes")
}

uint32_t File::SetFilePosition(uint32_t origin, int32_t offset) {
    try {
        // With no high half passed, the offset is a signed 32-bit distance: -10 from End in a
        // 100-byte file gives 90. A result before the start or beyond 32 bits fails.
        DWORD position = Win32::SetFilePointer(m_handle, offset, nullptr, origin);
        if (position == INVALID_SET_FILE_POINTER) {
            Win32::Win32Exception cause("SetFilePointer", Win32::GetLastError(), nullptr);
            throw CantMoveFilePointerException(m_path, &cause);
        }
        return position;
    }
    EX_PASS_ON("FileSys::File::SetFilePosition")
}

uint32_t File::GetFileAbsolutePosition() {
    try {
        return SetFilePosition(Current, 0);
    }
    EX_PASS_ON("FileSys::File::GetFileAbsolutePosition")
}

uint32_t File::Read(Mem::SmartBuffer<char>& buffer, uint32_t numberOfTsToRead, uint32_t origin, int32_t offset) {
    try {
        EX_PRECONDITION(m_fileAccess == ReadAccess || m_fileAccess == ReadWriteAccess, "FileSys::File::Read");
        EX_PRECONDITION(numberOfTsToRead <= ( buffer.GetCount() ), "FileSys::File::Read");
        // Taken before the move, because only the failure path goes back; after a successful read
        // the position stays behind the bytes read.
        uint32_t remembered = GetFileAbsolutePosition();
        SetFilePosition(origin, offset);
        // A short read leaves zeros after its data: 5 bytes read into a 16-byte buffer leave 11
        // zero bytes, not remains of an earlier read.
        buffer.ZeroBuffer(uint32_t(0));
        DWORD read = 0;
        if (!Win32::ReadFile(m_handle, buffer.Get(), numberOfTsToRead, &read, nullptr)) {
            // Saved first, since moving the position back makes another system call that can
            // replace the last error.
            DWORD error = Win32::GetLastError();
            SetFilePosition(Begin, int32_t(remembered));
            Win32::Win32Exception cause("ReadFile()", error, nullptr);
            throw CantReadFileException(m_path, &cause);
        }
        return read;
    }
    EX_PASS_ON("FileSys::File::Read")
}

// A pure virtual destructor still needs a body, because the destructor of Drive calls it.
FileSystem::~FileSystem() = default;

Drive::Drive(char driveName) : FileSystem(std::string()), m_letter(driveName) {
    try {
        if (!((driveName >= 'a' && driveName <= 'z') || (driveName >= 'A' && driveName <= 'Z')))
            throw Ex::Assert("isalpha( driveName )", EX_SOURCE_FILE, "FileSys::Drive::Drive", __LINE__, nullptr);
        if (driveName >= 'a') driveName = char(driveName - 'a' + 'A');
        m_letter = driveName;
        DWORD drives = Win32::GetLogicalDrives();
        if (drives == 0) {
            Win32::Win32Exception cause("GetLogicalDrives()", Win32::GetLastError(), nullptr);
            throw CantGetLogicalDrivesException(&cause);
        }
        // Bit 0 stands for A, so 'c', raised to 'C', tests bit 2, mask 4. The letter must be upper
        // case by now for the shift to be right.
        if (!(drives & (1u << (driveName - 'A')))) throw DriveDoesNotExistException(driveName, nullptr);
        m_path = std::string(1, driveName) + ":\\";
        char volumeName[MAX_PATH + 1] = {};
        char fileSystemName[MAX_PATH + 1] = {};
        DWORD serial = 0, maxComponent = 0, flags = 0;
        if (!Win32::GetVolumeInformationA(m_path.c_str(), volumeName, sizeof volumeName, &serial, &maxComponent,
                                          &flags, fileSystemName, sizeof fileSystemName)) {
            Win32::Win32Exception cause("GetVolumeInformation()", Win32::GetLastError(), nullptr);
            throw CantGetVolumeInformation(driveName, &cause);
        }
        m_volumeName = volumeName;
        m_serialNumber = serial;
        m_maxComponentLength = maxComponent;
        m_fileSystemFlags = flags;
        m_fileSystemName = fileSystemName;
        m_driveType = Win32::GetDriveTypeA(m_path.c_str());
    }
    EX_PASS_ON("FileSys::Drive::Drive")
}

Drive::~Drive() = default;

}  // namespace FileSys
