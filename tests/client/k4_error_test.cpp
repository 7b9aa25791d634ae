/*
 * Pins the K4 error table by comparing its rows, read through K4Error and K4ErrorUserMessage, with
 * a literal copy held here. The copy is keyed by row number, which is not the error code: the two
 * agree up to row 12 and part at row 13, whose code is 19. The first test walks the copy, the
 * second asks for rows outside it, and the third checks that named constants select the intended
 * rows. The tests share nothing but the constant copy, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "client/errors/K4Error.h"

namespace {

// One expected row. The row member is the argument of the K4Error constructor and code is what
// that row must report, so row 30 goes with code 600. show is 0 or 1 and is compared both as a
// number and as a bool.
struct Golden {
    int row, code, show, messageId;
    const char* source;
    const char* text;
};

// The table as the provider's error reports know it, typos and all.
const Golden kGolden[] = {
    {0, 0, 0, 3563, "DWLC", "No Error"},
    {1, 1, 0, 3563, "DWLC", "Cx is starting"},
    {2, 2, 0, 3563, "DWLC", "Cx has started"},
    {3, 3, 1, 3553, "DWLC", "Network related error (Internet connection likely down)"},
    {4, 4, 1, 3554, "DWLC", "Cx HTTP listening port in use"},
    {5, 5, 0, 3563, "DWLC", "Cx POP3 listening port in use"},
    {6, 6, 0, 3563, "DWLC", "Cx SMTP listening port in use"},
    {7, 7, 0, 3563, "DWLC", "Sx may be down or wrong address"},
    {8, 8, 0, 3596, "DWLC", "Tunnel closed by Sx (indictes abnormal Sx termination)"},
    {9, 9, 1, 3565, "DWLC", "Sx and Cx versions not compatible"},
    {10, 10, 0, 3563, "DWLC", "Sx and Cx versions are not the same (minor)"},
    {11, 11, 1, 3552, "DWLC", "ACL on Sx denied access to the Cx"},
    {12, 12, 0, 3595, "DWLC", "Invalid username/password"},
    {13, 19, 0, 3563, "DWLC", "The user has exceeded his/her limit for concurrent sessions"},
    {14, 13, 0, 3595, "DWLC", "Authentication timeout occurred"},
    {15, 14, 1, 3552, "DWLC", "Error too technical to specify"},
    {16, 15, 1, 3555, "DWLC", "Unable to create client database file"},
    {17, 16, 0, 3563, "DWLC", "Sx has reached its connection limit"},
    {18, 17, 0, 3596, "DWLC", "Proxy upstream of Sx isn't responding"},
    {19, 20, 0, 3563, "DWLC", "Tunnel is \"alive\" but hasn't sent any data in a while"},
    {20, 21, 0, 3563, "DWLC", ""},
    {21, 22, 0, 3563, "DWLC", ""},
    {22, 23, 1, 3640, "DWLC", "The user has exceeded the limit for concurrent sessions"},
    {23, 24, 0, 3563, "DWLC", "The client is idle hence disconnecting the connection"},
    {24, 25, 1, 2032, "DWLC", "Could not send PConf to sproxy"},
    {25, 26, 1, 2032, "DWLC", "Could not Initialize Brisk Cache"},
    {26, 27, 1, 2034, "DWLC", "No Sufficient space for Brisk Cache"},
    {27, 28, 1, 2032, "DWLC", "Brisk Proxy Socket Creation failed"},
    {28, 29, 1, 2032, "DWLC", "SProxy Ack has Turned Off Brisk"},
    {29, 18, 0, 3563, "DWLC", "Max rate"},
    {30, 600, 0, 3563, "AUTH", "Uknown error"},
    {31, 602, 0, 3564, "AUTH", "Userid and password did not match"},
    {32, 603, 0, 3565, "AUTH", "Outdated Software"},
    {33, 605, 0, 3566, "AUTH", "Okapibooted"},
    {34, 609, 0, 3563, "AUTH", "Service is down"},
    {35, 707, 0, 3563, "ASTT", "Cannot send ASTT transaction because there is no connection"},
    {36, 700, 0, 3567, "DWLC", "Not supposed to run in LAN mode"},
    {37, 701, 1, 3553, "DWLC", "Cannot load dwlcore.dll"},
    {38, 702, 1, 3557, "DWLC", "Core init failed"},
    {39, 703, 1, 3559, "DWLC", "Failed to correctly enable the browser proxy"},
    {40, 704, 0, 3563, "DWLC", "Failing over to a QZ server other than the primary"},
    {41, 705, 0, 3563, "DWLC", "All QZ servers have been tried and failed"},
    {42, 706, 0, 3563, "DWLC", "Core auth failed immediately following K4 AUTH"},
    {43, 708, 0, 3563, "BHO", "PopupBlocker Manager initialization failed"},
    {44, 709, 0, 3563, "DWLC", "Core re-try "},
    {45, 710, 0, 3563, "BHO", "Error reported in BHO module"},
    {46, 800, 0, 2019, "DWLC", "Failed to register the LSP"},
    {47, 900, 0, 3643, "PREF", "Failed to start the prefetch Engine"},
    {48, 901, 0, 3643, "PREF", "Failed to complete the prefetch session"},
    {49, 902, 0, 3643, "PREF", "Some error occured during prefetching"},
};

TEST(K4ErrorTable, EveryRowMatchesTheGoldenTableByteForByte) {
    // The copy has 50 entries, rows 0 to 49. A row added to the real table without a line above
    // stops the test here, before the loop could pass without looking at it.
    ASSERT_EQ(sizeof kGolden / sizeof kGolden[0], size_t(kK4ErrorRowCount));
    for (const Golden& g : kGolden) {
        K4Error e(g.row);
        SCOPED_TRACE(g.row);
        EXPECT_EQ(e.GetCode(), g.code);
        EXPECT_EQ(e.GetShowFlag(), g.show);
        EXPECT_EQ(e.GetMessageId(), g.messageId);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(e.GetSource(), g.source);
        EXPECT_STREQ(e.GetText(), g.text);
        // Row 12 reads "K4Error: DWLC 12, Invalid username/password". Row 20 has an empty text and
        // still ends in the comma and space.
        EXPECT_EQ(e.ToString(), std::string("K4Error: ") + g.source + " " + std::to_string(g.code) + ", " + g.text);
        bool show = false;
        // Starts at 0, an id that no row uses, so an output left unwritten fails the comparison
        // below.
        unsigned messageId = 0;
        ASSERT_TRUE(K4ErrorUserMessage(g.row, &show, &messageId));
        EXPECT_EQ(show, g.show == 1);
        EXPECT_EQ(messageId, unsigned(g.messageId));
    }
}

TEST(K4ErrorTable, RowsOutsideTheTableAreZeroAndEmpty) {
    // -1 and 50 are the nearest neighbours of the valid range 0 to 49, where an off-by-one in the
    // bounds check would show.
    for (int row : {-1, 50, 51, 1000}) {
        K4Error e(row);
        SCOPED_TRACE(row);
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetShowFlag(), 0);
        EXPECT_EQ(e.GetMessageId(), 0);
        // Source and text are null for an unknown row, unlike rows 20 and 21, whose text is an
        // empty string. Code that prints them directly has to test for null.
        EXPECT_EQ(e.GetSource(), nullptr);
        EXPECT_EQ(e.GetText(), nullptr);
        EXPECT_EQ(e.GetCodeText(), "0");
        // ToString treats the null source and text as empty, which leaves two spaces before the 0
        // and one after the comma.
        EXPECT_EQ(e.ToString(), "K4Error:  0, ");
        bool show = true;
        unsigned messageId = 7;
        EXPECT_FALSE(K4ErrorUserMessage(row, &show, &messageId));
    }
}

TEST(K4ErrorTable, NamedRowsAndCopies) {
    K4Error failed(kK4AllServersFailed);
    EXPECT_EQ(failed.ToString(), "K4Error: DWLC 705, All QZ servers have been tried and failed");
    K4Error copy = failed;
    EXPECT_EQ(copy.GetRow(), 41);
    EXPECT_EQ(K4Error().GetRow(), kK4NoError);
    // These tell row numbers from codes: code 19 sits in row 13 and code 13 in row 14. A constant
    // that held the code instead would pick row 19, with code 20, or row 13, with code 19.
    EXPECT_EQ(K4Error(kK4TooManySessionsOld).GetCode(), 19);
    EXPECT_EQ(K4Error(kK4AuthTimeout).GetCode(), 13);
}

}  // namespace
