// The packet builders and readers against the golden packets that the stand-in
// server's codec also checks (golden_check.py), the header checks, the
// assembled variable packets and the content policy text.
#include <BuildSettings.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "common/core/Buffer.h"
#include "common/log_capture.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelTestFiles.h"

namespace {

// The values stored in the golden file, compared as big-endian bytes by PutConstant.
const uint32_t kDefaultHello = 0x4B7A3E91, kDefaultHelloAck = 0xA61C5D07;

std::string Bytes(const char* p, int32_t n) { return std::string(p, size_t(n)); }
// Works for packets whose object holds all their bytes. DataPacket and CDSPacket are followed by
// data kept elsewhere, so the table below passes their FixedSize instead.
template <class P> std::string Bytes(const P& packet) { return Bytes(packet.Data(), packet.Size()); }

std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The characters are read as unsigned: a negative char shifted right would index before the
    // table. The byte 0x4B gives "4b".
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Swaps the four bytes at offset 20, but only if they hold the expected value. A packet that is
// too short, or one that carries a wrong constant on purpose, stays as it is, so the test of a
// mismatch keeps its meaning.
void PutConstant(std::string* packet, uint32_t from, uint32_t to) {
    uint8_t b[4];
    PutU32BE(b, from);
    if (packet->size() >= 24 && memcmp(packet->data() + 20, b, 4) == 0) {
        PutU32BE(b, to);
        packet->replace(20, 4, reinterpret_cast<char*>(b), 4);
    }
}

class Golden : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, and the loaded map is shared by the tests. A
    // missing file gives an empty map, which SetUp then reports.
    static void SetUpTestSuite() {
        s_golden = TunnelTestFiles::LoadGolden(
            TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", "tests/common/tunnel/packets.golden"));
        // The golden bytes carry the default handshake constants; a build may set others.
        for (auto& [name, bytes] : s_golden) {
            // The longer prefix has to be tried first, because "hello_ack_ok" also starts with
            // "hello_". In the other order the acknowledgements would be searched for the wrong
            // constant and left unchanged. rfind with position 0 matches only at the start of the
            // name.
            if (name.rfind("hello_ack", 0) == 0) PutConstant(&bytes, kDefaultHelloAck, ACC_TUNNEL_HELLOACK_CONSTANT);
            else if (name.rfind("hello_", 0) == 0) PutConstant(&bytes, kDefaultHello, ACC_TUNNEL_HELLO_CONSTANT);
        }
    }
    void SetUp() override {
        ASSERT_FALSE(s_golden.empty()) << "golden file not found";
        ASSERT_TRUE(Obfuscator::GetInstance()->Initialize("pw"));
    }
    // An unknown name fails the test without stopping it and yields an empty string. That string
    // is static because the function returns a reference.
    static const std::string& G(const std::string& name) {
        auto it = s_golden.find(name);
        static const std::string none;
        EXPECT_NE(it, s_golden.end()) << name;
        return it == s_golden.end() ? none : it->second;
    }
    static std::map<std::string, std::string> s_golden;
};
std::map<std::string, std::string> Golden::s_golden;

TEST_F(Golden, EveryBuilderGivesTheGoldenBytes) {
    const std::string u200(200, 'u'), h300(300, 'h'), u300(300, 'u'), p255(255, 'p');
    uint32_t ip;
    const uint8_t ipBytes[4] = {10, 1, 2, 3};
    // Copying the bytes keeps their order in memory whatever the processor's byte order; assigning
    // an integer would not.
    memcpy(&ip, ipBytes, 4);  // network order in memory, like in_addr
    // Maps a golden name to the code that builds the same packet. The builders return a copy of
    // the bytes, since the packet itself is a temporary that ends with the call. The long strings
    // are captured by reference and outlive the loop.
    const std::map<std::string, std::function<std::string()>> builders = {
        {"hello_no_credentials", [] { return Bytes(HelloPacket(3, 3, 7, 1, nullptr, 0, nullptr, 0, 0)); }},
        {"hello_alice", [] { return Bytes(HelloPacket(3, 3, 7, 1, "alice", 5, "secret", 6, 2)); }},
        {"hello_long_user", [&] { return Bytes(HelloPacket(3, 3, 7, 1, u200.c_str(), 200, "p", 1, 0)); }},
        {"open_host_null", [] { return Bytes(OpenHostPacket(100, nullptr, 0, SK_HTTP)); }},
        {"open_host_one_char", [] { return Bytes(OpenHostPacket(101, "a", 8080, SK_HTTP)); }},
        {"open_host_long", [&] { return Bytes(OpenHostPacket(102, h300.c_str(), 25, SK_SMTP)); }},
        {"open_ip", [&] { return Bytes(OpenIPPacket(103, ip, 110, SK_POP3)); }},
        {"close", [] { return Bytes(ClosePacket(100, 0)); }},
        {"data_header", [] { DataPacket d(100, 10); return Bytes(d.Data(), d.FixedSize()); }},
        {"cds_header", [] { CDSPacket c(0x01020304, 20, 2); return Bytes(c.Data(), c.FixedSize()); }},
        {"close_tunnel_auth", [] { return Bytes(CloseTunnelPacket(CTR_AuthenticationFailed)); }},
        {"close_tunnel_user", [] { return Bytes(CloseTunnelPacket(CTR_UserClosedTunnel)); }},
        {"line_speed_request", [] { return Bytes(LineSpeedRequestPacket(4096)); }},
        {"update_token", [] { return Bytes(UpdateTokenPacket("bob", "pw")); }},
        {"update_token_long", [&] { return Bytes(UpdateTokenPacket(u300.c_str(), p255.c_str())); }},
        {"v5_settings", [] { return Bytes(V5SettingsPacket(1, 0, 1)); }},
        {"ping", [] { return Bytes(PingPacket()); }},
        {"xon", [] { return Bytes(XOnPacket(100)); }},
        {"xoff", [] { return Bytes(XOffPacket(0xFFFFFFFE)); }},
    };
    // The lookup goes through G, so a builder without a golden entry fails under its own name.
    for (auto& [name, build] : builders) EXPECT_EQ(Hex(build()), Hex(G(name))) << name;
}

TEST_F(Golden, EdgeSizesOfTheBuilders) {
    HelloPacket empty(3, 3, 7, 1, nullptr, 0, nullptr, 0, 0);
    // The 8-byte header and 30 bytes of payload make 38. The credentials start at offset 36, and
    // two missing ones still take one NUL each.
    EXPECT_EQ(empty.header.PayloadLength(), 30);
    EXPECT_EQ(Bytes(empty).substr(36), std::string(2, '\0'));
    // A null host adds no bytes at all, not even a NUL. The one-letter host below adds its letter
    // and a NUL: 4 + 2 = 6.
    EXPECT_EQ(OpenHostPacket(1, nullptr, 0, SK_HTTP).header.PayloadLength(), 4);
    EXPECT_EQ(OpenHostPacket(1, "a", 0, SK_HTTP).header.PayloadLength(), 6);
    const std::string u200(200, 'u');
    HelloPacket longUser(3, 3, 7, 1, u200.c_str(), 200, "", 0, 0);
    // The user name is cut to 127 characters and then terminated; the second NUL is the empty
    // password.
    EXPECT_EQ(Bytes(longUser).substr(36), std::string(127, 'u') + std::string(2, '\0'));
}

// Variable packets are assembled into a linear buffer with the obfuscated data.
TEST_F(Golden, AssembledPacketsGiveTheGoldenBytes) {
    const std::string ackText = "http://example.com/a.gif\t0\t\t\t\t\nhttp://example.com/b.html\t1\t\t\t\t\n";
    LinearBuffer out(16);
    ASSERT_TRUE(AssembleURLAckPacket(&out, ackText.data(), int32_t(ackText.size()), int32_t(ackText.size()), false));
    const char* p;
    int32_t n;
    out.Peek(&p, &n);
    EXPECT_EQ(Hex(Bytes(p, n)), Hex(G("url_ack_plain")));

    // The compressed data is the stand-in's (Python's zlib); the packet around it is ours.
    const std::string& golden = G("url_ack_compressed");
    std::string data = golden.substr(12);
    ASSERT_TRUE(Obfuscator::GetInstance()->Process(&data[0], int32_t(data.size())));
    // The original text size cannot be told from the compressed data, so it is read from the
    // packet's own field at offset 8, in big-endian order.
    uint16_t uncompressed = GetU16BE(reinterpret_cast<const uint8_t*>(golden.data()) + 8);
    out.Clear();
    ASSERT_TRUE(AssembleURLAckPacket(&out, data.data(), int32_t(data.size()), uncompressed, true));
    out.Peek(&p, &n);
    EXPECT_EQ(Hex(Bytes(p, n)), Hex(golden));

    char text[kPConfTextCapacity];
    // Without options the text takes its default values.
    int32_t len = MakePConfText(nullptr, text, sizeof text);
    EXPECT_EQ(std::string(text, size_t(len)), "Audio=1\nVideo=1\nImage=1\nScript=allow\nApplet=allow\n");
    out.Clear();
    ASSERT_TRUE(AssemblePConfPacket(&out, text, len, 1, 3, 3, 7));
    out.Peek(&p, &n);
    EXPECT_EQ(Hex(Bytes(p, n)), Hex(G("pconf_default")));

    // The first entry packs the three media switches, the second is the script policy and the
    // third the applet policy. A policy value outside the known ones does not fail; 7 is written
    // as "policy_invalid".
    const uint32_t options[3] = {0x010100, 2, 7};  // image and video on, audio off; prompt; invalid
    len = MakePConfText(options, text, sizeof text);
    EXPECT_EQ(std::string(text, size_t(len)), "Audio=0\nVideo=1\nImage=1\nScript=prompt\nApplet=policy_invalid\n");
    out.Clear();
    ASSERT_TRUE(AssemblePConfPacket(&out, text, len, 0, 3, 3, 7));
    out.Peek(&p, &n);
    EXPECT_EQ(Hex(Bytes(p, n)), Hex(G("pconf_options")));
}

// A length that wraps its u16 field would desynchronise the tunnel: refused whole.
TEST_F(Golden, OversizedVariablePacketsAreRefused) {
    ScopedLogCapture log;
    std::string big(70000, 'x');
    LinearBuffer out(16);
    // The payload is the data plus 4 bytes, and its length must fit 16 bits: 65531 + 4 = 65535 is
    // the last that does. The uncompressed length has a 16-bit field of its own, so 65536 is
    // refused even with only 1000 bytes of data. The fifth row fails the other way round: its
    // uncompressed length fits but its data does not.
    struct Case {
        int32_t data, uncompressed;
        bool compressed, ok;
    } cases[] = {
        {65531, 65531, false, true},  {65532, 65532, false, false}, {1000, 65535, true, true},
        {1000, 65536, true, false},   {65532, 65535, true, false},  {0, 0, false, true},
    };
    for (auto& c : cases) {
        out.Clear();
        EXPECT_EQ(AssembleURLAckPacket(&out, big.data(), c.data, c.uncompressed, c.compressed), c.ok)
            << c.data << " " << c.uncompressed;
        // A refusal leaves the buffer empty, with no partial header that could be sent by mistake.
        EXPECT_EQ(out.GetLength(), c.ok ? c.data + 12 : 0);
    }
    EXPECT_FALSE(log.lines.empty());
    EXPECT_TRUE(log.Contains(4, "URL ACK payload does not fit one packet: [DataLength=65532] [UncompressedLength=65532]"));

    out.Clear();
    // Here the fixed part of the payload is 12 bytes, so 65523 + 12 = 65535 just fits, and the
    // header brings the total to 8 more. One further character is refused.
    EXPECT_TRUE(AssemblePConfPacket(&out, big.data(), 65523, 1, 3, 3, 7));
    EXPECT_EQ(out.GetLength(), 8 + 65535);
    out.Clear();
    EXPECT_FALSE(AssemblePConfPacket(&out, big.data(), 65524, 1, 3, 3, 7));
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_TRUE(log.Contains(4, "PConf payload does not fit one packet: [TextLength=65524]"));
}

TEST_F(Golden, ReadersDecodeTheServersPackets) {
    const std::string& ok = G("hello_ack_ok");
    // The readers take fields from fixed offsets and get no length argument, so the header check
    // comes first.
    ASSERT_EQ(CheckTunnelPacketHeader(ok.data()), THC_Ok);
    HelloAckPacket ack(ok.data());
    EXPECT_EQ(ack.Result(), HAR_Accepted);
    EXPECT_TRUE(ack.ConstantMatches());
    uint32_t major;
    uint16_t minor, build;
    ack.GetSecondVersion(&major, &minor, &build);
    // Folds the three parts into one number for a single comparison: 3, 3 and 7 give 3003007. This
    // is unambiguous while minor and build stay below 1000.
    EXPECT_EQ(major * 1000000 + minor * 1000 + build, 3003007u);
    const char* text;
    int32_t len;
    ASSERT_TRUE(ack.GetText(0, &text, &len));
    EXPECT_EQ(std::string(text, size_t(len)), "Welcome");
    // An empty text is still present: the call succeeds with length 0. Index 4 below lies past the
    // last text and fails.
    ASSERT_TRUE(ack.GetText(1, &text, &len));
    EXPECT_EQ(len, 0);
    ASSERT_TRUE(ack.GetText(3, &text, &len));
    EXPECT_EQ(std::string(text, size_t(len)), "http://update.example/");
    EXPECT_FALSE(ack.GetText(4, &text, &len));

    // A wrong constant does not keep the other fields from being read. The two versions in this
    // packet differ, so a reader that mixed up their positions would be noticed.
    HelloAckPacket wrong(G("hello_ack_wrong_constant").data());
    EXPECT_FALSE(wrong.ConstantMatches());
    EXPECT_EQ(wrong.Result(), HAR_MinorVersionMismatch);
    wrong.GetFirstVersion(&major, &minor, &build);
    EXPECT_EQ(major * 1000000 + minor * 1000 + build, 3002046u);
    wrong.GetSecondVersion(&major, &minor, &build);
    EXPECT_EQ(major * 1000000 + minor * 1000 + build, 3004001u);
    EXPECT_FALSE(wrong.GetText(0, &text, &len));

    HelloAckPacket minimal(G("hello_ack_minimal").data());
    EXPECT_EQ(minimal.Result(), HAR_InvalidAuthentication);
    // This packet carries no texts, so even index 0 fails.
    EXPECT_FALSE(minimal.GetText(0, &text, &len));

    std::string url = G("url_plain");
    URLPacket plain(url.data());
    EXPECT_FALSE(plain.IsCompressed());
    std::string data(plain.Data(), size_t(plain.DataLength()));
    ASSERT_TRUE(Obfuscator::GetInstance()->Process(&data[0], int32_t(data.size())));
    EXPECT_EQ(data, "http://example.com/a.gif\t0\nhttp://example.com/b.html\t1\n");
    EXPECT_EQ(plain.UncompressedLength(), data.size());
    EXPECT_TRUE(URLPacket(G("url_compressed").data()).IsCompressed());

    PConfAckPacket pconf(G("pconf_ack").data());
    EXPECT_TRUE(pconf.IsAccepted());
    std::string ptext(pconf.Text(), size_t(pconf.TextLength()));
    Obfuscator::GetInstance()->Process(&ptext[0], int32_t(ptext.size()));
    EXPECT_EQ(ptext, "ClientPrefetchTimeout=30\nMaxTextPrefetchProxyForClient=2\n");
    PConfAckPacket refused(G("pconf_ack_refused").data());
    EXPECT_FALSE(refused.IsAccepted());
    // A refusal has no text, so there is nothing to pass to Process.
    EXPECT_EQ(refused.TextLength(), 0);

    V5SettingsAckPacket v5(G("v5_settings_ack").data());
    EXPECT_EQ(v5.First(), 1);
    EXPECT_EQ(v5.Second(), 0);
    const uint8_t expectIp[4] = {192, 168, 7, 9};
    uint32_t redirect = RedirectAddress(G("redirect").data());
    // The address is compared as bytes in memory, in network order, so the result does not depend
    // on the processor.
    EXPECT_EQ(memcmp(&redirect, expectIp, 4), 0);
    EXPECT_EQ(TunnelPacketU32(G("close_tunnel_idle").data()), uint32_t(CTR_IdlePeriodExceeded));
    const TunnelPacketHeader* speed = reinterpret_cast<const TunnelPacketHeader*>(G("line_speed").data());
    EXPECT_EQ(speed->PayloadLength(), 16);
    for (const char* name : {"url_compressed", "pconf_ack", "v5_settings_ack", "redirect", "close_tunnel_idle",
                             "line_speed", "hello_ack_minimal", "pconf_ack_refused"})
        EXPECT_EQ(CheckTunnelPacketHeader(G(name).data()), THC_Ok) << name;
}

// Gives only the 8 header bytes, whatever payload length they announce, so the check must decide
// from the header alone. The constructor takes no version, which is why byte 0 is overwritten
// afterwards.
std::string Header(uint8_t version, uint8_t type, uint16_t length) {
    TunnelPacketHeader h(type, 7, length);
    h.bytes[0] = version;
    return Bytes(h.Data(), 8);
}

TEST(TunnelHeaderCheck, VersionTypeAndMinimumSizes) {
    ScopedLogCapture log;
    EXPECT_EQ(CheckTunnelPacketHeader(Header(2, PT_Data, 0).data()), THC_BadVersion);
    // 107 is the first value above the accepted types and 255 the largest a byte can hold.
    EXPECT_EQ(CheckTunnelPacketHeader(Header(1, 107, 0).data()), THC_BadType);
    EXPECT_EQ(CheckTunnelPacketHeader(Header(1, 255, 0).data()), THC_BadType);
    // The minimum counts the header, so 36 means a payload of at least 28. A minimum of 0 means
    // that no size is demanded; type 50 shows that an in-range number can pass this way.
    struct Case {
        uint8_t type;
        int32_t minimum;
    } cases[] = {
        {PT_Ping, 8},        {PT_Pong, 8},        {PT_Data, 8},        {PT_XOn, 8},          {PT_XOff, 8},
        {PT_LineSpeed, 8},   {PT_Close, 12},      {PT_CDS, 12},        {PT_URLAck, 12},      {PT_PConfAck, 12},
        {PT_V5SettingsAck, 12}, {PT_HelloAck, 36}, {PT_UpdateToken, 520},
        // Their handlers read fixed fields, so they need them too.
        {PT_Redirect, 12},   {PT_CloseTunnel, 12}, {PT_URL, 12},
        {PT_OpenIP, 0},      {PT_OpenHost, 0},    {PT_Hello, 0},       {PT_LineSpeedRequest, 0},
        {PT_PConf, 0},       {PT_V5Settings, 0},  {50, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(TunnelPacketMinimumSize(c.type), c.minimum) << int(c.type);
        // With a minimum of 12, a payload of 3 makes 11 bytes and is too short, while 4 makes
        // exactly 12. Types with a minimum of 8 or 0 cannot fall short, since the header alone is
        // 8 bytes, and 8 - 9 would wrap to 65535 in the length field.
        if (c.minimum > 8) {
            // Cleared so that the message found below belongs to this type and not to an earlier
            // one.
            log.lines.clear();
            EXPECT_EQ(CheckTunnelPacketHeader(Header(1, c.type, uint16_t(c.minimum - 9)).data()), THC_TooShort)
                << int(c.type);
            EXPECT_TRUE(log.Contains(1, "Packet too short to be valid"));
        }
        EXPECT_EQ(CheckTunnelPacketHeader(Header(1, c.type, uint16_t(c.minimum > 8 ? c.minimum - 8 : 0)).data()),
                  THC_Ok)
            << int(c.type);
    }
}

TEST(TunnelHeaderCheck, TypesTheServerNeverSends) {
    for (int t = 0; t <= 106; ++t) {
        // Written out by hand as a second source to compare with. The loop ends at 106 because
        // larger types already fail the header check.
        bool clientOnly = t == 7 || t == 13 || t == 101 || t == 102 || t == 105 || (t >= 15 && t <= 99);
        EXPECT_EQ(IsTypeNeverSentByServer(uint8_t(t)), clientOnly) << t;
    }
}

TEST(Obfuscator, XorWithRepeatingKey) {
    Obfuscator* o = Obfuscator::GetInstance();
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->Initialize("k"));
    char five[] = "hello";
    ASSERT_TRUE(o->Process(five, 5));
    EXPECT_NE(std::string(five), "hello");
    // The second pass undoes the first, because b ^ k ^ k is b again.
    ASSERT_TRUE(o->Process(five, 5));
    EXPECT_EQ(std::string(five), "hello");

    ASSERT_TRUE(o->Initialize("\x01\x02\x04"));
    // Zero bytes come out as the key itself, so the output shows how it repeats: three key bytes
    // over seven positions give 1 2 4 1 2 4 1.
    char seven[7] = {};
    ASSERT_TRUE(o->Process(seven, 7));
    EXPECT_EQ(std::string(seven, 7), std::string("\x01\x02\x04\x01\x02\x04\x01", 7));

    // A length of 0 counts as success, while a null pointer with a positive length is refused.
    ASSERT_TRUE(o->Process(seven, 0));
    EXPECT_FALSE(o->Process(nullptr, 3));
}

TEST(Obfuscator, EmptyKeyClearsTheKey) {
    ScopedLogCapture log;
    Obfuscator* o = Obfuscator::GetInstance();
    ASSERT_TRUE(o->Initialize("old password"));
    // A refused Initialize must not leave the former key in use. Process then fails and leaves its
    // bytes alone instead of going on with the old password. The shared object stays without a
    // key, so later tests set their own.
    EXPECT_FALSE(o->Initialize(""));
    EXPECT_TRUE(log.Contains(1, "Obfuscator class initialized with zero-length string as Key"));
    EXPECT_EQ(log.lines.back().source, "PayloadUtils");
    char bytes[] = "abc";
    EXPECT_FALSE(o->Process(bytes, 3));
    EXPECT_EQ(std::string(bytes), "abc");
    EXPECT_FALSE(o->Initialize(nullptr));
    EXPECT_EQ(o->KeyLength(), 0u);
}

struct NVCase {
    const char* text;
    bool result;
    // What the list must hold even when result is false: pairs completed before the failure stay
    // in it.
    std::vector<std::pair<std::string, std::string>> pairs;
};

TEST(NameValueLines, Table) {
    // The parser looks for the name separator first and for the line end only after it, so a line
    // without '=' runs into the next name, as in "x\ny". Text that ends inside a name is ignored
    // and still succeeds; text that ends inside a value fails. Later separators belong to the
    // value, as in "b=c".
    const NVCase cases[] = {
        {"a=b\nc=d\n", true, {{"a", "b"}, {"c", "d"}}},
        {"a=b=c\n", true, {{"a", "b=c"}}},
        {"a=b\nc", true, {{"a", "b"}}},
        {"a=b\nc=d", false, {{"a", "b"}}},
        {"x\ny=z\n", true, {{"x\ny", "z"}}},
        {"=\n", true, {{"", ""}}},
        {"a=", false, {}},
    };
    for (auto& c : cases) {
        LinkedList<NVPair> list;
        EXPECT_EQ(ParseNameValueLines(c.text, int32_t(strlen(c.text)), '=', '\n', &list), c.result) << c.text;
        std::vector<std::pair<std::string, std::string>> got;
        // PopFront hands the pair over to the caller, who must delete it, and returns null once
        // the list is empty.
        while (NVPair* p = list.PopFront()) {
            got.emplace_back(p->Name(), p->Value());
            delete p;
        }
        EXPECT_EQ(got, c.pairs) << c.text;
    }
    LinkedList<NVPair> list;
    EXPECT_FALSE(ParseNameValueLines("", 0, '=', '\n', &list));
    EXPECT_FALSE(ParseNameValueLines(nullptr, 5, '=', '\n', &list));
    // The refused inputs added nothing, so the same list can serve the next case without
    // leftovers.
    EXPECT_EQ(list.PopFront(), nullptr);
    // The URL packet's lines: tab between URL and flag.
    EXPECT_TRUE(ParseNameValueLines("http://a/\t1\n", 12, '\t', '\n', &list));
    // The length of 12 given above is 9 characters of URL, the tab, the flag and the line end.
    NVPair* p = list.PopFront();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->Name(), "http://a/");
    EXPECT_STREQ(p->Value(), "1");
    delete p;
}

}  // namespace
