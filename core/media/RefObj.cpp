#include "core/media/RefObj.h"

void RefObj::AddRef() {
    refCount.fetch_add(1, std::memory_order_relaxed);
}

void RefObj::Release() {
    // The value returned by the atomic decrement decides, so exactly one caller
    // destroys the object.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Destroy();
}

int32_t RefObj::GetRefCount() {
    return refCount.load(std::memory_order_acquire);
}

void RefObj::Destroy() {
    delete this;
}
