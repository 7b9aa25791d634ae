/*
 * Does nothing: in this variant tunnel read streams are not accounted.
 */
#include "common/tunnel/TunnelInstrumentation.h"

void InstrumentTunnelReadStream(ReadStream*, uint32_t) {}
