// The framework's DES cipher against answers of the openssl command line
// ("openssl enc -des-cbc -iv 0000000000000000") and of an independent
// string-to-key written over Python's cryptography.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/DesCipher.h"

namespace {

std::string Hex(const char* data, uint32_t length) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < length; ++i) {
        s += digits[(unsigned char)data[i] >> 4];
        s += digits[(unsigned char)data[i] & 15];
    }
    return s;
}

struct Vector {
    const char* key;
    std::string plain;
    const char* cipher;
};

TEST(DesCipher, MatchesTheOpensslCommandLine) {
    const Vector vectors[] = {
        // Eight bytes gain a whole block of pad bytes; seven gain one.
        {"5D2A7C1F9B346E80", "ABCDEFGH", "012d10d884850e474bd563750a772822"},
        {"5D2A7C1F9B346E80", "ABCDEFG", "ea673935bf5cd846"},
        {"3E8A51C7D3684AF4", "name=k4exec.exe,type=component\r\n",
         "35929c65a7ba5eed79abe35ffe757725ca30513a1d0ec5deb0d5de9999ef615f190c803bb4efe330"},
    };
    for (const Vector& v : vectors) {
        DesCipher::Key key;
        ASSERT_TRUE(DesCipher::ParseKey(v.key, key));
        char* out = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(DesCipher::Encrypt(key, v.plain.data(), uint32_t(v.plain.size()), &out, &length));
        EXPECT_EQ(Hex(out, length), v.cipher) << v.plain;
        char* back = nullptr;
        uint32_t backLength = 0;
        ASSERT_TRUE(DesCipher::Decrypt(key, out, length, &back, &backLength));
        EXPECT_EQ(std::string(back, backLength), v.plain);
        free(out);
        free(back);
    }
}

TEST(DesCipher, StringToKeyMatchesAnIndependentImplementation) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {{"-1234567890", "029b253431bc5207"},
                 {"305419896", "e92a1540c891f26d"},
                 {"12345678901234567", "2a023bd5cda1a4ea"}};
    for (const auto& c : cases) {
        DesCipher::Key key;
        DesCipher::StringToKey(c.text, key);
        EXPECT_EQ(Hex(reinterpret_cast<const char*>(key), 8), c.key) << c.text;
    }
}

TEST(DesCipher, RefusesBadInputPadsAndKeys) {
    DesCipher::Key key;
    ASSERT_TRUE(DesCipher::ParseKey("5D2A7C1F9B346E80", key));
    char* out = reinterpret_cast<char*>(1);
    uint32_t length = 7;
    EXPECT_FALSE(DesCipher::Encrypt(key, "x", 0, &out, &length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(DesCipher::Encrypt(key, nullptr, 4, &out, &length));
    EXPECT_FALSE(DesCipher::Decrypt(key, "12345678", 0, &out, &length));
    EXPECT_FALSE(DesCipher::Decrypt(key, "1234567", 7, &out, &length));

    // Cipher texts whose last plain byte is 9, 0, or a pad run that is not all equal.
    for (std::string plain : {std::string("ABCDEFG\x09", 8), std::string("ABCDEFG\x00", 8),
                              std::string("ABCDEF\x01\x02", 8)}) {
        // Enciphering plain + 8 pad bytes and cutting the pad block off gives the raw block.
        char* cipher = nullptr;
        uint32_t cipherLength = 0;
        ASSERT_TRUE(DesCipher::Encrypt(key, plain.data(), 8, &cipher, &cipherLength));
        out = reinterpret_cast<char*>(1);
        EXPECT_FALSE(DesCipher::Decrypt(key, cipher, 8, &out, &length)) << Hex(plain.data(), 8);
        EXPECT_EQ(out, nullptr);
        free(cipher);
    }

    // Keys without odd parity and weak keys are refused.
    DesCipher::Key bad;
    ASSERT_TRUE(DesCipher::ParseKey("5C2A7C1F9B346E80", bad));
    EXPECT_FALSE(DesCipher::Encrypt(bad, "abc", 3, &out, &length));
    ASSERT_TRUE(DesCipher::ParseKey("0101010101010101", bad));
    EXPECT_FALSE(DesCipher::Encrypt(bad, "abc", 3, &out, &length));
    EXPECT_FALSE(DesCipher::ParseKey("5D2A7C1F9B346E8", bad));
    EXPECT_FALSE(DesCipher::ParseKey("5D2A7C1F9B346E8G", bad));
}

}  // namespace
