#pragma once
#include <cstdint>
#include <string>
namespace Media {
std::string Mp4LanguageName(uint16_t code);
}
