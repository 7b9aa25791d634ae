// A transaction server's reply as the transport hands it over (log-in, statistics,
// upload): the first byte says whether it came enciphered under the service key.
// The transaction manager's reading of it: the server commands, the "body", each
// "data" result; the log-in's data merged into the store, which then writes and
// reads back as itself.
#include <BuildSettings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/DesCipher.h"
#include "framework/ServerReply.h"
#include "framework/TransHelper.h"
#include "framework/fuzz/FuzzStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::string reply(bytes, size - 1);
    if (data[0] & 1) {
        DesCipher::Key key;
        if (!DesCipher::ParseKey(ACC_FRAMEWORK_SERVICE_KEY, key)) std::abort();
        char* plain = nullptr;
        uint32_t length = 0;
        if (!DesCipher::Decrypt(key, bytes, uint32_t(size - 1), &plain, &length)) return 0;
        reply.assign(plain, strnlen(plain, length));
        free(plain);
    } else {
        reply.resize(strnlen(reply.c_str(), reply.size()));
    }

    std::string commands;
    if (FindElementText(reply, "srvrcmds", &commands)) {
        ServerCommands asked = ReadServerCommands(commands.c_str());
        if (!asked.display && !asked.message.empty()) std::abort();
    }
    std::string body;
    if (!FindElementText(reply, "body", &body)) return 0;
    Trans_Helper transaction;
    if (transaction.SetReply(body.c_str()) != 2) std::abort();
    FuzzStore::Store store;
    for (int results = 0;; ++results) {
        int32_t code = -9;
        char* message = nullptr;
        char* text = nullptr;
        uint32_t hasMessage = transaction.GetResult(&code, &message, &text);
        if (!message || (hasMessage != 0) != (message[0] != '\0') || strlen(message) > 120) std::abort();
        if (text) FuzzStore::Merge(store, text, strlen(text));
        free(message);
        free(text);
        if (code == -1) break;
        if (results > int(body.size())) std::abort();   // every result is an element of the body
    }
    FuzzStore::CheckRoundTrip(store);
    return 0;
}
