/*
 * Cuts a URL path into its components and turns a single component into a route code by comparing
 * it with the shared keywords.
 */
#include "core/router/RouteClassifier.h"

#include <utility>

#include "core/router/Keywords.h"

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        const size_t start = path.find_first_not_of('/', pos);
        if (start == std::string::npos)
            break;
        // For "//web/app.js" start is 2 and end is 5, giving "web"; the next round begins at the
        // slash and yields "app.js".
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        pos = end;
    }
    return parts;
}

RouteCode ClassifyRoute(std::string word) {
    // Checked in this order; the words are distinct, so the order only
    // matters for readers comparing it with the route table.
    static const std::pair<const std::string*, RouteCode> kRoutes[] = {
        {&kSystem, System},
        {&kMedia, MediaRoute},
        {&kWeb, Web},
        {&kVod, Vod},
        {&kLive, Live},
        {&kGetMediaInfo, GetMediaInfo},
        {&kGetDirectoryContent, GetDirectoryContent},
        {&kGetSystemInfo, GetSystemInfoRoute},
    };
    // The table holds addresses, so the keyword text is read here on each call, not when the table
    // is built.
    for (const auto& route : kRoutes) {
        if (word == *route.first)
            return route.second;
    }
    return Other;
}
