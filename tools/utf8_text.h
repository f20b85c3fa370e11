// Strict UTF-8 validation for the runners' inputs: option strings, settings, scripts.
#pragma once

#include <cstddef>
#include <string>

namespace quelmar {

// The offset of the first byte that does not begin or continue well-formed UTF-8 (no
// overlong forms, surrogates or values beyond U+10FFFF, as Python's strict decoder
// takes it), or npos for text that is all UTF-8.
inline size_t Utf8ErrorAt(const std::string &Text) {
  const auto *Bytes = reinterpret_cast<const unsigned char *>(Text.data());
  const size_t Size = Text.size();
  for (size_t K = 0; K < Size;) {
    const unsigned char Lead = Bytes[K];
    size_t Length = 1;
    unsigned Low = 0x80, High = 0xBF;  // the second byte's range
    if (Lead < 0x80) {
      ++K;
      continue;
    } else if (Lead >= 0xC2 && Lead <= 0xDF) {
      Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Length = 3;
      if (Lead == 0xE0) Low = 0xA0;   // no overlong forms
      if (Lead == 0xED) High = 0x9F;  // no surrogates
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Length = 4;
      if (Lead == 0xF0) Low = 0x90;
      if (Lead == 0xF4) High = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return K;
    }
    if (K + Length > Size || Bytes[K + 1] < Low || Bytes[K + 1] > High) return K;
    for (size_t J = 2; J < Length; ++J)
      if (Bytes[K + J] < 0x80 || Bytes[K + J] > 0xBF) return K;
    K += Length;
  }
  return std::string::npos;
}

}  // namespace quelmar
