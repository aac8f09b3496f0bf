/*
 * Checks the ownership rules of Sample and Argument when they are created, copied and destroyed.
 * The Sample tests look at a fresh object's defaults and at a buffer that outlives the sample it
 * was assigned to. The Argument tests fill a value by hand with malloc'd bytes, copy it, and then
 * compare pointers and contents.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/media/Dictionary.h"
#include "core/media/Sample.h"

namespace {

TEST(Sample, NewSampleIsZeroWithEmptyDataAndMetadataRoom) {
    Sample sample;
    EXPECT_EQ(0, int(sample.type));
    EXPECT_EQ(0u, sample.dts);
    EXPECT_EQ(0u, sample.pts);
    EXPECT_FALSE(sample.isSync);
    EXPECT_TRUE(sample.data.IsEmpty());
    // Even with no data, GetData() must return a pointer that can be read, here to a terminating
    // zero.
    EXPECT_EQ('\0', sample.data.GetData()[0]);
    EXPECT_EQ(0u, sample.metadata.Size());
    EXPECT_GE(sample.metadata.Capacity(), 10u);
}

TEST(Sample, DeletingASampleLeavesSharedBytesIntact) {
    DataBuffer other;
    other.Assign("frame", 5);
    std::unique_ptr<Sample> sample(new Sample);
    sample->data = other;
    // Destroying the sample must not free or alter what `other` still reads, so the comparison
    // comes after the reset.
    sample.reset();
    EXPECT_EQ(std::string("frame"), std::string(other.GetData(), other.GetSize()));
}

TEST(Argument, CopiesArePrivate) {
    Argument original;
    original.name = "key";
    original.value.type = 3;
    original.value.size = 4;
    original.value.bytes = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(original.value.bytes, "abcd", 4);

    Argument copy(original);
    EXPECT_EQ("key", copy.name);
    EXPECT_EQ(3, copy.value.type);
    ASSERT_EQ(4, copy.value.size);
    // Equal pointers would make the content check below meaningless, so the test stops here.
    ASSERT_NE(original.value.bytes, copy.value.bytes);
    EXPECT_EQ(0, std::memcmp("abcd", copy.value.bytes, 4));

    Argument assigned;
    assigned = original;
    assigned.value.bytes[0] = 'X';
    EXPECT_EQ('a', original.value.bytes[0]);
}

TEST(Argument, CopyOfValueWithoutBytesHasNone) {
    struct Case {
        bool withBytes;
        int32_t size;
    } cases[] = {{false, 5}, {true, 0}, {true, -2}};
    for (const Case& c : cases) {
        Argument original;
        original.value.type = 7;
        // Bytes and size must both be usable: null with 5, or a block with 0 or -2, copies as null
        // with size 0, while the type survives.
        original.value.size = c.size;
        if (c.withBytes)
            original.value.bytes = static_cast<uint8_t*>(std::malloc(1));
        Argument copy(original);
        EXPECT_EQ(7, copy.value.type);
        EXPECT_EQ(nullptr, copy.value.bytes);
        EXPECT_EQ(0, copy.value.size);
    }
}

}  // namespace
