/*
 * Holds the single definition of each shared word. The strings are constructed during static
 * initialization, so initializers of globals in other source files must not count on them being
 * ready.
 */
#include "core/router/Keywords.h"

const std::string kServerName = "orlandewerk";
const std::string kSystem = "system";
const std::string kMedia = "media";
const std::string kWeb = "web";
const std::string kVod = "vod";
const std::string kLive = "live";
const std::string kGetDirectoryContent = "getDirectoryContent";
const std::string kGetSystemInfo = "getSystemInfo";
const std::string kGetMediaInfo = "getMediaInfo";
const std::string kPath = "path";
const std::string kProtocol = "protocol";
const std::string kUri = "uri";
const std::string kHttpScheme = "http://";
const std::string kSlash = "/";
const std::string kLineEnd = "\n";
