// The CRC-32 of table headers and of the CalculateCrc32 service (IEEE polynomial).
#include "sim/firmware_state.h"

namespace sim {

uint32_t Crc32(const void *Data, size_t Size) {
  const auto *p = static_cast<const uint8_t *>(Data);
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < Size; i++) {
    Crc ^= p[i];
    for (int k = 0; k < 8; k++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

}  // namespace sim
