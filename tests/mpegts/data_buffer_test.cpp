/*
 * Fixes the storage rules of AP4_DataBuffer: the difference between bytes in use (data size) and
 * bytes allocated (buffer size), and between owned and external storage. Owned storage grows on
 * demand to the exact length needed, while external storage has a fixed capacity. Failed calls
 * must leave the sizes as they were.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

TEST(AP4DataBuffer, StartsEmptyAndOwned) {
    AP4_DataBuffer buffer;
    EXPECT_TRUE(buffer.IsOwned());
    EXPECT_EQ(buffer.GetDataSize(), 0u);
    EXPECT_EQ(buffer.GetBufferSize(), 0u);
}

TEST(AP4DataBuffer, CopyConstructorKeepsPrivateCopy) {
    uint8_t source[] = {1, 2, 3};
    AP4_DataBuffer buffer(source, sizeof(source));
    // Changing the source after construction shows whether the buffer took a copy or just kept the
    // pointer.
    source[0] = 9;
    EXPECT_EQ(buffer.GetDataSize(), 3u);
    EXPECT_EQ(buffer.GetBufferSize(), 3u);
    EXPECT_EQ(buffer.GetData()[0], 1);
}

TEST(AP4DataBuffer, AppendGrowsToExactlyTheNewLength) {
    AP4_DataBuffer buffer;
    const uint8_t first[] = {1, 2};
    const uint8_t second[] = {3, 4, 5};
    ASSERT_EQ(buffer.AppendBytes(first, 2), ResultOk);
    ASSERT_EQ(buffer.AppendBytes(second, 3), ResultOk);
    // Growth leaves no spare room: 2 bytes, then 2 + 3 = 5.
    EXPECT_EQ(buffer.GetBufferSize(), 5u);
    ASSERT_EQ(buffer.GetDataSize(), 5u);
    EXPECT_EQ(std::memcmp(buffer.GetData(), "\1\2\3\4\5", 5), 0);
}

TEST(AP4DataBuffer, AppendNothingSucceedsUnchanged) {
    AP4_DataBuffer buffer("ab", 2);
    // A null source counts as nothing to append, even with a size of 5.
    EXPECT_EQ(buffer.AppendBytes(nullptr, 5), ResultOk);
    EXPECT_EQ(buffer.AppendBytes("c", 0), ResultOk);
    EXPECT_EQ(buffer.GetDataSize(), 2u);
    EXPECT_EQ(buffer.GetBufferSize(), 2u);
}

TEST(AP4DataBuffer, SetLengthResizesOwnedStorageExactly) {
    AP4_DataBuffer buffer("abc", 3);
    ASSERT_EQ(buffer.SetLength(10), ResultOk);
    EXPECT_EQ(buffer.GetBufferSize(), 10u);
    EXPECT_EQ(buffer.GetDataSize(), 10u);
    // Growing must carry the old bytes over; the seven new ones are not checked.
    EXPECT_EQ(std::memcmp(buffer.GetData(), "abc", 3), 0);
    ASSERT_EQ(buffer.SetLength(1), ResultOk);  // shrinking keeps the storage
    EXPECT_EQ(buffer.GetBufferSize(), 10u);
    EXPECT_EQ(buffer.GetDataSize(), 1u);
}

TEST(AP4DataBuffer, ResizeBelowLengthFails) {
    AP4_DataBuffer buffer("abcd", 4);
    // Three bytes cannot hold the four in use, so the call is refused instead of cutting data;
    // exactly four is accepted.
    EXPECT_EQ(buffer.ResizeStorage(3), ResultFailure);
    EXPECT_EQ(buffer.GetBufferSize(), 4u);
    EXPECT_EQ(buffer.ResizeStorage(4), ResultOk);
    EXPECT_EQ(std::memcmp(buffer.GetData(), "abcd", 4), 0);
}

TEST(AP4DataBuffer, ExternalStorageNeverGrows) {
    uint8_t storage[4] = {};
    AP4_DataBuffer buffer;
    buffer.SetBuffer(storage, sizeof(storage));
    EXPECT_FALSE(buffer.IsOwned());
    ASSERT_EQ(buffer.SetLength(2), ResultOk);
    EXPECT_EQ(buffer.SetLength(5), ResultFailure);
    EXPECT_EQ(buffer.GetDataSize(), 2u);
    // 2 + 3 = 5 exceeds the capacity of 4 and nothing is appended, whereas 2 + 2 below fits
    // exactly and lands in the caller's own array behind the first two bytes.
    EXPECT_EQ(buffer.AppendBytes("xyz", 3), ResultFailure);
    EXPECT_EQ(buffer.GetDataSize(), 2u);
    EXPECT_EQ(buffer.AppendBytes("xy", 2), ResultOk);
    EXPECT_EQ(std::memcmp(storage + 2, "xy", 2), 0);
}
