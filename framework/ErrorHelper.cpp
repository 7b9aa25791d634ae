/*
 * Gives a record its own heap copy of a text, or hands it an existing block, and frees whichever
 * it holds.
 */
#include "framework/ErrorHelper.h"

#include <cstdlib>
#include <cstring>

ErrorHelper::ErrorHelper(const ErrorHelper& other) {
    if (other.m_text) Assign(other.m_text, uint32_t(strlen(other.m_text)), true);
}

ErrorHelper::~ErrorHelper() { free(m_text); }

bool ErrorHelper::Assign(char* text, uint32_t length, bool copy) {
    char* block = text;
    if (copy) {
        block = static_cast<char*>(malloc(size_t(length) + 1));
        if (!block) return false;
        if (length) memcpy(block, text, length);
        block[length] = 0;
    }
    // A failed allocation has returned by now, so the old text survives it.
    free(m_text);
    m_text = block;
    m_length = length;
    return true;
}
