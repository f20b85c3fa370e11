// PrintCatalog: the XML description of every test and argument, to a UTF-16 file or to the console.
#include "options/catalog.h"

#include "include/failure_lines.h"
#include "options/test_table.h"
#include "support/file_io.h"
#include "support/output.h"

namespace {

// Where the pieces of the catalogue go: the open text file, or the console when there
// is none. The file and its volume root are closed on every path.
class CatalogOutput {
 public:
  CatalogOutput() : Root(nullptr), File(nullptr), Failed(FALSE) {}
  ~CatalogOutput() { FileIoCloseFile(&Root, &File); }
  CatalogOutput(const CatalogOutput &) = delete;
  CatalogOutput &operator=(const CatalogOutput &) = delete;

  BOOLEAN Open(const CHAR16 *FileName) { return FileIoOpenTextFile(FileName, &Root, &File) == EFI_SUCCESS; }
  BOOLEAN ToConsole() const { return File == nullptr ? TRUE : FALSE; }

  template <typename... A>
  VOID Piece(const CHAR16 *Format, const A &...Args) {
    if (Failed) {
      return;
    }
    if (File != nullptr) {
      EFI_STATUS Status = FileIoPrintText(File, Format, Args...);
      if (EFI_ERROR(Status)) {
        // A catalogue with a piece missing reads as another table: take the file away
        // rather than leave it half written.
        Failed = TRUE;
        File->Delete(File);
        File = nullptr;
        DiagPrintError(FAILURE_CATALOG_WRITE, Status);
      }
    } else {
      DiagPrintAttr(EFI_WHITE, Format, Args...);
    }
  }

 private:
  EFI_FILE_PROTOCOL *Root;
  EFI_FILE_PROTOCOL *File;
  BOOLEAN Failed;  // a piece could not be written: the file is gone, the rest dropped
};

VOID PrintArgument(CatalogOutput &Output, const DIAG_OPTION *Option) {
  Output.Piece(u"  <ARGUMENT Name=\"%s\" Value=\"%s\" Type=\"%s\" Description=\"%s\" Required=\"%s\"",
               Option->Name, Option->Default != nullptr ? Option->Default : u"",
               OptionTypeCatalogName(Option->Type), Option->Help, Option->Required ? u"true" : u"false");
  if (Option->Low != nullptr) {
    Output.Piece(u" Low=\"%s\"", Option->Low);
  }
  if (Option->High != nullptr) {
    Output.Piece(u" High=\"%s\"", Option->High);
  }
  if (Option->List != nullptr) {
    Output.Piece(u" List=\"");
    for (const CHAR16 *const *Value = Option->List; *Value != nullptr; ++Value) {
      Output.Piece(u"%s%s", Value == Option->List ? u"" : u",", *Value);
    }
    Output.Piece(u"\"");
  }
  Output.Piece(u" />\r\n");
}

}  // namespace

BOOLEAN PrintCatalog(const DIAG_MODULE *Module, const CHAR16 *FileName) {
  CatalogOutput Output;
  if (FileName != nullptr && FileName[0] != 0) {
    if (FileIoOpensReservedFile(FileName, nullptr, TRUE)) {
      // An image, the message file or the log in place of a catalogue would leave the
      // volume unbootable or the prompts without texts: end as a failed write does.
      CHAR16 Shown[FILE_IO_PATH_SIZE / 2];
      SPrint(Shown, sizeof(Shown), u"%s", FileName);
      FileIoNormalizePath(Shown);
      DiagPrintError(FAILURE_CATALOG_KEPT_FILE, static_cast<const CHAR16 *>(Shown), EFI_ACCESS_DENIED);
      return FALSE;
    }
    Output.Open(FileName);
  }
  const BOOLEAN ToConsole = Output.ToConsole();
  DiagDebug(u"printing catalog to %s\r\n", ToConsole ? u"console" : FileName);
  if (Module == nullptr) {
    return ToConsole;
  }

  Output.Piece(u"<DIAGNOSTIC Name=\"%s\" FileName=\"%s\" Version=\"%s\">\r\n", Module->Name, Module->FileName,
               static_cast<const CHAR16 *>(Module->Version));
  for (const DIAG_TEST *Test = Module->Tests; Test != nullptr && Test->Name != nullptr; ++Test) {
    Output.Piece(u" <TEST Name=\"%s\" Description=\"%s\">\r\n", Test->Name, Test->Description);
    for (const DIAG_OPTION *Option = Test->Options; Option != nullptr && Option->Name != nullptr; ++Option) {
      PrintArgument(Output, Option);
    }
    Output.Piece(u" </TEST>\r\n");
  }
  Output.Piece(ToConsole ? u"</DIAGNOSTIC>\r\n" : u"</DIAGNOSTIC>");
  return ToConsole;
}
