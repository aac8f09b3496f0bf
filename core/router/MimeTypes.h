#pragma once

#include <string>

// The Content-Type for `name` by the text after its last '.', compared
// exactly and case-sensitively with a fixed table. Returns "" when the name
// has no dot or the extension is not listed. The result has static lifetime.
const char* GetMimeType(const std::string& name);
