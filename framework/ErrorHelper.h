// A client error or crash record on its way to the error collector: a heap text
// and its length.
#pragma once

#include <cstdint>

struct ErrorHelper {
    ErrorHelper() = default;
    // Copies the text; the length is recounted from it.
    ErrorHelper(const ErrorHelper& other);
    ErrorHelper& operator=(const ErrorHelper&) = delete;
    virtual ~ErrorHelper();

    virtual const char* Text() const { return m_text; }
    virtual uint32_t Length() const { return m_length; }
    // copy: length bytes into a new zero-terminated block; else the block is taken over
    // (it must come from malloc). False when memory runs out.
    bool Assign(char* text, uint32_t length, bool copy);

    uint32_t m_length = 0;
    char* m_text = nullptr;
};
