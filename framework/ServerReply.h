// What a transaction server's reply says, read without the system: the text of
// an element, and the commands of its "srvrcmds" element. Portable.
#pragma once

#include <cstdint>
#include <string>

// The text of the first element of the tag; false when there is none or it is empty.
bool FindElementText(const std::string& text, const char* tag, std::string* value);

enum class ServerCommand { kNone, kDisplay, kDisconnect };

// The command a "cmd" element's attribute text names: the first attribute whose
// value is exactly a command's name ("NODISPLAY" names none).
ServerCommand CommandOfAttributes(const char* attributes, uint32_t length);

// What one reply asks for: at most one message shown, whatever number of
// "DISPLAY" commands it holds (the first with a "msg"), and whether to shut down.
struct ServerCommands {
    bool display = false;
    std::string message;
    bool disconnect = false;
};
ServerCommands ReadServerCommands(const char* text);
