/*
 * Walks a layered read stream down to its lowest stream and, if the byte accounting has a record
 * for that one, registers the channel id with it and marks the record as tunnel traffic.
 */
#include "common/tunnel/TunnelInstrumentation.h"

#include "common/core/Stream.h"
#include "common/instrumentation/Instrumentation.h"

void InstrumentTunnelReadStream(ReadStream* chain, uint32_t channelId) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (!instrumentation) return;
    ReadStream* bottom = chain;
    while (auto* layered = dynamic_cast<LayeredReadStream*>(bottom)) bottom = layered->Next();
    // Only a connection read stream has a record: other chains are not accounted.
    InstrumentationDataWrapper* record = instrumentation->GetWrapper(bottom);
    if (!record) return;
    instrumentation->RegisterChannelId(bottom, channelId);
    record->SetKind(InstrumentationDataWrapper::kTunnel);
}
