// The summary of the last clock-dial prefetch, kept in the "lastprefetch"
// properties by the accelerator component and shown by the task-bar notifier.
#pragma once

#include <cstdint>
#include <string>

struct PrefetchSummary {
    std::string user;
    std::string date;
    int32_t newMailCount = 0;
    std::string eow;        // the manifest's "email" notification page
    std::string startPage;
    std::string homePage;
};
