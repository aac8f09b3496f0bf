/*
 * Gives a typed value deep copies: Free returns it to the empty state and CopyFrom fills an empty
 * one, so assignment runs them in that order.
 */
#include "core/media/Dictionary.h"

#include <cstdlib>
#include <cstring>

VariantValue::VariantValue(const VariantValue& other) {
    CopyFrom(other);
}

VariantValue& VariantValue::operator=(const VariantValue& other) {
    if (this != &other) {
        Free();
        CopyFrom(other);
    }
    return *this;
}

VariantValue::~VariantValue() {
    Free();
}

void VariantValue::Free() {
    std::free(bytes);
    bytes = nullptr;
    size = 0;
    type = 0;
}

// Needs bytes null and size 0 on entry, because both stay untouched when the source is empty or
// malloc fails; the type is copied even then.
void VariantValue::CopyFrom(const VariantValue& other) {
    type = other.type;
    if (other.bytes != nullptr && other.size > 0) {
        bytes = static_cast<uint8_t*>(std::malloc(size_t(other.size)));
        if (bytes != nullptr) {
            std::memcpy(bytes, other.bytes, size_t(other.size));
            size = other.size;
        }
    }
}
