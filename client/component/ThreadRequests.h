// What the accelerator component's threads ask of the accelerator thread (and
// its manager carries out), as one list: each request with the window message
// that carries it to the thread's accelerator window and whether the asker
// waits until it is carried out. The numbers are the ones the component's
// requests have always had (2259 to 2262), and the exclusions' own. Portable.
#pragma once

#include <cstdint>

enum class ThreadRequest {
    Enable,           // a log-in's record waits to come into force
    ReEnable,         // enable again (the reconnect timer, the dial-up back)
    Stop,             // the shutdown
    StartUpError,     // a start-up error row to show
    Disable,          // the dial-up connection is lost
    ExclusionsAsked,  // the browsers are to hear the excluded sites again
};

struct ThreadRequestMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// The message that carries a request; value: the row of a start-up error.
ThreadRequestMessage MessageOf(ThreadRequest request, int32_t value);
// The request a message carries, with its value; false for any other message.
bool RequestOf(uint32_t message, uintptr_t wParam, intptr_t lParam, ThreadRequest* request, int32_t* value);
// True when the asker waits until the accelerator thread has carried it out.
bool IsWaitedFor(ThreadRequest request);
// How a request reaches the accelerator thread's window: posted, or sent when
// the asker waits for it (IsWaitedFor); value: a start-up error's row. A null
// window takes nothing.
using AskThread = bool (*)(void* window, ThreadRequest request, int32_t value);
