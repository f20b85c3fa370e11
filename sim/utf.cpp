// Conversions between UTF-8 and UTF-16 text for scenarios and reports.
#include "sim/firmware.h"

namespace sim {

// Converts text in both directions in one pass, putting U+FFFD where the input is malformed
// instead of failing, so every input yields a result. ToUtf8 joins a surrogate pair into one code
// point before writing it as one to four bytes; FromUtf8 gathers a byte sequence into a code point
// and splits those above 0xFFFF into a pair again. The two functions share no state, and
// well-formed text survives the round trip.
std::string ToUtf8(const std::u16string &Text) {
  std::string Out;
  for (size_t i = 0; i < Text.size(); i++) {
    uint32_t c = Text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      // U+1F600 arrives as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second half is
      // consumed here, so it is not seen again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      Out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      Out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return Out;
}

std::u16string FromUtf8(const std::string &Text) {
  std::u16string Out;
  const auto *p = reinterpret_cast<const unsigned char *>(Text.data());
  const size_t n = Text.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = p[i];
    size_t More;
    if (c < 0x80) {
      More = 0;
    } else if ((c & 0xE0) == 0xC0) {
      More = 1, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      More = 2, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      More = 3, c &= 0x07;
    } else {
      Out.push_back(0xFFFD);  // a stray continuation byte or an invalid lead byte
      i++;
      continue;
    }
    bool Valid = true;
    for (size_t k = 1; Valid && k <= More; k++) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
        Valid = false;
      else
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (!Valid) {
      Out.push_back(0xFFFD);  // a cut-off sequence
      // Only the lead byte is skipped, so the byte that broke the sequence is read again as a
      // possible start: E2 41 gives U+FFFD and then "A".
      i++;
      continue;
    }
    i += More + 1;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      Out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      Out.push_back(0xFFFD);
    } else {
      Out.push_back(static_cast<char16_t>(c));
    }
  }
  return Out;
}

}  // namespace sim
