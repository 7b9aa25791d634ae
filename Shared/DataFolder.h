// Where the program and its files live: the module folder, the data folder
// (every data and log file) and the crash folder. Nothing here throws; a
// folder the system will not name gives an empty text. Light: no <windows.h>.
#pragma once

#include <cstddef>
#include <string>

#include "Shared/BareFileName.h"

// Folder of the program's own module file, without a trailing backslash;
// "." when the path has no backslash; empty when it cannot be read.
std::string GetModuleFolder();
// GetModuleFolder() + "\appres.dll".
std::string GetAppresPath();
// String 2013 of appres.dll (the product folder name); empty when it does not load.
std::string GetBrandName();
// SHGetFolderPathA of the library for the CSIDL (current value); empty on any failure.
std::string GetShellFolderPath(const char* libraryName, int csidl);

// The data folder, worked out once per process, with a trailing backslash:
// common application data + "\" + brand + "\Accelerator\"; the module folder
// on Windows 98 and ME, and also when the system names no application-data folder.
const std::string& GetDataFolder();
// The same, worked out afresh on every call.
std::string ComputeDataFolder();
// False when the folder text needs more than size - 1 characters; else zero-fills
// the buffer, copies the folder into it and returns true.
bool CopyDataFolder(char* buffer, size_t size);
// Data folder + file name; the file name alone when the data folder is empty.
std::string MakeDataPath(const std::string& fileName);

// Crash records' folder, with a trailing backslash: on Vista or later the user
// profile + "\AppData\LocalLow\" + brand + "\Accelerator\crashes\"; on Windows 98
// and ME, or when the system names no profile folder, the module folder +
// "\crashes\"; otherwise the data folder + "crashes\".
std::string GetCrashFolder();

bool DirectoryExists(const std::string& path);
// Creates every missing folder along the path; false at the first one that cannot be made.
bool CreateDirectories(const std::string& path);
