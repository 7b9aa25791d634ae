/*
 * Checks the CRC-32 helpers against known vectors: the value is returned without the usual final
 * inversion, so "123456789" gives ~0xCBF43926, and a null pointer yields the start value.
 */
#include <gtest/gtest.h>

#include "common/core/ByteOrder.h"
#include "content/layers/Crc32.h"

TEST(Crc32, IsTheComplementOfTheUsualCrc) {
    EXPECT_EQ(Crc32("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(Crc32("123456789", 9), ~0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32(nullptr, 5), 0xFFFFFFFFu);
}

TEST(Crc32, UpdateContinuesARunningValue) {
    // The running value is fed back as it is: "ab" and then "c" must equal "abc" in one call.
    uint32_t reg = Crc32Update(0xFFFFFFFFu, "ab", 2);
    EXPECT_EQ(Crc32Update(reg, "c", 1), 0xCADBBE3Du);
    EXPECT_EQ(Crc32Update(reg, nullptr, 0), reg);
}

TEST(Crc32, ReadU32BE) {
    const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(GetU32BE(b), 0x12345678u);
}
