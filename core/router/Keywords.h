#pragma once

#include <string>

// Words and strings shared by the routing code and the services. The route
// words are compared case-sensitively with path components.

extern const std::string kServerName;  // value of the "Server" header on every reply
extern const std::string kSystem;      // first component of the control API
extern const std::string kMedia;       // first component of the media service and of playlist URLs
extern const std::string kWeb;         // first component of the (empty) web route
extern const std::string kVod;         // second component: video on demand
extern const std::string kLive;        // second component: live (answered empty)
extern const std::string kGetDirectoryContent;
extern const std::string kGetSystemInfo;
extern const std::string kGetMediaInfo;
extern const std::string kPath;      // JSON member carrying a file or folder path
extern const std::string kProtocol;  // JSON member of the media information reply
extern const std::string kUri;       // JSON member of the media information reply
extern const std::string kHttpScheme;
extern const std::string kSlash;
extern const std::string kLineEnd;  // playlist line terminator
