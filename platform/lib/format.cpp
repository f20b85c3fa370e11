// The wide-string formatter behind SPrint and TextBuffer, and the status texts of %r.
#include "format.h"

namespace {

// Status texts, indexed by the status value (warnings) or by the error number.
constexpr const CHAR16 *kWarningTexts[] = {
    u"Success",
    u"Warning Unknown Glyph",
    u"Warning Delete Failure",
    u"Warning Write Failure",
    u"Warning Buffer Too Small",
};
constexpr const CHAR16 *kErrorTexts[] = {
    nullptr,  // no error 0
    u"Load Error",  u"Invalid Parameter", u"Unsupported",     u"Bad Buffer Size",  u"Buffer Too Small",
    u"Not Ready",   u"Device Error",      u"Write Protected", u"Out of Resources", u"Volume Corrupt",
    u"Volume Full", u"No Media",          u"Media changed",   u"Not Found",        u"Access Denied",
    u"No Response", u"No mapping",        u"Time out",        u"Not started",      u"Already started",
    u"Aborted",     u"ICMP Error",        u"TFTP Error",      u"Protocol Error",
};
static_assert(sizeof(kWarningTexts) / sizeof(kWarningTexts[0]) == 5, "success and four warnings");
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == 25, "24 error texts after the empty slot");

constexpr const CHAR16 kNullString[] = u"<null string>";
constexpr const CHAR16 kBadArg[] = u"<bad arg>";
constexpr const CHAR16 kMissingArg[] = u"<missing arg>";
constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";
constexpr UINTN kStatusHexDigits = 16;
// Widths beyond this are clipped; no output is that wide anyway.
constexpr UINTN kMaxWidth = 1024;

// The table text for Status, or null when it has none.
const CHAR16 *KnownStatusText(EFI_STATUS Status) {
  if ((Status & MAX_BIT) == 0) {
    return Status < sizeof(kWarningTexts) / sizeof(kWarningTexts[0]) ? kWarningTexts[Status] : nullptr;
  }
  const EFI_STATUS Code = Status & ~MAX_BIT;
  if (Code == 0 || Code >= sizeof(kErrorTexts) / sizeof(kErrorTexts[0])) {
    return nullptr;
  }
  return kErrorTexts[Code];
}

template <typename C>
UINTN Length(const C *S) {
  UINTN n = 0;
  while (S[n] != 0) {
    ++n;
  }
  return n;
}

// The characters of one formatting run: never more than Capacity, and once a character
// did not fit, nothing more is taken.
class Output {
 public:
  Output(CHAR16 *Buffer, UINTN Capacity) : Buf(Buffer), Cap(Capacity), Len(0), Stopped(false) {}

  bool Put(CHAR16 C) {
    if (Stopped || Len >= Cap) {
      Stopped = true;
      return false;
    }
    Buf[Len++] = C;
    return true;
  }
  // A line end of the format: CR LF when both fit, otherwise the output ends here.
  void LineEnd() {
    if (Stopped || Cap - Len < 2) {
      Stopped = true;
      return;
    }
    Buf[Len++] = u'\r';
    Buf[Len++] = u'\n';
  }
  void Pad(CHAR16 C, UINTN Count) {
    for (UINTN i = 0; i < Count && Put(C); ++i) {
    }
  }
  template <typename C>
  void Text(const C *S, UINTN Count) {
    for (UINTN i = 0; i < Count && Put(static_cast<CHAR16>(S[i])); ++i) {
    }
  }
  // Text right-aligned in Width characters.
  template <typename C>
  void Field(const C *S, UINTN Width) {
    if (Width == 0) {
      // No need to measure: copy up to the terminator or until the output is full.
      for (; *S != 0 && Put(static_cast<CHAR16>(*S)); ++S) {
      }
      return;
    }
    const UINTN n = Length(S);
    if (Width > n) {
      Pad(u' ', Width - n);
    }
    Text(S, n);
  }
  bool IsStopped() const { return Stopped; }
  UINTN Written() const { return Len; }
  void Terminate() { Buf[Len] = 0; }

 private:
  CHAR16 *Buf;
  UINTN Cap;
  UINTN Len;
  bool Stopped;
};

// Digits of Value in Base (10 or 16), most significant first, into Digits; returns the count.
UINTN ToDigits(UINT64 Value, UINT32 Base, CHAR16 (&Digits)[24]) {
  CHAR16 Reversed[24];
  UINTN n = 0;
  do {
    Reversed[n++] = kHexDigits[Value % Base];
    Value /= Base;
  } while (Value != 0);
  for (UINTN i = 0; i < n; ++i) {
    Digits[i] = Reversed[n - 1 - i];
  }
  return n;
}

// A number with an optional minus sign, padded to Width with zeros (after the sign) or spaces.
void Number(Output &Out, UINT64 Magnitude, bool Negative, UINT32 Base, UINTN Width, bool ZeroPad) {
  CHAR16 Digits[24];
  const UINTN n = ToDigits(Magnitude, Base, Digits);
  const UINTN Total = n + (Negative ? 1 : 0);
  const UINTN Fill = Width > Total ? Width - Total : 0;
  if (!ZeroPad) {
    Out.Pad(u' ', Fill);
  }
  if (Negative) {
    Out.Put(u'-');
  }
  if (ZeroPad) {
    Out.Pad(u'0', Fill);
  }
  Out.Text(Digits, n);
}

// The integer value of an integer argument, read from the member its kind set.
UINT64 Value(const FormatArg &A) {
  return A.Kind == FormatArgKind::Signed ? static_cast<UINT64>(A.Signed) : A.Unsigned;
}

bool IsInteger(const FormatArg &A) {
  return A.Kind == FormatArgKind::Signed || A.Kind == FormatArgKind::Unsigned ||
         A.Kind == FormatArgKind::Character;
}

// The argument's bits as its own type holds them (two's complement for negative values).
UINT64 RawBits(const FormatArg &A) {
  if (A.Kind != FormatArgKind::Signed || A.Bytes >= 8 || A.Bytes == 0) {
    return Value(A);
  }
  const UINT64 Mask = (static_cast<UINT64>(1) << (A.Bytes * 8)) - 1;
  return Value(A) & Mask;
}

// %d is signed decimal: an unsigned argument is read as the signed integer of its own
// width, so a UINT32 of 0xFFFFFFFF prints -1. Characters print as their code.
bool IsNegative(const FormatArg &A) {
  if (A.Kind == FormatArgKind::Signed) {
    return A.Signed < 0;
  }
  if (A.Kind != FormatArgKind::Unsigned || A.Bytes == 0 || A.Bytes > 8) {
    return false;
  }
  return ((A.Unsigned >> (A.Bytes * 8 - 1)) & 1) != 0;
}

// The argument's value, sign-extended from its own width to 64 bits.
UINT64 SignExtended(const FormatArg &A) {
  if (A.Kind == FormatArgKind::Signed || A.Bytes == 0 || A.Bytes >= 8) {
    return Value(A);
  }
  return Value(A) | ~((static_cast<UINT64>(1) << (A.Bytes * 8)) - 1);
}

void StatusField(Output &Out, EFI_STATUS Status, UINTN Width) {
  const CHAR16 *Text = KnownStatusText(Status);
  if (Text != nullptr) {
    Out.Field(Text, Width);
  } else {
    Number(Out, Status, false, 16, Width > kStatusHexDigits ? Width : kStatusHexDigits, true);
  }
}

}  // namespace

const CHAR16 *StatusToText(EFI_STATUS Status, CHAR16 *Scratch, UINTN ScratchSize) {
  const CHAR16 *Text = KnownStatusText(Status);
  if (Text != nullptr) {
    return Text;
  }
  if (Scratch == nullptr || ScratchSize < 2) {
    return u"";
  }
  Output Out(Scratch, ScratchSize / 2 - 1);
  StatusField(Out, Status, 0);
  Out.Terminate();
  return Scratch;
}

UINTN VSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, FormatArgs Args) {
  if (Buffer == nullptr || BufferSize < 2) {
    return 0;
  }
  Output Out(Buffer, BufferSize / 2 - 1);
  UINTN NextArg = 0;
  const CHAR16 *p = Format != nullptr ? Format : u"";

  while (*p != 0 && !Out.IsStopped()) {
    if (*p == u'\n' || (*p == u'\r' && p[1] == u'\n')) {
      Out.LineEnd();
      p += *p == u'\r' ? 2 : 1;
      continue;
    }
    if (*p != u'%') {
      Out.Put(*p++);
      continue;
    }

    // A directive: %[0][width][l...]<kind>
    const CHAR16 *Start = p++;
    bool ZeroPad = false;
    UINTN Width = 0;
    if (*p == u'0') {
      ZeroPad = true;
      ++p;
    }
    while (*p >= u'0' && *p <= u'9') {
      Width = Width * 10 + static_cast<UINTN>(*p - u'0');
      if (Width > kMaxWidth) {
        Width = kMaxWidth;
      }
      ++p;
    }
    while (*p == u'l') {
      ++p;
    }
    const CHAR16 Kind = *p;
    if (Kind == u'%') {
      Out.Put(u'%');
      ++p;
      continue;
    }
    if (Kind != u's' && Kind != u'a' && Kind != u'c' && Kind != u'd' && Kind != u'x' && Kind != u'X' &&
        Kind != u'r') {
      // Not a directive of ours: the characters stand as written (a trailing lone '%' too).
      const CHAR16 *End = Kind != 0 ? p + 1 : p;
      Out.Text(Start, static_cast<UINTN>(End - Start));
      p = End;
      continue;
    }
    ++p;

    if (NextArg >= Args.Count || Args.Items == nullptr) {
      Out.Field(kMissingArg, Width);
      continue;
    }
    const FormatArg &A = Args.Items[NextArg++];
    switch (Kind) {
      case u's':
        if (A.Kind != FormatArgKind::WideString) {
          Out.Field(kBadArg, Width);
        } else {
          Out.Field(A.Wide != nullptr ? A.Wide : kNullString, Width);
        }
        break;
      case u'a':
        if (A.Kind != FormatArgKind::AsciiString) {
          Out.Field(kBadArg, Width);
        } else if (A.Ascii == nullptr) {
          Out.Field(kNullString, Width);
        } else {
          // 8-bit text widens byte by byte.
          const UINT8 *s = reinterpret_cast<const UINT8 *>(A.Ascii);
          Out.Field(s, Width);
        }
        break;
      case u'c':
        if (!IsInteger(A)) {
          Out.Field(kBadArg, Width);
        } else {
          if (Width > 1) {
            Out.Pad(u' ', Width - 1);
          }
          Out.Put(static_cast<CHAR16>(Value(A) & 0xFFFF));
        }
        break;
      case u'd':
        if (!IsInteger(A)) {
          Out.Field(kBadArg, Width);
        } else if (IsNegative(A)) {
          // Negating in unsigned arithmetic keeps the most negative value exact.
          Number(Out, static_cast<UINT64>(0) - SignExtended(A), true, 10, Width, ZeroPad);
        } else {
          Number(Out, Value(A), false, 10, Width, ZeroPad);
        }
        break;
      case u'x':
        if (!IsInteger(A)) {
          Out.Field(kBadArg, Width);
        } else {
          Number(Out, RawBits(A), false, 16, Width, ZeroPad);
        }
        break;
      case u'X':
        if (!IsInteger(A)) {
          Out.Field(kBadArg, Width);
        } else {
          Number(Out, RawBits(A), false, 16, Width > kStatusHexDigits ? Width : kStatusHexDigits, true);
        }
        break;
      case u'r':
        if (A.Kind != FormatArgKind::Unsigned && A.Kind != FormatArgKind::Signed) {
          Out.Field(kBadArg, Width);
        } else {
          StatusField(Out, static_cast<EFI_STATUS>(Value(A)), Width);
        }
        break;
    }
  }

  Out.Terminate();
  return Out.Written() + 1;
}
