#pragma once

#include <atomic>
#include <cstdint>

// Base of objects whose lifetime follows an intrusive, thread-safe reference
// count. A new object holds one reference, owned by its creator.
class RefObj {
public:
    RefObj() = default;
    RefObj(const RefObj&) = delete;
    RefObj& operator=(const RefObj&) = delete;
    virtual ~RefObj() = default;

    virtual void AddRef();
    // Drops one reference; the caller whose decrement reaches zero destroys it.
    virtual void Release();
    virtual int32_t GetRefCount();
    virtual void Destroy();

private:
    std::atomic<int32_t> refCount{1};
};
