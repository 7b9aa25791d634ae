#include "framework/ServerReply.h"

#include <cstring>

#include "Shared/Xml/XmlTagReader.h"

bool FindElementText(const std::string& text, const char* tag, std::string* value) {
    XmlTagReader reader;
    XmlElement element;
    if (text.empty() || !reader.SetBuffer(text.c_str(), uint32_t(text.size())) || !reader.Find(element, tag) ||
        !element.GetValue())
        return false;
    value->assign(element.GetValue(), element.GetValueLength());
    return true;
}

ServerCommand CommandOfAttributes(const char* attributes, uint32_t length) {
    static const struct {
        const char* name;
        ServerCommand command;
    } kCommands[] = {{"DISPLAY", ServerCommand::kDisplay}, {"DISCONNECT", ServerCommand::kDisconnect}};
    if (!attributes) return ServerCommand::kNone;
    const char* end = attributes + length;
    for (const char* at = attributes; at < end; ++at) {
        if (*at != '"' && *at != '\'') continue;
        const char* close = static_cast<const char*>(memchr(at + 1, *at, size_t(end - at - 1)));
        if (!close) break;
        size_t n = size_t(close - at - 1);
        for (const auto& c : kCommands)
            if (n == strlen(c.name) && memcmp(at + 1, c.name, n) == 0) return c.command;
        at = close;
    }
    return ServerCommand::kNone;
}

ServerCommands ReadServerCommands(const char* text) {
    ServerCommands commands;
    XmlTagReader reader;
    if (!text || !reader.SetBuffer(text, uint32_t(strlen(text))) || !reader.SetTag("cmd")) return commands;
    XmlElement command;
    while (reader.GetNext(command)) {
        switch (CommandOfAttributes(command.GetAttributes(), command.GetAttributesLength())) {
        case ServerCommand::kDisplay: {
            if (commands.display) break;
            XmlTagReader inner;
            XmlElement message;
            if (command.GetValue() && inner.SetBuffer(command.GetValue(), command.GetValueLength()) &&
                inner.Find(message, "msg")) {
                commands.display = true;
                if (message.GetValue()) commands.message.assign(message.GetValue(), message.GetValueLength());
            }
            break;
        }
        case ServerCommand::kDisconnect:
            commands.disconnect = true;
            break;
        case ServerCommand::kNone:
            break;
        }
    }
    return commands;
}
