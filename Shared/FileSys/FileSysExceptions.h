// The exceptions of the file and volume classes; each names what failed, with a
// Win32::Win32Exception cause for the system call where there is one.
#pragma once

#include <string>

#include "Shared/Ex/Exception.h"

namespace FileSys {

// "Can't Open file 'path'."
class CantOpenFileException : public Ex::NamedException {
public:
    CantOpenFileException(const std::string& path, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantOpenFileException, "CantOpenFileException")
};

// "Can't read from file 'path'."
class CantReadFileException : public Ex::NamedException {
public:
    CantReadFileException(const std::string& path, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantReadFileException, "CantReadFileException")
};

// "Can't get size of file 'path'."
class CantGetFileSizeException : public Ex::NamedException {
public:
    CantGetFileSizeException(const std::string& path, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantGetFileSizeException, "CantGetFileSizeException")
};

// "Can't move file pointer in file 'path'."
class CantMoveFilePointerException : public Ex::NamedException {
public:
    CantMoveFilePointerException(const std::string& path, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantMoveFilePointerException, "CantMoveFilePointerException")
};

// "Can't get logical drives."
class CantGetLogicalDrivesException : public Ex::NamedException {
public:
    explicit CantGetLogicalDrivesException(const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantGetLogicalDrivesException, "CantGetLogicalDrivesException")
};

// "Drive 'C:' does not exist."
class DriveDoesNotExistException : public Ex::NamedException {
public:
    DriveDoesNotExistException(char letter, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(DriveDoesNotExistException, "DriveDoesNotExistException")
};

// "Can't get drive information for drive 'C:'."
class CantGetVolumeInformation : public Ex::NamedException {
public:
    CantGetVolumeInformation(char letter, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantGetVolumeInformation, "CantGetVolumeInformation")
};

}  // namespace FileSys
