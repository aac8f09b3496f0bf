/*
 * Makes a uniquely named scratch folder on construction, hands out paths below it, and deletes the
 * whole tree on destruction. Copying is disabled because two owners would both delete the same
 * folder.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes away.
class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel_api_XXXXXX").string();
        // mkdtemp replaces the X's in place. On failure root stays empty and Path("A") would be
        // "/A", so check Root() before creating anything.
        if (mkdtemp(pattern.data()) != nullptr)
            root = pattern;
    }
    ~TempTree() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return root; }
    std::string Path(const std::string& relative) const { return root + "/" + relative; }

    void Folder(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
    }
    // The parent folder must already exist, since opening the stream does not create it.
    void File(const std::string& relative, const std::string& content = "x") const {
        std::ofstream(Path(relative), std::ios::binary) << content;
    }

private:
    std::string root;
};
