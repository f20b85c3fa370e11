// Result-file lines of the reference host: JSON objects of one run each.
#include "results.h"

#include "../include/diag_result.h"
#include "../platform/lib/format.h"

namespace host {

namespace {

// Appends 8-bit text to a bounded line; stops (and remembers it) when it is full.
class LineWriter {
 public:
  LineWriter(CHAR8 *Out, UINTN Capacity) : Out(Out), Capacity(Capacity), Length(0), Full(FALSE) {}

  VOID Char(CHAR8 C) {
    if (Length + 1 < Capacity) {
      Out[Length++] = C;
    } else {
      Full = TRUE;
    }
  }
  VOID Text(const CHAR8 *S) {
    for (; *S != 0; S++) Char(*S);
  }
  // Wide ASCII text as it stands (the firmware's status texts, the kind names).
  VOID Wide(const CHAR16 *S) {
    for (; S != nullptr && *S != 0; S++) Char(static_cast<CHAR8>(*S < 0x80 ? *S : '?'));
  }
  VOID Hex(UINT64 Value, UINTN Digits) {
    for (UINTN i = Digits; i > 0; i--) Char("0123456789ABCDEF"[(Value >> ((i - 1) * 4)) & 0xF]);
  }
  VOID Decimal(UINT64 Value, UINTN MinDigits = 1) {
    CHAR8 Digits[24];
    UINTN n = 0;
    do {
      Digits[n++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0 && n < sizeof(Digits));
    for (; n < MinDigits; MinDigits--) Char('0');
    while (n > 0) Char(Digits[--n]);
  }
  // A JSON string: quotes, backslashes, control characters and everything beyond
  // ASCII escaped, so that the line is ASCII whatever the option string holds.
  VOID String(const CHAR16 *S) {
    Char('"');
    for (; S != nullptr && *S != 0; S++) {
      if (*S == u'"' || *S == u'\\') {
        Char('\\');
        Char(static_cast<CHAR8>(*S));
      } else if (*S < 0x20 || *S >= 0x7F) {
        Text("\\u");
        Hex(*S, 4);
      } else {
        Char(static_cast<CHAR8>(*S));
      }
    }
    Char('"');
  }
  VOID Time(BOOLEAN Has, const EFI_TIME &T) {
    if (!Has) {
      Text("null");
      return;
    }
    Char('"');
    Decimal(T.Year, 4);
    Char('-');
    Decimal(T.Month, 2);
    Char('-');
    Decimal(T.Day, 2);
    Char('T');
    Decimal(T.Hour, 2);
    Char(':');
    Decimal(T.Minute, 2);
    Char(':');
    Decimal(T.Second, 2);
    Char('"');
  }

  CHAR8 *Out;
  UINTN Capacity;
  UINTN Length;
  BOOLEAN Full;
};

}  // namespace

UINTN FormatResultLine(const RunRecord &R, CHAR8 *Line, UINTN Capacity) {
  if (Capacity < 4) return 0;
  // Room for the closing "}\n" and the terminator is kept back.
  LineWriter W(Line, Capacity - 2);
  const UINTN Names = sizeof(DiagResultNames) / sizeof(DiagResultNames[0]);
  CHAR16 Scratch[20];
  UINTN Kept = 0;
  auto Field = [&](const CHAR8 *Name) {
    if (!W.Full) Kept = W.Length;
    W.Text(Kept == 0 ? "{\"" : ",\"");
    W.Text(Name);
    W.Text("\":");
  };
  Field("format");
  W.Decimal(HOST_RESULT_FORMAT);
  Field("number");
  W.Decimal(R.Number);
  Field("options");
  W.String(R.Options);
  Field("kind");
  W.Decimal(R.Kind);
  Field("kind_name");
  W.String(R.Kind < Names ? DiagResultNames[R.Kind] : u"unknown");
  Field("error_code");
  W.Text("\"0x");
  W.Hex(R.ErrorCode, 8);
  W.Char('"');
  Field("status");
  W.Char('"');
  W.Wide(StatusToText(R.Status, Scratch, sizeof(Scratch)));
  W.Char('"');
  Field("run_time");
  W.Decimal(R.RunTime);
  Field("start");
  W.Time(R.HasStart, R.Start);
  Field("end");
  W.Time(R.HasEnd, R.End);
  if (R.Reason != nullptr) {
    Field("reason");
    W.String(R.Reason);
  }
  if (R.Warning != nullptr) {
    Field("warning");
    W.String(R.Warning);
  }
  if (R.Where != nullptr && !W.Full) {
    Kept = W.Length;
    W.Char(',');
    W.Text(R.Where);
  }
  if (!W.Full) Kept = W.Length;
  // A line cut short keeps its whole fields only.
  W.Length = Kept;
  W.Capacity += 2;
  W.Full = FALSE;
  W.Text(Kept == 0 ? "{}\n" : "}\n");
  Line[W.Length] = 0;
  return W.Length;
}

}  // namespace host
