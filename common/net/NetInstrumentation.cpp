#include "common/net/NetInstrumentation.h"

void InstrumentSocketCreated(Socket*) {}
void InstrumentSocketDestroyed(Socket*) {}
void InstrumentSocketIO(Socket*, const char*, int32_t, bool) {}
void InstrumentReadStreamCreated(ConnectionReadStream*, Socket*) {}
void InstrumentReadStreamDestroyed(ConnectionReadStream*) {}
void InstrumentProxy(ReadStream*, ReadStream*) {}
