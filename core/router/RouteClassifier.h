#pragma once

#include <string>
#include <vector>

// One code space for the words of both routing levels: the dispatcher looks at
// the first path component, the services at the second. The classifier does
// not know the level, so "vod" as a first component still yields Vod.
enum RouteCode : int {
    Other = 0,  // anything else, including the empty word
    System = 1,
    MediaRoute = 2,  // not Media: the namespace of the media layer has that name
    Web = 3,
    GetDirectoryContent = 100,
    GetSystemInfoRoute = 101,  // not GetSystemInfo: a Win32 function has that name
    GetMediaInfo = 200,
    Vod = 201,
    Live = 202,
};

// The components of a URL path: every maximal run of characters other than
// '/', left to right. Leading, trailing and repeated slashes yield nothing, so
// "/" and "" give an empty vector. Nothing is decoded ("%2F" stays as it is).
std::vector<std::string> SplitPath(const std::string& path);

// The code of one component: exact, case-sensitive comparison, no trimming.
RouteCode ClassifyRoute(std::string word);
