// How the two downloaders report to the prefetch engine, naming the item by
// the id they were given. Portable.
#pragma once

#include <cstdint>
#include <string>

class IHttpStatusCallback {
public:
    virtual ~IHttpStatusCallback() = default;
    virtual void OnHeader(uint32_t id, const std::string& name, const std::string& value) = 0;
    virtual void OnData(uint32_t id, const char* data, uint32_t length) = 0;
    virtual void OnComplete(uint32_t id) = 0;
    virtual void OnError(uint32_t id, uint32_t code, const std::string& text) = 0;
};
