#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TsTestUtil.h"
#include "core/mpegts/ap4bytestream/AP4_MemoryByteStream.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

namespace {

// A stream that accepts nothing: only a broken target does this.
class StalledStream : public AP4_ByteStream {
public:
    void AddRef() override {}
    void Release() override {}
    int32_t ReadSome(void*, uint32_t, uint32_t& read) override {
        read = 0;
        return ResultEndOfData;
    }
    int32_t WriteSome(const void*, uint32_t, uint32_t& written) override {
        written = 0;
        return ResultOk;
    }
    int32_t Seek(uint64_t) override { return ResultOk; }
    int32_t Tell(uint64_t& position) override {
        position = 0;
        return ResultOk;
    }
    int32_t GetSize(uint64_t& size) override {
        size = 0;
        return ResultOk;
    }
    int32_t CopyToStream(AP4_ByteStream&, uint64_t) override { return ResultFailure; }
    int32_t Flush() override { return ResultOk; }
};

}  // namespace

TEST(AP4MemoryByteStream, GrowsTo1024ThenTo3072) {
    MemoryOutput out;
    const Bytes packet = Pattern(188);
    ASSERT_EQ(out.stream.WriteAll(packet.data(), 188), ResultOk);
    EXPECT_EQ(out.stream.GetBuffer()->GetBufferSize(), 1024u);  // 2 x 0 + 1024
    const Bytes rest = Pattern(1024 - 188, 188 % 256);
    ASSERT_EQ(out.stream.WriteAll(rest.data(), uint32_t(rest.size())), ResultOk);
    EXPECT_EQ(out.stream.GetBuffer()->GetBufferSize(), 1024u);  // exactly full
    ASSERT_EQ(out.stream.WriteAll("x", 1), ResultOk);           // needs 1025
    EXPECT_EQ(out.stream.GetBuffer()->GetBufferSize(), 3072u);  // 2 x 1024 + 1024
    Bytes expected = Pattern(1024);
    expected.push_back('x');
    EXPECT_EQ(out.Contents(), expected);
}

TEST(AP4MemoryByteStream, LargeWriteGrowsToWhatItNeeds) {
    MemoryOutput out;
    const Bytes big(5000, 7);
    ASSERT_EQ(out.stream.WriteAll(big.data(), 5000), ResultOk);
    EXPECT_EQ(out.stream.GetBuffer()->GetBufferSize(), 5000u);
}

TEST(AP4MemoryByteStream, CapIs64MiBExactly) {
    constexpr uint32_t kCap = 64 * 1024 * 1024;
    const std::vector<uint8_t> block(kCap, 0xAB);
    MemoryOutput out;
    uint32_t written = 99;
    // Crossing the cap fails as a whole.
    ASSERT_EQ(out.stream.WriteSome(block.data(), kCap - 10, written), ResultOk);
    EXPECT_EQ(out.stream.WriteSome(block.data(), 20, written), ResultTooLarge);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out.stream.GetBuffer()->GetDataSize(), kCap - 10);
    // Ending exactly at 64 MiB is fine; one byte more is not.
    ASSERT_EQ(out.stream.WriteAll(block.data(), 10), ResultOk);
    EXPECT_EQ(out.stream.GetBuffer()->GetDataSize(), kCap);
    EXPECT_EQ(out.stream.WriteSome("x", 1, written), ResultTooLarge);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out.stream.GetBuffer()->GetDataSize(), kCap);
    // Overwriting inside the cap still works.
    ASSERT_EQ(out.stream.Seek(kCap - 1), ResultOk);
    EXPECT_EQ(out.stream.WriteAll("x", 1), ResultOk);
}

TEST(AP4MemoryByteStream, ReadSomeEdges) {
    MemoryOutput out;
    ASSERT_EQ(out.stream.WriteAll("abcdef", 6), ResultOk);
    uint8_t into[8] = {};
    uint32_t read = 99;
    // At the end: end of data, nothing read.
    EXPECT_EQ(out.stream.ReadSome(into, 4, read), ResultEndOfData);
    EXPECT_EQ(read, 0u);
    // Zero bytes wanted: success even at the end.
    read = 99;
    EXPECT_EQ(out.stream.ReadSome(into, 0, read), ResultOk);
    EXPECT_EQ(read, 0u);
    // A read across the end is cut short.
    ASSERT_EQ(out.stream.Seek(4), ResultOk);
    EXPECT_EQ(out.stream.ReadSome(into, 8, read), ResultOk);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::memcmp(into, "ef", 2), 0);
    uint64_t position = 0;
    EXPECT_EQ(out.stream.Tell(position), ResultOk);
    EXPECT_EQ(position, 6u);
}

TEST(AP4MemoryByteStream, SeekWithinContentOnly) {
    MemoryOutput out;
    ASSERT_EQ(out.stream.WriteAll("abcd", 4), ResultOk);
    ASSERT_EQ(out.stream.Seek(1), ResultOk);
    EXPECT_EQ(out.stream.Seek(5), ResultFailure);  // length + 1
    uint64_t position = 0;
    out.stream.Tell(position);
    EXPECT_EQ(position, 1u);                  // unchanged by the failed seek
    EXPECT_EQ(out.stream.Seek(4), ResultOk);  // the end itself
    // Writing in the middle overwrites and extends only past the end.
    ASSERT_EQ(out.stream.Seek(2), ResultOk);
    ASSERT_EQ(out.stream.WriteAll("XYZ", 3), ResultOk);
    EXPECT_EQ(out.Contents(), (Bytes{'a', 'b', 'X', 'Y', 'Z'}));
    uint64_t size = 0;
    EXPECT_EQ(out.stream.GetSize(size), ResultOk);
    EXPECT_EQ(size, 5u);
}

TEST(AP4MemoryByteStream, BufferNotOwnedOnlyOverwrites) {
    uint8_t storage[4] = {'a', 'b', 'c', 'd'};
    AP4_DataBuffer buffer;
    buffer.SetBuffer(storage, sizeof(storage));
    ASSERT_EQ(buffer.SetLength(3), ResultOk);
    AP4_MemoryByteStream stream(&buffer, false);
    ASSERT_EQ(stream.Seek(1), ResultOk);
    uint32_t written = 0;
    // Fits the storage: extends the length.
    ASSERT_EQ(stream.WriteSome("XYZ", 3, written), ResultOk);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(buffer.GetDataSize(), 4u);
    // Beyond the storage and at the end: nothing can be placed.
    EXPECT_EQ(stream.WriteSome("Q", 1, written), ResultEndOfData);
    EXPECT_EQ(written, 0u);
    // Beyond the storage from the middle: only the existing bytes are overwritten.
    ASSERT_EQ(stream.Seek(2), ResultOk);
    ASSERT_EQ(stream.WriteSome("1234", 4, written), ResultOk);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(std::memcmp(storage, "aX12", 4), 0);
}

TEST(AP4MemoryByteStream, CopyToStream) {
    MemoryOutput source;
    const Bytes content = Pattern(70000);  // more than one 64 KiB chunk
    ASSERT_EQ(source.stream.WriteAll(content.data(), uint32_t(content.size())), ResultOk);
    ASSERT_EQ(source.stream.Seek(100), ResultOk);
    MemoryOutput target;
    ASSERT_EQ(source.stream.CopyToStream(target.stream, 69000), ResultOk);
    EXPECT_EQ(target.Contents(), Slice(content, 100, 69000));
    // Only 900 bytes are left: asking for more ends with end of data.
    EXPECT_EQ(source.stream.CopyToStream(target.stream, 1000), ResultEndOfData);
    EXPECT_EQ(target.Contents().size(), 69900u);
}

TEST(AP4MemoryByteStream, WriteAllReportsNoProgress) {
    StalledStream stalled;
    EXPECT_EQ(stalled.WriteAll("abc", 3), ResultNoProgress);
    EXPECT_EQ(stalled.WriteAll("abc", 0), ResultOk);
}

TEST(AP4MemoryByteStream, ReleaseAtZeroDeletesStreamAndBuffer) {
    // Leak and use-after-free checks of the sanitizer build watch this one.
    auto* stream = new AP4_MemoryByteStream(new AP4_DataBuffer(), true);
    stream->AddRef();
    stream->Release();
    ASSERT_EQ(stream->WriteAll("still alive", 11), ResultOk);
    EXPECT_EQ(stream->Flush(), ResultOk);
    AP4_Ref<AP4_MemoryByteStream> holder(stream);  // releases the last reference
}

TEST(AP4MemoryByteStream, WriteInPlaceGrowsLikeWriteSome) {
    MemoryOutput out;
    uint8_t* place = out.stream.WriteInPlace(188);
    ASSERT_NE(place, nullptr);
    std::memset(place, 0x47, 188);
    EXPECT_EQ(out.stream.GetBuffer()->GetBufferSize(), 1024u);
    ASSERT_NE(out.stream.WriteInPlace(1024 - 188), nullptr);
    ASSERT_NE(out.stream.WriteInPlace(1), nullptr);
    EXPECT_EQ(out.stream.GetBuffer()->GetBufferSize(), 3072u);
    EXPECT_EQ(out.stream.GetBuffer()->GetDataSize(), 1025u);
    uint64_t position = 0;
    out.stream.Tell(position);
    EXPECT_EQ(position, 1025u);
    EXPECT_EQ(out.stream.WriteInPlace(0), nullptr);
}

TEST(AP4MemoryByteStream, WriteInPlaceRefusesWhatAWriteCouldNotPlaceWhole) {
    // Past the cap.
    MemoryOutput capped;
    capped.stream.GetBuffer()->SetLength(64 * 1024 * 1024 - 4);
    ASSERT_EQ(capped.stream.Seek(64 * 1024 * 1024 - 4), ResultOk);
    EXPECT_EQ(capped.stream.WriteInPlace(5), nullptr);
    EXPECT_NE(capped.stream.WriteInPlace(4), nullptr);
    // Beyond storage that is not owned.
    uint8_t storage[8] = {};
    AP4_DataBuffer buffer;
    buffer.SetBuffer(storage, sizeof(storage));
    AP4_MemoryByteStream stream(&buffer, false);
    EXPECT_EQ(stream.WriteInPlace(9), nullptr);
    uint64_t position = 1;
    stream.Tell(position);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(stream.WriteInPlace(8), storage);
    EXPECT_EQ(buffer.GetDataSize(), 8u);
}
