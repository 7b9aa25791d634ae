/*
 * Builds the message texts of the file and volume exceptions; each constructor hands its cause to
 * the base and then writes the whole message, which ToString later joins with the name, trace and
 * cause.
 */
#include "Shared/FileSys/FileSysExceptions.h"

namespace FileSys {

CantOpenFileException::CantOpenFileException(const std::string& path, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't Open file '" + path + "'.";
}

CantReadFileException::CantReadFileException(const std::string& path, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't read from file '" + path + "'.";
}

CantGetFileSizeException::CantGetFileSizeException(const std::string& path, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't get size of file '" + path + "'.";
}

CantMoveFilePointerException::CantMoveFilePointerException(const std::string& path, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't move file pointer in file '" + path + "'.";
}

CantGetLogicalDrivesException::CantGetLogicalDrivesException(const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't get logical drives.";
}

// The drive check passes a null cause, because a missing letter is an answer from the system and
// not a failed call.
DriveDoesNotExistException::DriveDoesNotExistException(char letter, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    // The std::string comes first so that + joins text; a bare literal plus a char would be
    // pointer arithmetic.
    m_message = std::string("Drive '") + letter + ":' does not exist.";
}

CantGetVolumeInformation::CantGetVolumeInformation(char letter, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = std::string("Can't get drive information for drive '") + letter + ":'.";
}

}  // namespace FileSys
