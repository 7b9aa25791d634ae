#include "client/accelerator/EngineEvents.h"

namespace {

struct Row {
    EngineEvent::Kind kind;
    uint32_t message;
};

#define ACC_ENGINE_EVENT_ROW(name, message) {EngineEvent::name, message},
const Row kEvents[] = {ACC_ENGINE_EVENTS(ACC_ENGINE_EVENT_ROW)};
#undef ACC_ENGINE_EVENT_ROW

}  // namespace

bool EngineEventOf(uint32_t message, uintptr_t wParam, intptr_t lParam, EngineEvent* event) {
    for (const Row& row : kEvents) {
        if (row.message == 0 || row.message != message) continue;
        event->kind = row.kind;
        event->wParam = wParam;
        event->lParam = lParam;
        return true;
    }
    return false;
}
