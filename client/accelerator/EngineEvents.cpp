#include "client/accelerator/EngineEvents.h"

namespace {

struct Row {
    EngineEvent::Kind kind;
    uint32_t message;
    EngineEvent::Whose whose;
    bool serverInfo;
};

#define ACC_ENGINE_EVENT_ROW(name, message, whose, info) {EngineEvent::name, message, EngineEvent::whose, info},
const Row kEvents[] = {ACC_ENGINE_EVENTS(ACC_ENGINE_EVENT_ROW)};
#undef ACC_ENGINE_EVENT_ROW

const Row* RowOf(uint32_t message) {
    for (const Row& row : kEvents)
        if (row.message != 0 && row.message == message) return &row;
    return nullptr;
}

}  // namespace

bool EngineEventOf(uint32_t message, uintptr_t wParam, intptr_t lParam, EngineEvent* event) {
    const Row* row = RowOf(message);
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
    return row && row->serverInfo;
}
