#pragma once

#include <cstddef>

// One file of the /web/ page. The build compiles every file into the program
// (the generated WebAssetData.cpp), so serving the page never reads the disk.
struct WebAsset {
    const char* name;  // its path below /web/, such as "app.js"
    const char* etag;  // the quoted strong entity tag: a digest of `data`
    const unsigned char* data;
    std::size_t size;  // never 0
};

// Every asset of the page, "index.html" among them, in no particular order.
extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;
