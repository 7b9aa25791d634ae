// The accelerated proxy between a memory browser and the fake accelerator
// server: requests as the server decodes them from the tunnel, the response
// chain each verb stacks, what reaches the browser, flow control and counts.
#include <gtest/gtest.h>

#include <string>

#include "AccelRig.h"

using namespace acceltest;

namespace {

std::string Get(const std::string& url, const std::string& extra = "") {
    const size_t host = url.find("://") + 3;
    return "GET " + url + " HTTP/1.1\r\nHost: " + url.substr(host, url.find('/', host) - host) + "\r\n" + extra +
           "\r\n";
}

}  // namespace

TEST(AcceleratedProxy, GetGoesOutCompressedOnChannelAWithTheAccelerationLines) {
    AccelRig rig;
    rig.Browse(Get("http://example.com/index.html"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 1; }));
    const ServerRequest& r = rig.server.requests[0];
    EXPECT_EQ(r.channel, rig.channel);
    EXPECT_EQ(r.header,
              "GET http://example.com/index.html HTTP/1.1\r\nHost: example.com\r\nConnection: Keep-Alive\r\n"
              "X-RQ-1.0: Query New\r\nX-ImageOptimizer: 5,4\r\nX-Settings-Header: 1;0;0;0;0;0;0\r\n\r\n");
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(rig.server.channelABroken);
    EXPECT_TRUE(rig.server.error.empty()) << rig.server.error;
    ASSERT_GE(rig.server.packets.size(), 2u);
    EXPECT_EQ(rig.server.packets[0].type, 3);  // OpenHost first
    EXPECT_EQ(rig.server.packets[0].payload, std::string("\x06\x01\x00\x00", 4));
}

