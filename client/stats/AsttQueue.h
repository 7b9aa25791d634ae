// The requests waiting in "astt.dat": each a whole request buffer (text and zero
// fill), oldest first. A file holding one buffer is the single request of older
// clients. A request that could not be sent is never replaced by a newer one;
// only beyond kAsttQueueLimit is the oldest given up. Portable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

const size_t kAsttQueueLimit = 64;

// The request texts of a deciphered file (each cut at its first zero, or to what
// a request buffer holds; empty slots skipped).
std::vector<std::string> UnpackAsttQueue(const char* data, size_t length);
// The file's plain contents: one zero-filled request buffer per text.
std::string PackAsttQueue(const std::vector<std::string>& requests);
// Appends the text; true when the oldest had to go to stay within the limit.
bool PushAsttQueue(std::vector<std::string>& requests, const std::string& text);
