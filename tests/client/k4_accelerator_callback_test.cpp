// The engine version the accelerator thread reports: stored as "qzappver" and
// "qzbldnum", then the component announces that it has started (event 6),
// also without a properties manager.
#include <gtest/gtest.h>

#include "support/FrameworkFakes.h"
#include "client/accelerator/K4AcceleratorCallback.h"
#include "client/component/K4Component.h"

namespace {

class K4Callback : public ::testing::Test {
protected:
    void SetUp() override { CK4Component::Attach(&fw.exec, &fw.entry); }
    void TearDown() override { CK4Component::Attach(nullptr, nullptr); }
    TestSupport::FrameworkFakes fw;
};

TEST_F(K4Callback, StoresTheVersionAndAnnouncesTheStart) {
    K4AcceleratorCallback callback(&fw.entry, &fw.properties, nullptr);
    callback.OnVersion(4, 12, 317);
    EXPECT_EQ(fw.properties.Value("qzappver"), "4.12");
    EXPECT_EQ(fw.properties.Value("qzbldnum"), "317");
    auto sent = fw.exec.Broadcasts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 6u);
}

TEST_F(K4Callback, WithoutPropertiesOnlyAnnounces) {
    K4AcceleratorCallback callback(&fw.entry, nullptr, nullptr);
    callback.OnVersion(4, 12, 317);
    EXPECT_FALSE(fw.properties.Has("qzappver"));
    EXPECT_EQ(fw.exec.Broadcasts().size(), 1u);
}

}  // namespace
