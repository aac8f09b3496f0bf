#pragma once

#include <ostream>
#include <string>
#include <vector>

// What the user chooses for the server, from the configuration file and the
// command line.
struct ServerConfig {
    // Folders to share (UTF-8, as written); none: every folder of every drive.
    std::vector<std::string> shares;
    // Names besides the machine's own by which clients may reach the server
    // (the Host header).
    std::vector<std::string> hostNames;
};

// Adds the settings of the configuration text `text` to `config`. One
// setting a line, "share = DIR" or "name = NAME" (spaces around the key and
// the value do not count; the value runs to the end of the line, so a folder
// may hold spaces and '#'); a line whose first character other than a space is
// '#' is a comment; blank lines and a leading UTF-8 byte order mark are
// ignored, "\r\n" ends a line like "\n". A bad line (no '=', an unknown key,
// an empty value, a name that is not a host name) is skipped and reported to
// `err` as "<source>:<line number>: <why>". Returns the number of bad lines.
size_t ParseServerConfig(const std::string& text, const std::string& source, ServerConfig* config,
                         std::ostream& err);

// Reads the configuration file at `path` (UTF-8) into `config` with
// ParseServerConfig. A file that does not exist is no error unless
// `mustExist`; one that exists but cannot be read is reported to `err`.
// Returns false when the file must exist and could not be read.
bool ReadServerConfigFile(const std::string& path, bool mustExist, ServerConfig* config,
                          std::ostream& err);
