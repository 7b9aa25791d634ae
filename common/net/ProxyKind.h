// Kinds of channel, as the prefetch manager files them and the HTTP/1.1 proxy and
// the tunnel handler ask for them.
#pragma once

#include <cstdint>

enum ProxyKind : int32_t {
    PK_Regular = 0,
    PK_SPP = 1,  // opened by the server to push a prefetched response
    PK_CPP = 2,  // the client's own prefetch request
    PK_PUP = 3,  // a browser request waiting for a prefetch in progress
    PK_RCP = 4,  // recorded during a clock-dial session; handled as regular
    PK_CUP = 5,  // served from the client cache while offline
    PK_OOP = 6,  // an offline request fetched once connected
};
