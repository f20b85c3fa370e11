// Output routines: the routing core, the five formatted routines, the console print and the debug switch.
#include "support/output.h"

#include "platform/lib/memory.h"
#include "platform/lib/pool.h"
#include "support/wide_string.h"

UINT32 DebugLevel = 0;
BOOLEAN ConsoleEnabled = TRUE;

namespace {

// Recorded by DiagInitialize.
EFI_SYSTEM_TABLE *OutputSystemTable = nullptr;
KEL_MANAGER_PROTOCOL **HostReference = nullptr;

constexpr UINTN DIAG_MESSAGE_SIZE = 2000;    // bytes of one formatted message
constexpr UINTN CONSOLE_PRINT_SIZE = 2048;   // bytes of the console print buffer
constexpr UINTN DIAG_DEBUG_VALUE_SIZE = 64;  // bytes of the DIAG_DEBUG value read
constexpr UINTN VARIABLE_NAME_SIZE = 1024;   // bytes of the variable-name buffer

// One module-wide buffer: ConsolePrint is not re-entrant.
TextBuffer<CONSOLE_PRINT_SIZE> ConsolePrintBuffer;

KEL_MANAGER_PROTOCOL *HostInterface() {
  return HostReference != nullptr ? *HostReference : nullptr;
}

// Shows Text on Device, in Attribute when it is not 0 and back to light grey after.
VOID ShowOn(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device, const CHAR16 *Text, UINTN Attribute) {
  if (Attribute != 0) {
    Device->SetAttribute(Device, Attribute);
  }
  Device->OutputString(Device, Text);
  if (Attribute != 0) {
    Device->SetAttribute(Device, EFI_LIGHTGRAY);
  }
}

}  // namespace

EFI_STATUS DiagInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                          KEL_MANAGER_PROTOCOL **Host) {
  (void)ImageHandle;
  OutputSystemTable = SystemTable;
  HostReference = Host;

  // One character more than the value read, so a value without a terminator of its
  // own still ends inside the buffer. A value that cannot be read leaves the buffer
  // empty, which is the switch given without a word: level 2.
  CHAR16 Value[DIAG_DEBUG_VALUE_SIZE / 2 + 1] = {};
  UINTN Size = DIAG_DEBUG_VALUE_SIZE;
  BOOLEAN Found = FALSE;
  FindVariableByName(u"DIAG_DEBUG", &Found, &Size, Value);
  if (Found) {
    SetDebugLevel(Value);
  }
  return EFI_SUCCESS;
}

VOID DiagSetConsole(BOOLEAN On) {
  ConsoleEnabled = On;
}

VOID SetDebugLevel(CHAR16 *Text) {
  if (Text == nullptr || Text[0] == 0) {
    DebugLevel = 2;
    return;
  }
  StrLwr(Text);
  if (StrCmp(Text, u"false") == 0 || StrCmp(Text, u"off") == 0 || StrCmp(Text, u"no") == 0 ||
      StrCmp(Text, u"0") == 0) {
    DebugLevel = 0;
  } else if (StrCmp(Text, u"log") == 0 || StrCmp(Text, u"1") == 0) {
    DebugLevel = 1;
  } else {
    DebugLevel = 2;
  }
}

EFI_STATUS FindVariableByName(const CHAR16 *Name, BOOLEAN *Found, UINTN *DataSize, VOID *Data) {
  *Found = FALSE;
  if (OutputSystemTable == nullptr || OutputSystemTable->RuntimeServices == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_RUNTIME_SERVICES *Runtime = OutputSystemTable->RuntimeServices;
  // The name buffer grows to the size the firmware reports for a longer name. One
  // character past the bytes the firmware may write stays zero, so a name without a
  // terminator of its own still ends inside the buffer.
  CHAR16 FirstBuffer[VARIABLE_NAME_SIZE / 2 + 1] = {};
  PoolPtr<CHAR16> Grown;
  CHAR16 *VariableName = FirstBuffer;
  UINTN Capacity = VARIABLE_NAME_SIZE;  // bytes the firmware may write
  EFI_GUID Vendor = {};
  for (;;) {
    UINTN NameSize = Capacity;
    EFI_STATUS Status = Runtime->GetNextVariableName(&NameSize, VariableName, &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL && NameSize > Capacity) {
      if (NameSize > ~static_cast<UINTN>(0) / 2) {
        return EFI_OUT_OF_RESOURCES;
      }
      const UINTN Larger = (NameSize + 1) & ~static_cast<UINTN>(1);
      PoolPtr<CHAR16> Buffer(static_cast<CHAR16 *>(AllocateZeroPool(Larger + sizeof(CHAR16))));
      if (!Buffer) {
        return EFI_OUT_OF_RESOURCES;
      }
      // The enumeration goes on from the name the buffer held.
      CopyMem(Buffer.Get(), VariableName, Capacity);
      Grown = static_cast<PoolPtr<CHAR16> &&>(Buffer);
      VariableName = Grown.Get();
      Capacity = Larger;
      continue;
    }
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    VariableName[Capacity / sizeof(CHAR16)] = 0;
    if (StrCmp(VariableName, Name) == 0) {
      break;
    }
  }
  *Found = TRUE;
  if (Data == nullptr) {
    return EFI_SUCCESS;
  }
  return Runtime->GetVariable(Name, &Vendor, nullptr, DataSize, Data);
}

EFI_STATUS DiagOutput(const CHAR16 *Text, BOOLEAN ToConsole, BOOLEAN ToErrorConsole, UINTN Attribute) {
  KEL_MANAGER_PROTOCOL *Host = HostInterface();
  if (Host != nullptr) {
    // The host takes the finished text as it is; it gets no routing and no attribute.
    Host->OutputText(const_cast<CHAR16 *>(Text));
    return EFI_SUCCESS;
  }

  TextBuffer<DIAG_MESSAGE_SIZE> Copy;
  Copy.Format(u"%s", Text);

  if (OutputSystemTable != nullptr) {
    if (ToErrorConsole) {
      if (OutputSystemTable->StdErr != nullptr) {
        ShowOn(OutputSystemTable->StdErr, Copy, Attribute);
      } else {
        ToConsole = TRUE;
      }
    }
    if (ToConsole && OutputSystemTable->ConOut != nullptr) {
      ShowOn(OutputSystemTable->ConOut, Copy, Attribute);
    }
  }

  DebugLogWrite(Copy);
  return EFI_SUCCESS;
}

EFI_STATUS DiagPrintV(const CHAR16 *Format, FormatArgs Args) {
  TextBuffer<DIAG_MESSAGE_SIZE> Message;
  Message.FormatV(Format, Args);
  return DiagOutput(Message, ConsoleEnabled, FALSE, 0);
}

EFI_STATUS DiagPrintAttrV(UINTN Attribute, const CHAR16 *Format, FormatArgs Args) {
  TextBuffer<DIAG_MESSAGE_SIZE> Message;
  Message.FormatV(Format, Args);
  return DiagOutput(Message, ConsoleEnabled, FALSE, Attribute);
}

EFI_STATUS DiagPrintErrorV(const CHAR16 *Format, FormatArgs Args) {
  TextBuffer<DIAG_MESSAGE_SIZE> Message;
  Message.FormatV(Format, Args);
  return DiagOutput(Message, FALSE, ConsoleEnabled, EFI_LIGHTRED);
}

EFI_STATUS DiagLogV(const CHAR16 *Format, FormatArgs Args) {
  TextBuffer<DIAG_MESSAGE_SIZE> Message;
  Message.FormatV(Format, Args);
  return DiagOutput(Message, FALSE, FALSE, 0);
}

EFI_STATUS DiagDebugV(const CHAR16 *Format, FormatArgs Args) {
  if (DebugLevel == 0) {
    return EFI_SUCCESS;
  }
  TextBuffer<DIAG_MESSAGE_SIZE> Message;
  Message.FormatV(Format, Args);
  return DiagOutput(Message, ConsoleEnabled && DebugLevel > 1, FALSE, EFI_BROWN);
}

EFI_STATUS ConsolePrintV(const CHAR16 *Format, FormatArgs Args) {
  ConsolePrintBuffer.FormatV(Format, Args);
  if (OutputSystemTable == nullptr || OutputSystemTable->ConOut == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = OutputSystemTable->ConOut;
  return ConOut->OutputString(ConOut, ConsolePrintBuffer);
}
