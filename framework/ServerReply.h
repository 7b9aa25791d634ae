// What a transaction server's reply says, read without the system: the text of
// an element, and the commands of its "srvrcmds" element. Portable.
#pragma once

#include <cstdint>
#include <string>

// The text of the first element of the tag; false when there is none or it is empty.
bool FindElementText(const std::string& text, const char* tag, std::string* value);

enum class ServerCommand { kNone, kDisplay, kDisconnect };

class XmlElement;

// The command a "cmd" element names: its "type" attribute's value, exactly a
// command's name ("NODISPLAY" names none, nor does any other attribute).
ServerCommand CommandOfElement(const XmlElement& element);

// What one reply asks for: at most one message shown, whatever number of
// "DISPLAY" commands it holds (the first with a "msg"), and whether to shut down.
struct ServerCommands {
    bool display = false;
    std::string message;
    bool disconnect = false;
};
ServerCommands ReadServerCommands(const char* text);
