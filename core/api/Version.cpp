/*
 * Turns the version macro supplied by the build into a linkable constant.
 */
#include "core/api/Version.h"

#ifndef QEL_APP_VERSION
#error "QEL_APP_VERSION must be the project version (set by CMake)"
#endif

const char kAppVersion[] = QEL_APP_VERSION;
