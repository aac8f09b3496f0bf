#pragma once

#include <string>

namespace Network {

// Whether an If-None-Match field value names `entityTag` (an ETag value as
// answered: a quoted opaque tag, W/ in front when weak), so that a GET is
// answered 304. The value is "*", which names any tag, or a comma-separated
// list of entity tags; tags compare weakly (RFC 9110, 8.8.3.2): equal opaque
// tags match whether either is weak or not. A value that is not such a list
// (an unquoted tag, "*" inside a list, text after a tag) names nothing: the
// full answer is never wrong. An empty `entityTag` is named by nothing.
bool IfNoneMatchNames(const std::string& fieldValue, const std::string& entityTag);

}  // namespace Network
