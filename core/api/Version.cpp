#include "core/api/Version.h"

const char kAppVersion[] = "0.0.1";
