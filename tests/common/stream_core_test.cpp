/*
 * Checks how a chain of layered write streams forwards calls, passes on ownership and is relinked.
 * Each test stacks Layer objects on a Terminal, and both record what happens to them in one shared
 * log, which is then compared with the exact sequence expected. The log must be declared before
 * the streams in each test, because their destructors still write to it. Terminal's fixed results
 * let a test see that a return value really came from the bottom of the chain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/Stream.h"

namespace {

// A terminal sink that records calls and deaths.
struct Terminal : WriteStream {
    std::vector<std::string>* log;
    bool open = true;
    explicit Terminal(std::vector<std::string>* l) : log(l) {}
    ~Terminal() override { log->push_back("~terminal"); }
    // Accepts everything and leaves no log entry, unlike DirectWrite.
    WriteStatus Write(const char*, int32_t n, bool, int32_t* w) override { *w = n; return WS_ACCEPTED; }
    WriteStatus DirectWrite(const char*, int32_t n, bool, int32_t* w) override { *w = n; log->push_back("direct"); return WS_ACCEPTED; }
    WriteStatus DirectWriteToOffset(const char*, int32_t n, int32_t off, bool, int32_t* w) override {
        *w = n; log->push_back("offset " + std::to_string(off)); return WS_ACCEPTED;
    }
    // An unusual value, like the 3 of Flush, that a layer's own default would hardly match.
    int32_t GetOffset() override { return 7; }
    int32_t Flush() override { return 3; }
    // Clearing open is what makes a second Close from above stop at the layer.
    bool Close(int32_t reason) override { log->push_back("close " + std::to_string(reason)); open = false; return true; }
    bool IsOpen() override { return open; }
    bool IsClosing() override { return false; }
    bool IsEmpty() override { return true; }
    int32_t GetBufferedLength() override { return 0; }
    void StartBatchWrites() override { log->push_back("start"); }
    void CommitBatchWrites() override { log->push_back("commit"); }
    // The status differs from the WS_ACCEPTED of the other writes, so the forwarding test can tell
    // that it was passed up unchanged.
    WriteStatus BatchWrite(const char*, int32_t n, bool, int32_t* w) override { *w = n; log->push_back("batch"); return WS_COMPLETE; }
    void TruncateBatch(int32_t n) override { log->push_back("truncbatch " + std::to_string(n)); }
    void ResetByteCount() override { log->push_back("reset"); }
    void PushMark() override { log->push_back("push"); }
    void PopMark() override { log->push_back("pop"); }
    void truncate(int32_t n) override { log->push_back("truncate " + std::to_string(n)); }
};

// Overrides only Write and the destructor; everything else runs the LayeredWriteStream code under
// test.
struct Layer : LayeredWriteStream {
    std::vector<std::string>* log;
    std::string name;
    Layer(std::vector<std::string>* l, std::string n, WriteStream* next) : LayeredWriteStream(next), log(l), name(std::move(n)) {}
    // A derived destructor's body runs before its base's, so the name is logged before the base
    // deletes the next stream. That gives the top-down order the tests expect.
    ~Layer() override { log->push_back("~" + name); }
    WriteStatus Write(const char* d, int32_t n, bool f, int32_t* w) override { return m_next->Write(d, n, f, w); }
};

}  // namespace

TEST(StreamCore, DeletingTheTopDeletesTheWholeChain) {
    std::vector<std::string> log;
    WriteStream* top = new Layer(&log, "a", new Layer(&log, "b", new Layer(&log, "c", new Terminal(&log))));
    delete top;
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b", "~c", "~terminal"}));
}

TEST(StreamCore, DetachNextKeepsTheLowerPartAlive) {
    std::vector<std::string> log;
    auto* top = new Layer(&log, "a", new Layer(&log, "b", new Terminal(&log)));
    // After this the caller owns the lower part and must delete it itself.
    WriteStream* rest = top->DetachNext();
    delete top;
    EXPECT_EQ(log, (std::vector<std::string>{"~a"}));
    delete rest;
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b", "~terminal"}));
}

TEST(StreamCore, InsertBelowAndRemoveNextRestoreTheChain) {
    std::vector<std::string> log;
    auto* terminal = new Terminal(&log);
    // This layer is on the stack and deletes the terminal when the test ends, after the last log
    // comparison.
    Layer top(&log, "top", terminal);
    EXPECT_FALSE(top.NextIsLayered());
    auto* middle = new Layer(&log, "middle", nullptr);
    // The new layer takes over the old next stream, giving top, middle, terminal.
    top.InsertBelow(middle);
    EXPECT_TRUE(top.NextIsLayered());
    EXPECT_EQ(top.Next(), middle);
    EXPECT_EQ(middle->Next(), terminal);
    EXPECT_FALSE(middle->NextIsLayered());

    // Unlinks one stream and hands it to the caller. Its own next becomes null, so deleting it
    // leaves the terminal alive, as the log below confirms.
    WriteStream* removed = top.RemoveNext();
    EXPECT_EQ(removed, middle);
    EXPECT_EQ(top.Next(), terminal);
    EXPECT_FALSE(top.NextIsLayered());
    EXPECT_EQ(middle->Next(), nullptr);
    delete removed;
    EXPECT_EQ(log, (std::vector<std::string>{"~middle"}));
}

TEST(StreamCore, RemoveNextOfALayerAboveALayerLeavesTheRemovedOneEmpty) {
    std::vector<std::string> log;
    auto* terminal = new Terminal(&log);
    auto* lower = new Layer(&log, "lower", terminal);
    auto* upper = new Layer(&log, "upper", lower);
    // The chain is top, upper, lower, terminal; taking out upper must join top to lower and keep
    // the layered flag set.
    Layer top(&log, "top", upper);
    WriteStream* removed = top.RemoveNext();
    EXPECT_EQ(removed, upper);
    EXPECT_EQ(top.Next(), lower);
    EXPECT_TRUE(top.NextIsLayered());
    EXPECT_EQ(upper->Next(), nullptr);
    EXPECT_FALSE(upper->NextIsLayered());  // a stale flag would make its next RemoveNext follow null
    // With nothing below, RemoveNext answers null.
    EXPECT_EQ(upper->RemoveNext(), nullptr);
    delete removed;
    EXPECT_EQ(log, (std::vector<std::string>{"~upper"}));
}

TEST(StreamCore, RemoveNextOfATerminalLeavesNextNull) {
    std::vector<std::string> log;
    auto* terminal = new Terminal(&log);
    Layer top(&log, "top", terminal);
    // A terminal has no successor to move up, so top ends the chain with null and the test deletes
    // the terminal by hand.
    EXPECT_EQ(top.RemoveNext(), terminal);
    EXPECT_EQ(top.Next(), nullptr);
    delete terminal;
}

TEST(StreamCore, CloseIsForwardedOnlyWhileTheNextIsOpen) {
    std::vector<std::string> log;
    auto* terminal = new Terminal(&log);
    Layer top(&log, "top", terminal);
    EXPECT_TRUE(top.Close(5));
    // The terminal is no longer open, so the call returns false and reason 6 never reaches the
    // log.
    EXPECT_FALSE(top.Close(6));
    EXPECT_EQ(log, (std::vector<std::string>{"close 5"}));
}

TEST(StreamCore, LayersForwardEverythingButTruncate) {
    std::vector<std::string> log;
    Layer top(&log, "top", new Terminal(&log));
    int32_t w = 0;
    // Terminal would log "truncate 4" if this reached it; the expected log starts with the next
    // call instead.
    top.truncate(4);
    top.TruncateBatch(2);
    top.StartBatchWrites();
    EXPECT_EQ(top.BatchWrite("x", 1, false, &w), WS_COMPLETE);
    top.CommitBatchWrites();
    top.DirectWrite("x", 1, false, &w);
    top.DirectWriteToOffset("x", 1, 9, false, &w);
    top.ResetByteCount();
    top.PushMark();
    top.PopMark();
    EXPECT_EQ(top.GetOffset(), 7);
    EXPECT_EQ(top.Flush(), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"truncbatch 2", "start", "batch", "commit", "direct", "offset 9", "reset",
                                             "push", "pop"}));
}
