// One transaction: code, request, reply and the server it went to. The requests of each transaction (AUTH, ASTT, XUPL) derive from
// Trans_Helper and fill the code and the request; the transaction manager fills
// the rest.
#pragma once

#include <cstdint>

#include "Shared/Xml/XmlTagReader.h"
#include "framework/ErrorHelper.h"

class Trans_Helper {
public:
    Trans_Helper();
    virtual ~Trans_Helper();
    Trans_Helper(const Trans_Helper&) = delete;
    Trans_Helper& operator=(const Trans_Helper&) = delete;

    // 2 with both set, else 12.
    uint32_t GetRequest(char** code, char** request);
    // Keeps a copy of the reply's body text and reads "data" elements from it; 2, or
    // 1 for a null text or out of memory.
    uint32_t SetReply(const char* text);
    // The next "data" element: code from its "code" attribute (-4 without one, -1
    // without an element), message a heap copy of "msg" (empty without one), data a
    // heap copy of its text or null. Copies are freed with free(). 1 when the
    // message is not empty.
    uint32_t GetResult(int32_t* code, char** message, char** data);
    void SetServer(const char* host, const char* address, uint32_t port);
    void GetServer(char* host, char* address, uint32_t* port) const;

    // The subclass's own parts.
    void SetCode(const char* code);
    // Takes the heap block (malloc'ed).
    void TakeRequest(char* request);
    const char* GetCode() const { return m_code; }
    const char* GetRequestText() const { return m_request; }
    const char* GetReply() const { return m_reply; }

    static const uint32_t kHostSize = 500;
    static const uint32_t kAddressSize = 20;

protected:
    char* m_code = nullptr;
    char* m_request = nullptr;
    char m_host[kHostSize] = {};
    char m_address[kAddressSize] = {};
    uint32_t m_port = 0;
    char* m_reply = nullptr;
    XmlElement m_element;
    XmlTagReader m_reader;
};
