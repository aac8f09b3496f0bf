/*
 * Implements a byte buffer handle over a reference-counted block, seen whole or through a window.
 * GetData and GetSize pick the view by the sign of offset, so Append, Clone and Fill work on the
 * visible bytes alone. A change of block goes through Reset, which gives up the old reference and
 * returns to the whole-block view. New content is built or referenced before that, since it may
 * come from the very block being let go.
 */
#include "core/media/DataBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kSpareBytes = 16;

// What an empty buffer, or one without storage, points at.
char sharedEmptyByte = '\0';

}  // namespace

DataBuffer::Data::Data(const void* source, uint32_t requested) {
    // Summed in 64 bits so the spare bytes cannot wrap: a request of 0xFFFFFFF0 gives 0x100000000,
    // skips malloc and leaves bytes null with size 0.
    const uint64_t blockSize = uint64_t{requested} + kSpareBytes;
    // A block that would overflow 32 bits is asked for as 0xFFFFFFFF bytes, which fails.
    const size_t ask = blockSize > 0xFFFFFFFFu ? size_t{0xFFFFFFFFu} : size_t(blockSize);
    if (blockSize <= 0xFFFFFFFFu)
        bytes = static_cast<char*>(std::malloc(ask));
    if (bytes == nullptr)
        return;
    size = requested;
    if (source != nullptr && requested > 0)
        std::memcpy(bytes, source, requested);
    bytes[size] = '\0';
}

DataBuffer::Data::~Data() {
    std::free(bytes);
    bytes = nullptr;
    size = 0;
}

const char* DataBuffer::Data::GetDataAt(uint32_t at) const {
    return bytes ? bytes + at : &sharedEmptyByte;
}
char* DataBuffer::Data::GetDataAt(uint32_t at) {
    return bytes ? bytes + at : &sharedEmptyByte;
}
// Unlike GetDataAt, gives null when there is no block, which is how Append detects a failed
// allocation.
const char* DataBuffer::Data::GetData() const {
    return bytes;
}
char* DataBuffer::Data::GetData() {
    return bytes;
}
uint32_t DataBuffer::Data::GetSize() const {
    return size;
}

DataBuffer::DataBuffer() : storage(new Data) {}

DataBuffer::DataBuffer(const DataBuffer& other)
    : storage(other.storage), offset(other.offset), length(other.length) {
    if (storage)
        storage->AddRef();
}

DataBuffer::~DataBuffer() {
    Reset();
}

void DataBuffer::Reset() {
    if (storage)
        storage->Release();
    storage = nullptr;
    offset = -1;
    length = 0;
}

// Takes over the caller's reference without an AddRef; the Reset first makes the new block visible
// whole.
void DataBuffer::Install(Data* data) {
    Reset();
    storage = data;
}

void DataBuffer::Assign(const void* bytes, uint32_t size) {
    Install(new Data(bytes, size));
}

bool DataBuffer::Allocate(uint32_t size) {
    Install(new Data(nullptr, size));
    return !IsEmpty();
}

// Counts from the start of the visible bytes: in a window at offset 4, `at` 2 is byte 6 of the
// block.
const char* DataBuffer::GetDataAt(uint32_t at) const {
    return GetData() + at;
}
char* DataBuffer::GetDataAt(uint32_t at) {
    return GetData() + at;
}

const char* DataBuffer::GetData() const {
    if (!storage)
        return &sharedEmptyByte;
    if (offset >= 0)
        return storage->GetDataAt(uint32_t(offset));
    const char* data = storage->GetData();
    return data ? data : &sharedEmptyByte;
}

char* DataBuffer::GetData() {
    if (!storage)
        return &sharedEmptyByte;
    if (offset >= 0)
        return storage->GetDataAt(uint32_t(offset));
    char* data = storage->GetData();
    return data ? data : &sharedEmptyByte;
}

uint32_t DataBuffer::GetSize() const {
    if (!storage)
        return 0;
    if (offset >= 0)
        return length;
    return storage->GetSize();
}

// The signed cast makes sizes from 0x80000000 up count as empty too, and Allocate reports its
// result through this test.
bool DataBuffer::IsEmpty() const {
    return int32_t(GetSize()) <= 0;
}

void DataBuffer::Clear() {
    Reset();
}

void DataBuffer::Fill(char c) {
    const uint32_t size = GetSize();
    if (size > 0)
        std::memset(GetData(), c, size);
}

// A negative `at` shows the whole block and `len` is then ignored; a source without storage leaves
// this handle empty.
DataBuffer& DataBuffer::AssignRange(const DataBuffer& src, int32_t at, uint32_t len) {
    Data* shared = src.storage;
    if (shared)
        shared->AddRef();  // before Reset, in case src is this handle
    Reset();
    if (shared) {
        storage = shared;
        offset = at;
        length = len;
    }
    return *this;
}

bool DataBuffer::Append(const DataBuffer& other) {
    return Append(other.GetData(), other.GetSize());
}

bool DataBuffer::Append(const void* bytes, uint32_t size) {
    const uint32_t oldSize = GetSize();
    const uint32_t newSize = oldSize + size;
    // A total beyond 32 bits would wrap to a block too small for the copies.
    if (newSize < oldSize)
        return false;
    // Filled completely before Install drops the old block, so `bytes` may point into this buffer:
    // appending a 3-byte buffer to itself gives 6 bytes.
    Data* block = new Data(nullptr, newSize);
    if (block->GetData() == nullptr) {
        block->Release();
        return false;
    }
    if (oldSize > 0)
        std::memcpy(block->GetData(), GetData(), oldSize);
    if (size > 0 && bytes != nullptr)
        std::memcpy(block->GetData() + oldSize, bytes, size);
    Install(block);
    return true;
}

void DataBuffer::Adopt(Data* data) {
    Install(data);
}

// Copies only the visible bytes, so the clone of a window is a whole block of the window's length.
DataBuffer DataBuffer::Clone() const {
    DataBuffer copy;
    copy.Assign(GetData(), GetSize());
    return copy;
}

// Takes on src's window as well as its block, where AssignRange sets a new window.
DataBuffer& DataBuffer::Share(const DataBuffer& src) {
    if (&src == this)
        return *this;
    Data* shared = src.storage;
    const int32_t srcOffset = src.offset;
    const uint32_t srcLength = src.length;
    if (shared)
        shared->AddRef();
    Reset();
    storage = shared;
    if (shared) {
        offset = srcOffset;
        length = srcLength;
    }
    return *this;
}
