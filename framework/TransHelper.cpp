/*
 * Holds the heap texts of one transaction while it passes between the maker of the request and the
 * transaction manager. SetReply replaces the stored reply and points the reader at it; repeated
 * GetResult calls then walk that reader forward. The object owns its code, request and reply,
 * freeing each when it is replaced and in the destructor.
 */
#include "framework/TransHelper.h"

#include <cstdlib>
#include <cstring>

namespace {

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

Trans_Helper::Trans_Helper() = default;

Trans_Helper::~Trans_Helper() {
    free(m_code);
    free(m_request);
    free(m_reply);
}

// The pointers are lent, not copied: they stay valid until SetCode, TakeRequest or the destructor,
// and the caller must not free them.
uint32_t Trans_Helper::GetRequest(char** code, char** request) {
    if (code) *code = m_code;
    if (request) *request = m_request;
    return m_code && m_request ? 2 : 12;
}

uint32_t Trans_Helper::SetReply(const char* text) {
    if (!text) return 1;
    char* copy = CopyText(text, strlen(text));
    if (!copy) return 1;
    // The old reply goes only once the copy exists, so running out of memory keeps it. The reader
    // is then moved to the new buffer, since the old one is gone.
    free(m_reply);
    m_reply = copy;
    m_reader.SetBuffer(m_reply, uint32_t(strlen(m_reply)));
    m_reader.SetTag("data");
    return 2;
}

uint32_t Trans_Helper::GetResult(int32_t* code, char** message, char** data) {
    if (code) *code = -1;
    if (message) *message = CopyText("", 0);
    if (data) *data = nullptr;
    if (!m_reply || !m_reader.GetNext(m_element)) return 0;
    char value[51];
    if (code) *code = m_element.GetAttribute("code", value, sizeof value) ? int32_t(strtol(value, nullptr, 10)) : -4;
    char text[121];
    bool hasMessage = m_element.GetAttribute("msg", text, sizeof text) && text[0];
    if (message && hasMessage) {
        free(*message);
        *message = CopyText(text, strlen(text));
    }
    if (data && m_element.GetValue()) *data = CopyText(m_element.GetValue(), m_element.GetValueLength());
    return hasMessage ? 1 : 0;
}

void Trans_Helper::SetServer(const char* host, const char* address, uint32_t port) {
    strncpy(m_host, host ? host : "", kHostSize - 1);
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand;
    // longer names are cut.
    m_host[kHostSize - 1] = '\0';
    strncpy(m_address, address ? address : "", kAddressSize - 1);
    m_address[kAddressSize - 1] = '\0';
    m_port = port;
}

// Copies the whole arrays, so the caller's buffers must hold kHostSize and kAddressSize bytes
// however short the texts are.
void Trans_Helper::GetServer(char* host, char* address, uint32_t* port) const {
    if (host) memcpy(host, m_host, kHostSize);
    if (address) memcpy(address, m_address, kAddressSize);
    if (port) *port = m_port;
}

void Trans_Helper::SetCode(const char* code) {
    free(m_code);
    m_code = code ? CopyText(code, strlen(code)) : nullptr;
}

void Trans_Helper::TakeRequest(char* request) {
    free(m_request);
    m_request = request;
}
