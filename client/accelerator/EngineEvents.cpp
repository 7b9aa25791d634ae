/*
 * Expands the event list of EngineEvents.h into a constant table and searches it from message to
 * event or from event to owner. The same list feeds the compile-time check, so a new event needs a
 * line in the list only.
 */
#include "client/accelerator/EngineEvents.h"

namespace {

struct Row {
    EngineEvent::Kind kind;
    uint32_t message;
    EngineEvent::Whose whose;
    EngineEvent::By by;
};

#define ACC_ENGINE_EVENT_ROW(name, message, whose, by) {EngineEvent::name, message, EngineEvent::whose, EngineEvent::by},
const Row kEvents[] = {ACC_ENGINE_EVENTS(ACC_ENGINE_EVENT_ROW)};
#undef ACC_ENGINE_EVENT_ROW

// An engine's row names one of the engine's messages, and the client's own never
// does: the window frees what the engine's list says, and nothing of the client's.
#define ACC_ENGINE_EVENT_WHOSE_MESSAGE(name, message, whose, by)                                            \
    static_assert((message) == 0 || (EngineEvent::by == EngineEvent::Engine) == IsDWLCoreMessage(message), \
                  #name ": an engine's row names one of its messages, a client's row a number beside them");
ACC_ENGINE_EVENTS(ACC_ENGINE_EVENT_WHOSE_MESSAGE)
#undef ACC_ENGINE_EVENT_WHOSE_MESSAGE

const Row* RowOf(uint32_t message) {
    // Message 0 is excluded because the RateExceeded row holds 0 for "no message"; without the
    // test, a window message numbered 0 would come out as a rate notice.
    for (const Row& row : kEvents)
        if (row.message != 0 && row.message == message) return &row;
    return nullptr;
}

}  // namespace

bool EngineEventOf(uint32_t message, uintptr_t wParam, intptr_t lParam, EngineEvent* event) {
    const Row* row = RowOf(message);
    // For an unlisted message the caller's event stays untouched.
    if (!row) return false;
    event->kind = row->kind;
    event->wParam = wParam;
    event->lParam = lParam;
    return true;
}

EngineEvent::Whose WhoseIs(EngineEvent::Kind kind) {
    for (const Row& row : kEvents)
        if (row.kind == kind) return row.whose;
    return EngineEvent::Nobody;
}

bool CarriesServerInfo(uint32_t message) {
    const Row* row = RowOf(message);
    return row && row->by == EngineEvent::Engine && DWLCoreCarriesServerInfo(message);
}
