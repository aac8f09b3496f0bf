#pragma once

#include <cstdint>

#include "core/media/RefObj.h"

// Byte buffer handle passed between the layers (request bodies, JSON replies,
// sample payloads). The bytes live in a reference-counted storage block that
// several handles may share; a handle shows either the whole block or a window
// into it. There is no copy-on-write: writing through GetData() is seen by
// every handle on the block, while Assign, Allocate and Append always build a
// new private block.
//
// Storage blocks are 16 bytes longer than their payload and the byte behind
// the payload is NUL, so a payload can be read as a C string.
class DataBuffer {
public:
    class Data : public RefObj {
    public:
        // Allocates `size` bytes (plus the spare 16) and copies `source` into
        // them when it is not null. On allocation failure bytes is null, size 0.
        explicit Data(const void* source = nullptr, uint32_t size = 0);
        ~Data() override;

        virtual const char* GetDataAt(uint32_t offset) const;
        virtual char* GetDataAt(uint32_t offset);
        virtual const char* GetData() const;
        virtual char* GetData();
        virtual uint32_t GetSize() const;

    protected:
        // For storage kept elsewhere (a subclass overrides the accessors):
        // allocates nothing.
        struct NoBlock {};
        explicit Data(NoBlock) {}

    private:
        char* bytes = nullptr;
        uint32_t size = 0;
    };

    DataBuffer();
    DataBuffer(const DataBuffer& other);
    virtual ~DataBuffer();

    virtual void Assign(const void* bytes, uint32_t size);
    virtual bool Allocate(uint32_t size);
    virtual const char* GetDataAt(uint32_t offset) const;
    virtual char* GetDataAt(uint32_t offset);
    virtual const char* GetData() const;
    virtual char* GetData();
    virtual uint32_t GetSize() const;
    virtual bool IsEmpty() const;
    virtual void Clear();
    virtual void Fill(char c);
    // Becomes a window of `length` bytes starting `offset` bytes into src's
    // storage block (absolute, not relative to a window src may be).
    virtual DataBuffer& AssignRange(const DataBuffer& src, int32_t offset, uint32_t length);
    virtual bool Append(const DataBuffer& other);
    // Returns false, leaving the buffer unchanged, when allocation fails.
    virtual bool Append(const void* bytes, uint32_t size);
    virtual DataBuffer Clone() const;
    // Takes over `data` (its creator's reference) as the whole buffer.
    virtual void Adopt(Data* data);
    virtual DataBuffer& Share(const DataBuffer& src);

    DataBuffer& operator=(const DataBuffer& src) { return Share(src); }

private:
    void Reset();
    void Install(Data* data);

    Data* storage = nullptr;  // one reference owned by this handle
    int32_t offset = -1;      // -1: whole block; >= 0: window start
    uint32_t length = 0;      // window length when offset >= 0
};
