#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A typed value whose bytes are owned by the value (C allocator).
class VariantValue {
public:
    VariantValue() = default;
    VariantValue(const VariantValue& other);
    VariantValue& operator=(const VariantValue& other);
    virtual ~VariantValue();

    uint8_t type = 0;
    uint8_t* bytes = nullptr;
    int32_t size = 0;

private:
    void Free();
    void CopyFrom(const VariantValue& other);
};

// A named value. Copies make a private copy of the value bytes.
class Argument {
public:
    virtual ~Argument() = default;

    std::string name;
    VariantValue value;
};

// Name/value pairs in insertion order; samples carry one as metadata.
class Dictionary {
public:
    explicit Dictionary(size_t reserved = 0) { entries.reserve(reserved); }
    virtual ~Dictionary() = default;

    size_t Size() const { return entries.size(); }
    size_t Capacity() const { return entries.capacity(); }

private:
    std::vector<Argument> entries;
};
