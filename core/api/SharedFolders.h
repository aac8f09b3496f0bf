#pragma once

#include <string>
#include <vector>

// The folders the user chose to share. Without any, every folder the process
// can read may be listed and opened, and the listing starts at the file-system
// roots. With some, the listing starts at them, and a path may be listed or
// opened only when it resolves (Platform::ResolvePath: ".." and symbolic
// links followed) to a share's resolved folder or to something inside it. A
// share is resolved at every check, so a share that is a symbolic link counts
// where it leads now, and one that is missing (an unplugged drive) admits
// nothing until it is back.
//
// Thread: immutable after construction; any thread, several at once.
class SharedFolders {
public:
    // No share: nothing is restricted.
    SharedFolders() = default;
    // `folders` as the user wrote them (UTF-8). A relative one is taken from
    // the current folder now; trailing separators are dropped, but for a root.
    explicit SharedFolders(const std::vector<std::string>& folders);

    bool IsRestricted() const { return !folders.empty(); }

    // The shares as the listing shows them for the empty path: each as
    // written (absolute, without trailing separator), in the order given,
    // those that are folders now, each once.
    std::vector<std::string> Roots() const;

    // Whether `path` may be listed or opened. When it may, `toOpen` gets what
    // to hand to the system: the resolved path with shares, `path` itself
    // without. False with shares for a path that resolves to nothing.
    bool Admit(const std::string& path, std::string* toOpen) const;
    bool Admits(const std::string& path) const;

private:
    // A share as the listing shows it (see the constructor).
    static std::string ShownForm(const std::string& folder);

    std::vector<std::string> folders;  // shown forms, duplicates removed
};
