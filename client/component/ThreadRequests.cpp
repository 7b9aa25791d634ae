/*
 * One table serves both directions: MessageOf looks up a request's message, and RequestOf finds
 * the request again from what arrived.
 */
#include "client/component/ThreadRequests.h"

namespace {

struct Row {
    ThreadRequest request;
    uint32_t message;
    intptr_t lParam;  // a start-up error's row travels in wParam
    bool waited;
};

const Row kRequests[] = {
    {ThreadRequest::Enable, 2259, 0, false},       {ThreadRequest::ReEnable, 2259, 1, false},
    {ThreadRequest::Stop, 2260, 0, false},         {ThreadRequest::StartUpError, 2261, 0, true},
    {ThreadRequest::Disable, 2262, 0, true},       {ThreadRequest::ExclusionsAsked, 0x4F1, 0, false},
};

const Row& RowOf(ThreadRequest request) {
    for (const Row& row : kRequests)
        if (row.request == request) return row;
    return kRequests[0];
}

}  // namespace

ThreadRequestMessage MessageOf(ThreadRequest request, int32_t value) {
    const Row& row = RowOf(request);
    // Going through uint32_t stops a negative value from being sign-extended in a 64-bit wParam:
    // -1 travels as 0xFFFFFFFF and RequestOf casts it back to -1.
    return {row.message, request == ThreadRequest::StartUpError ? uintptr_t(uint32_t(value)) : 0, row.lParam};
}

// An enable's lParam other than 0 asks for a re-enable.
bool RequestOf(uint32_t message, uintptr_t wParam, intptr_t lParam, ThreadRequest* request, int32_t* value) {
    for (const Row& row : kRequests) {
        // Two rows share 2259, so the lParam must agree on being zero or not: 2259 with 1 is
        // ReEnable, with 0 Enable.
        if (row.message != message || (row.lParam != 0) != (lParam != 0)) continue;
        *request = row.request;
        *value = row.request == ThreadRequest::StartUpError ? int32_t(wParam) : 0;
        return true;
    }
    return false;
}

bool IsWaitedFor(ThreadRequest request) { return RowOf(request).waited; }
