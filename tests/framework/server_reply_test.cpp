// The commands of a transaction reply: named exactly, one message per reply.
#include <gtest/gtest.h>

#include <string>

#include "framework/ServerReply.h"

namespace {

// Feeds reply texts to ReadServerCommands and checks the three things it reports: whether to
// display, which message, and whether to disconnect. A command counts when the value of its own
// type attribute equals DISPLAY or DISCONNECT exactly, case included; longer names, other
// attributes and text inside other values do not. The second test covers FindElementText, which
// gets the text of an element by name.
TEST(ServerReply, CommandsAreNamedByTheTypeAttributeExactlyAndOneMessageIsShownPerReply) {
    const struct {
        // Printed when a check fails, to tell which row it was.
        const char* label;
        const char* text;
        bool display;
        // Empty when nothing is to be shown. Of several displays the first that has a message
        // supplies it: an empty one is passed over, so "later" is found in the second command.
        const char* message;
        // Independent of display: the "bye" row asks for both.
        bool disconnect;
    } kCases[] = {
        {"display", "<cmd type=\"DISPLAY\"><msg>Hello</msg></cmd>", true, "Hello", false},
        {"single quotes, other attribute first", "<cmd id='7' type='DISPLAY'><msg>Hi</msg></cmd>", true, "Hi", false},
        {"disconnect", "<cmd type=\"DISCONNECT\"/>", false, "", true},
        {"only the first of several displays",
         "<cmd type=\"DISPLAY\"><msg>one</msg></cmd><cmd type=\"DISPLAY\"><msg>two</msg></cmd>"
         "<cmd type=\"DISPLAY\"><msg>three</msg></cmd>",
         true, "one", false},
        {"a display without a message shows nothing, the next does",
         "<cmd type=\"DISPLAY\"></cmd><cmd type=\"DISPLAY\"><msg>later</msg></cmd>", true, "later", false},
        {"a command after a display still counts",
         "<cmd type=\"DISPLAY\"><msg>bye</msg></cmd><cmd type=\"DISCONNECT\"></cmd>", true, "bye", true},
        {"NODISPLAY is not DISPLAY", "<cmd type=\"NODISPLAY\"><msg>x</msg></cmd>", false, "", false},
        {"DISCONNECTED is not DISCONNECT", "<cmd type=\"DISCONNECTED\"/>", false, "", false},
        {"lower case is not a command", "<cmd type=\"display\"><msg>x</msg></cmd>", false, "", false},
        {"a name outside quotes is not a value", "<cmd DISPLAY=\"1\"><msg>x</msg></cmd>", false, "", false},
        {"another attribute's value names nothing", "<cmd id=\"DISCONNECT\" type=\"x\"/>", false, "", false},
        {"another attribute's value before no type", "<cmd name='DISPLAY'><msg>x</msg></cmd>", false, "", false},
        {"a type-like text inside another value", "<cmd note=\"type='DISCONNECT'\" type=\"none\"/>", false, "", false},
        {"type after another attribute naming a command",
         "<cmd id=\"DISCONNECT\" type=\"DISPLAY\"><msg>shown</msg></cmd>", true, "shown", false},
        {"a longer type naming no command", "<cmd type=\"DISCONNECTDISCONNECTDISCONNECTDISCONNECT\"/>", false, "",
         false},
        {"no attributes", "<cmd>DISCONNECT</cmd>", false, "", false},
        {"an unclosed quote", "<cmd type=\"DISCONNECT>", false, "", false},
        {"nothing", "", false, "", false},
    };
    for (const auto& c : kCases) {
        ServerCommands asked = ReadServerCommands(c.text);
        EXPECT_EQ(asked.display, c.display) << c.label;
        EXPECT_EQ(asked.message, c.message) << c.label;
        EXPECT_EQ(asked.disconnect, c.disconnect) << c.label;
    }
    // A null reply is accepted and asks for nothing.
    EXPECT_FALSE(ReadServerCommands(nullptr).disconnect);
}

TEST(ServerReply, ElementTextOfTheFirstElement) {
    std::string value;
    EXPECT_TRUE(FindElementText("<r><body><data code=\"0\"/></body><body>2</body></r>", "body", &value));
    // The inner markup comes back as raw text, and the second body's "2" is not reached.
    EXPECT_EQ(value, "<data code=\"0\"/>");
    // "nobody" ends in "body", but the whole element name has to match.
    EXPECT_FALSE(FindElementText("<r><nobody/></r>", "body", &value));
    // An empty element is reported like a missing one.
    EXPECT_FALSE(FindElementText("<r><body></body></r>", "body", &value));
    EXPECT_FALSE(FindElementText("", "body", &value));
}

}  // namespace
