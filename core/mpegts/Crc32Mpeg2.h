#pragma once

#include <cstddef>
#include <cstdint>

namespace Mpeg2Ts {

// CRC-32/MPEG-2 of the PSI sections: polynomial 0x04C11DB7, most significant
// bit first, initial value 0xFFFFFFFF, no reflection, no final inversion.
// Check value: 0x0376E6E7 for the ASCII text "123456789".
uint32_t Crc32Mpeg2(const uint8_t* data, size_t size);

}  // namespace Mpeg2Ts
