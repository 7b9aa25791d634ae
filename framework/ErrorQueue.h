// The error upload's records on their way out: the plain contents of the queue
// file "xupl.dat" (each record as a 4-byte little-endian length and its text, the
// oldest first) and the XUPL request that carries as many as fit. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "framework/ErrorHelper.h"
#include "framework/TransHelper.h"

// The records of a queue file's plain contents; a length past the end is damage,
// and what came before it is whole.
std::vector<std::string> UnpackErrorRecords(const char* data, size_t length);
std::string PackErrorRecords(const std::deque<ErrorHelper*>& records);

// The XUPL request: as many records from the front of the queue as fit, each
// numbered from 0 in place of its "%d" placeholder.
class XUPL_Helper : public Trans_Helper {
public:
    enum Status : uint32_t { kBuilding = 1, kAllRecords = 2, kListCut = 3 };
    static const uint32_t kMaxRequest = 64000;
    static const uint32_t kRecordLimit = 62000;

    XUPL_Helper(int64_t userNumber, const char* globalId, const std::deque<ErrorHelper*>& records, uint32_t* status,
                uint32_t* count);
};
