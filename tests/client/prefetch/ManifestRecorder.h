// A manifest handler that writes down every call as a row of texts:
// the operation's name first, then its arguments (flags as "0"/"1").
#pragma once

#include <string>
#include <vector>

#include "client/prefetch/Nvmap.h"

// Collects a manifest handler's callbacks in one list, calls, so that rows of different kinds keep
// the order in which they came. Rows are appended and not merged or cleared here, so a recorder
// used for a second run holds both runs one after the other.
class ManifestRecorder : public IManifestHandler {
public:
    using Call = std::vector<std::string>;
    std::vector<Call> calls;

    void OnUrl(const std::string& url, const std::string& contentType, bool required, bool root) override {
        calls.push_back({"url", url, contentType, Flag(required), Flag(root)});
    }
    void OnCookie(const std::string& name, const std::string& value, const std::vector<std::string>& domains,
                  bool prefetchOnly, const std::string& path, const std::string& expires) override {
        std::string joined;
        // The domains share one field, so a cookie row has seven texts however many there are:
        // "a.test" and "b.test" give "a.test,b.test", no domains give "".
        for (const std::string& d : domains) joined += (joined.empty() ? "" : ",") + d;
        calls.push_back({"cookie", name, value, joined, Flag(prefetchOnly), path, expires});
    }
    void OnHeader(const std::string& name, const std::string& value) override { calls.push_back({"header", name, value}); }
    void OnMailboxStatus(int32_t count) override { calls.push_back({"mailbox_status", std::to_string(count)}); }
    void OnNotification(const std::string& type, const std::string& url) override {
        calls.push_back({"notification", type, url});
    }
    void OnError(const std::string& record, const std::string& message) override {
        calls.push_back({"error", record, message});
    }

private:
    static std::string Flag(bool b) { return b ? "1" : "0"; }
};
