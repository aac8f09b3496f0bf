/*
 * Puts code and message into one HTML string; the 500 page is a static, so the pointer handed out
 * outlives single replies.
 */
#include "core/network/ErrorPage.h"

namespace Network {

namespace {

const std::string kInternalErrorPage = ErrorPageText(500, "Internal error.");

}  // namespace

std::string ErrorPageText(int code, const std::string& what) {
    return "<html><body><hr/><center><h1>" + std::to_string(code) + ". " + what +
           "</center><hr/></h1></body></html>";
}

const char* InternalErrorPageText() {
    return kInternalErrorPage.c_str();
}

}  // namespace Network
