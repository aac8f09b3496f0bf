#include "core/media/Mp4Language.h"

namespace Media {

std::string Mp4LanguageName(uint16_t code) {
    if (code >= 0x400 && code != 0x7FFF) {
        std::string name(3, ' ');
        for (int i = 2; i >= 0; --i) {
            name[size_t(i)] = char(0x60 + (code & 0x1F));
            code = uint16_t(code >> 5);
        }
        return name;
    }
    return code == 0 ? "eng" : "";
}

}  // namespace Media
