#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/media/DataBuffer.h"
#include "core/media/RefObj.h"

namespace {

std::string Text(const DataBuffer& buffer) {
    return std::string(buffer.GetData(), buffer.GetSize());
}

TEST(DataBuffer, DefaultIsEmptyWithStorage) {
    DataBuffer buffer;
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_TRUE(buffer.IsEmpty());
    ASSERT_NE(nullptr, buffer.GetData());
    EXPECT_EQ('\0', buffer.GetData()[0]);
    // It has storage: a copy shares it.
    DataBuffer copy(buffer);
    buffer.Append("ab", 2);
    EXPECT_EQ(0u, copy.GetSize());
}

TEST(DataBuffer, AllocateAndAssign) {
    DataBuffer buffer;
    EXPECT_FALSE(buffer.Allocate(0));
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ('\0', buffer.GetData()[0]);

    EXPECT_TRUE(buffer.Allocate(8));
    EXPECT_EQ(8u, buffer.GetSize());
    EXPECT_EQ('\0', buffer.GetData()[8]);

    buffer.Assign(nullptr, 5);  // content unset, but the terminator is there
    EXPECT_EQ(5u, buffer.GetSize());
    EXPECT_EQ('\0', buffer.GetData()[5]);

    buffer.Assign("hello", 5);
    EXPECT_EQ("hello", Text(buffer));
    EXPECT_STREQ("hello", buffer.GetData());  // readable as a C string
    EXPECT_EQ('l', *buffer.GetDataAt(3));
    buffer.Fill('x');
    EXPECT_EQ("xxxxx", Text(buffer));
}

TEST(DataBuffer, SharingHandlesSeeWritesButNotReplacements) {
    DataBuffer a;
    a.Assign("abcdef", 6);
    DataBuffer b(a);
    DataBuffer c;
    c = a;  // assignment shares too
    a.GetData()[0] = 'X';
    EXPECT_EQ("Xbcdef", Text(b));
    EXPECT_EQ("Xbcdef", Text(c));

    ASSERT_TRUE(b.Append("gh", 2));  // a new private block for b only
    EXPECT_EQ("Xbcdefgh", Text(b));
    EXPECT_EQ("Xbcdef", Text(a));
    EXPECT_EQ("Xbcdef", Text(c));

    a.Assign("zz", 2);
    EXPECT_EQ("Xbcdef", Text(c));
    c = c;  // self-share keeps the content
    EXPECT_EQ("Xbcdef", Text(c));
}

TEST(DataBuffer, WindowsAndClone) {
    DataBuffer block;
    block.Assign("0123456789", 10);
    DataBuffer window;
    window.AssignRange(block, 4, 3);
    EXPECT_EQ(3u, window.GetSize());
    EXPECT_EQ("456", Text(window));

    // Offsets are absolute in the block, not relative to a window.
    DataBuffer inner;
    inner.AssignRange(window, 1, 2);
    EXPECT_EQ("12", Text(inner));

    // A copy of a window is the same window; Share as well.
    DataBuffer copy(window);
    EXPECT_EQ("456", Text(copy));
    DataBuffer shared;
    shared.Share(window);
    EXPECT_EQ("456", Text(shared));

    DataBuffer clone = window.Clone();
    EXPECT_EQ("456", Text(clone));
    EXPECT_EQ('\0', clone.GetData()[3]);  // a whole block of its own
    block.GetData()[4] = 'X';
    EXPECT_EQ("X56", Text(window));
    EXPECT_EQ("456", Text(clone));

    // Appending to a window copies only the window's bytes.
    ASSERT_TRUE(window.Append("!", 1));
    EXPECT_EQ("X56!", Text(window));

    // A window onto itself keeps the storage alive.
    DataBuffer self;
    self.Assign("abcdef", 6);
    self.AssignRange(self, 2, 2);
    EXPECT_EQ("cd", Text(self));
}

TEST(DataBuffer, ClearLeavesNoStorage) {
    DataBuffer buffer;
    buffer.Assign("abc", 3);
    DataBuffer other(buffer);
    buffer.Clear();
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ('\0', buffer.GetData()[0]);
    buffer.Fill('x');  // nothing to fill
    EXPECT_EQ("abc", Text(other));

    // A copy or a window of a handle without storage has none either.
    DataBuffer copy(buffer);
    EXPECT_EQ(0u, copy.GetSize());
    DataBuffer window;
    window.AssignRange(buffer, 0, 5);
    EXPECT_EQ(0u, window.GetSize());
    EXPECT_EQ(0u, window.Clone().GetSize());

    ASSERT_TRUE(buffer.Append("de", 2));  // fresh storage
    EXPECT_EQ("de", Text(buffer));
}

TEST(DataBuffer, AppendCases) {
    DataBuffer buffer;
    buffer.Assign("ab", 2);
    DataBuffer before(buffer);
    const char* oldData = buffer.GetData();
    ASSERT_TRUE(buffer.Append(nullptr, 0));  // still a private copy
    EXPECT_NE(oldData, buffer.GetData());
    EXPECT_EQ("ab", Text(buffer));
    before.GetData()[0] = 'X';
    EXPECT_EQ("ab", Text(buffer));

    DataBuffer other;
    other.Assign("cd", 2);
    ASSERT_TRUE(buffer.Append(other));
    ASSERT_TRUE(buffer.Append(buffer));  // appending itself
    EXPECT_EQ("abcdabcd", Text(buffer));
    EXPECT_EQ('\0', buffer.GetData()[8]);
}

TEST(DataBuffer, AppendThatWouldWrapThirtyTwoBitsFails) {
    DataBuffer block;
    block.Assign("abcd", 4);
    DataBuffer window;
    window.AssignRange(block, 0, 0xFFFFFFF0u);  // a (bogus) window near 4 GiB
    EXPECT_FALSE(window.Append("0123456789abcdefghij", 20));
    EXPECT_EQ(0xFFFFFFF0u, window.GetSize());  // unchanged
}

TEST(RefObj, CountsAndDestroysOnce) {
    struct Counted : RefObj {
        explicit Counted(int* deaths) : deaths(deaths) {}
        ~Counted() override { ++*deaths; }
        int* deaths;
    };
    int deaths = 0;
    auto* object = new Counted(&deaths);
    EXPECT_EQ(1, object->GetRefCount());
    constexpr int kThreads = 4, kRounds = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < kRounds; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(1, object->GetRefCount());
    EXPECT_EQ(0, deaths);
    object->Release();
    EXPECT_EQ(1, deaths);
}

TEST(RefObj, HandlesOnManyThreadsReleaseTheBlockOnce) {
    DataBuffer shared;
    shared.Assign("payload", 7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i) {
                DataBuffer copy(shared);
                ASSERT_EQ(7u, copy.GetSize());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ("payload", Text(shared));
}

}  // namespace
