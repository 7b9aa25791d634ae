/*
 * Picks element texts and server commands out of reply text with XmlTagReader. ReadServerCommands
 * walks the cmd elements, has CommandOfElement name each one, and gathers them into one result for
 * the caller to act on. Nothing is carried out here, and no state is kept between calls.
 */
#include "framework/ServerReply.h"

#include <cstring>

#include "Shared/Xml/XmlTagReader.h"

bool FindElementText(const std::string& text, const char* tag, std::string* value) {
    XmlTagReader reader;
    XmlElement element;
    // On failure the caller's value is left as it was, so a default put there beforehand survives.
    if (text.empty() || !reader.SetBuffer(text.c_str(), uint32_t(text.size())) || !reader.Find(element, tag) ||
        !element.GetValue())
        return false;
    value->assign(element.GetValue(), element.GetValueLength());
    return true;
}

ServerCommand CommandOfElement(const XmlElement& element) {
    static const struct {
        const char* name;
        ServerCommand command;
    } kCommands[] = {{"DISPLAY", ServerCommand::kDisplay}, {"DISCONNECT", ServerCommand::kDisconnect}};
    // Only the "type" attribute names the command; any other attribute's value is just text.
    // A longer value is cut to the buffer, which then still names no command.
    char type[32];
    if (!element.GetAttribute("type", type, sizeof type)) return ServerCommand::kNone;
    // The match is exact and case-sensitive: DISPLAY is a command, display is not.
    for (const auto& c : kCommands)
        if (strcmp(type, c.name) == 0) return c.command;
    return ServerCommand::kNone;
}

ServerCommands ReadServerCommands(const char* text) {
    ServerCommands commands;
    XmlTagReader reader;
    // Text that is null or refused by the reader gives the same result as text without commands.
    if (!text || !reader.SetBuffer(text, uint32_t(strlen(text))) || !reader.SetTag("cmd")) return commands;
    XmlElement command;
    while (reader.GetNext(command)) {
        switch (CommandOfElement(command)) {
        case ServerCommand::kDisplay: {
            // The first display command with a msg element wins; one without it sets nothing, so a
            // later one can still supply the message.
            if (commands.display) break;
            XmlTagReader inner;
            XmlElement message;
            if (command.GetValue() && inner.SetBuffer(command.GetValue(), command.GetValueLength()) &&
                inner.Find(message, "msg")) {
                commands.display = true;
                // A msg element without text still counts as a display command, but assigns no
                // message.
                if (message.GetValue()) commands.message.assign(message.GetValue(), message.GetValueLength());
            }
            break;
        }
        case ServerCommand::kDisconnect:
            // Repeated disconnects have no further effect, and the walk goes on, so a display
            // command after one is still read.
            commands.disconnect = true;
            break;
        case ServerCommand::kNone:
            break;
        }
    }
    return commands;
}
