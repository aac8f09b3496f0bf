#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Holds files open until the process runs out of descriptors, to see what the
// code under test does then. Use it in a child process (a death test) after
// lowering the limit with Platform::SetDescriptorLimit, so that the shortage
// stays in the child and comes quickly.
class DescriptorHog {
public:
    DescriptorHog() = default;
    DescriptorHog(const DescriptorHog&) = delete;
    DescriptorHog& operator=(const DescriptorHog&) = delete;
    ~DescriptorHog() { Release(held.size()); }

    // Opens `path` again and again until that fails; returns how many are held.
    size_t TakeAll(const std::string& path) {
        while (std::FILE* file = std::fopen(path.c_str(), "rb"))
            held.push_back(file);
        return held.size();
    }

    // Closes `count` of the held files (all of them when fewer are held).
    void Release(size_t count) {
        for (; count > 0 && !held.empty(); --count) {
            std::fclose(held.back());
            held.pop_back();
        }
    }

private:
    std::vector<std::FILE*> held;
};
