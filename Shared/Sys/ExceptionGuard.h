// Runs a call that may raise a system exception (an access violation inside a
// library we do not control, say) and reports the exception instead of letting
// it end the process. C++ exceptions are not touched.
#pragma once

#include <cstdint>

namespace Sys {

// Calls fn(context). True when it returned; false when it raised a system exception that no frame
// inside handled, whose code goes to *exceptionCode (0 when it returned). The inner frames are
// unwound by the system (registers restored, their own handlers told), but gcc-built frames run
// no destructors for a system exception: guard calls into code that holds nothing of ours.
bool GuardedCall(void (*fn)(void* context), void* context, uint32_t* exceptionCode);

// The same for a callable: GuardedCall([&] { ... }, &code).
template <class F>
bool GuardedCall(F&& f, uint32_t* exceptionCode) {
    return GuardedCall([](void* c) { (*static_cast<F*>(c))(); }, &f, exceptionCode);
}

}  // namespace Sys
