// A file opened by path, read into character buffers at chosen positions, and a
// volume's description. Failures throw the FileSys exceptions with a
// Win32::Win32Exception cause. An object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/FileSys/FileSysExceptions.h"
#include "Shared/Mem/GenericBuffer.h"
#include "Shared/Sync/Lockable.h"

namespace FileSys {

enum Access : uint32_t { WriteAccess = 0x40000000, ReadAccess = 0x80000000, ReadWriteAccess = 0xC0000000 };
enum Disposition : uint32_t { CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4, TruncateExisting = 5 };
enum Origin : uint32_t { Begin = 0, Current = 1, End = 2 };

// Holds its handle from construction to destruction, opened without sharing.
class File : public Sync::Waitable {
public:
    // Throws CantOpenFileException with a "CreateFile()" cause.
    File(const std::string& path, uint32_t access, uint32_t disposition);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The size in bytes. A file of 4 GiB or more is not supported and throws
    // CantGetFileSizeException (ERROR_FILE_TOO_LARGE) rather than a cut size.
    uint32_t GetSizeInBytes();
    // Moves the position; the new position. Throws CantMoveFilePointerException.
    uint32_t SetFilePosition(uint32_t origin, int32_t offset);
    uint32_t GetFileAbsolutePosition();
    // Zero-fills the buffer, moves to (origin, offset) and reads up to count bytes into
    // its start; the bytes read (fewer at the end of the file). A failed read leaves the
    // position where it was and throws CantReadFileException.
    uint32_t Read(Mem::SmartBuffer<char>& buffer, uint32_t count, uint32_t origin, int32_t offset);

    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
    uint32_t m_fileAccess;
};

// Abstract holder of a path.
class FileSystem {
public:
    explicit FileSystem(const std::string& path) : m_path(path) {}
    virtual ~FileSystem() = 0;
    const std::string& GetPath() const { return m_path; }

protected:
    std::string m_path;
};

// One volume by drive letter; its path is the root, "C:\".
class Drive : public FileSystem {
public:
    // Throws Ex::Assert for a non-letter, CantGetLogicalDrivesException,
    // DriveDoesNotExistException or CantGetVolumeInformation.
    explicit Drive(char letter);
    ~Drive() override;

    char GetLetter() const { return m_letter; }
    const std::string& GetVolumeName() const { return m_volumeName; }
    uint32_t GetSerialNumber() const { return m_serialNumber; }
    uint32_t GetMaxComponentLength() const { return m_maxComponentLength; }
    uint32_t GetFileSystemFlags() const { return m_fileSystemFlags; }
    const std::string& GetFileSystemName() const { return m_fileSystemName; }
    uint32_t GetDriveType() const { return m_driveType; }

private:
    char m_letter;
    std::string m_volumeName;
    uint32_t m_serialNumber = 0;
    uint32_t m_maxComponentLength = 0;
    uint32_t m_fileSystemFlags = 0;
    std::string m_fileSystemName;
    uint32_t m_driveType = 0;
};

}  // namespace FileSys
