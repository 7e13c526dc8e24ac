// Engine dataset: the workers of import, export and table streams, and the
// adapters that turn the engine's progress, log and data-lost callbacks
// into the dataset's events.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_dataset.h"
#include "engine/cursor/table_stream.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

// Slots of the field list handed to the cursor.
constexpr size_t kFieldSlots = 1024;
constexpr size_t kMaxTextLength = 255;
constexpr const char* kTextTooLong = "'%s' is longer than 255 characters";

// The engine takes file names and formats of at most 255 characters; a
// longer one is refused rather than cut into another name.
void CheckTextLength(const std::string& Text, const classlib::TComponent* Component) {
  // Length is counted in bytes: 255 pass, 256 raise. Text with multi-byte characters therefore
  // reaches the limit with fewer characters.
  if (Text.size() > kMaxTextLength) classlib::DatabaseErrorFmt(kTextTooLong, Text, Component);
}

// The file name, then the date and the time format.
void CheckTransferTexts(const std::string& FileName, const TTextTransferFormat& Format,
                        const classlib::TComponent* Component) {
  // The pointers avoid copying the three strings. The first one that is too long ends the check
  // with its own text in the error.
  for (const std::string* text : {&FileName, &Format.DateFormat, &Format.TimeFormat})
    CheckTextLength(*text, Component);
}

// The listed fields, or nullptr for all of them.
const std::vector<std::string>* ListedFields(const TDataSetTransferOptions& Options) {
  // The result points into Options, which must outlive it. A list that is present but empty is not
  // the same as no list: it selects no fields, while nullptr selects all.
  return Options.Fields.has_value() ? &*Options.Fields : nullptr;
}

// The cursor's definitions of the listed fields: a name the cursor lacks
// leaves its slot empty unless every name must exist. The cursor knows a
// column by its own definition, so its definitions are handed over rather
// than copies of them.
struct TFieldList {
  // The definitions belong to the cursor, so the list must not outlive it or free them. The vector
  // always has kFieldSlots entries, the size passed on with it.
  std::vector<TFieldDefinition*> Slots = std::vector<TFieldDefinition*>(kFieldSlots, nullptr);
  uint16_t Count = 0;

  TFieldList(TDataCursor& Cursor, const std::vector<std::string>* Names, bool MustExist) {
    std::vector<std::string> all;
    if (Names == nullptr) {
      // Field positions start at 1, so the loop includes FieldCount() itself.
      for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos)
        all.push_back(Cursor.GetFieldDefinitionByPos(pos)->FieldName);
      Names = &all;
    }
    // Must come before the loop, which writes Slots[i] unchecked: 1024 names fill the last slot, a
    // 1025th would land behind it.
    if (Names->size() > kFieldSlots) Cursor.RaiseError(KORMEL_FLDLIMIT);
    for (size_t i = 0; i < Names->size(); ++i) {
      const std::string& name = (*Names)[i];
      // The slot is left empty, not closed up: for the names A, X, C with X unknown the slots are
      // A, nullptr, C.
      if (!MustExist && !Cursor.FieldExists(name)) continue;
      // When every name must exist, the lookup is made without asking first, so a missing name is
      // left for the cursor to deal with.
      Slots[i] = Cursor.GetFieldDefinitionByName(name);
    }
    // Empty slots are counted too, so A, nullptr, C gives 3. The limit above keeps the value well
    // inside 16 bits.
    Count = static_cast<uint16_t>(Names->size());
  }
};

// ClientData is the dataset's own address, as handed over with SetProgressCallback, so the dataset
// must outlive the callback.
TKORMELDataSet* Self(intptr_t ClientData) { return reinterpret_cast<TKORMELDataSet*>(ClientData); }

template <class Event, class... Args>
bool Relay(const Event& event, TKORMELDataSet* Sender, Args&&... args) {
  // With no handler set the event is skipped. The result is true in either case, so a handler
  // cannot answer through it.
  if (event) event(Sender, std::forward<Args>(args)...);
  return true;
}

}  // namespace

// ---- Workers ----

void TKORMELDataSet::RunImport(TDataCursor* Cursor, const std::string& FileToImport,
                               const TDataSetTransferOptions& Options) {
  // A closed dataset can run a transfer too, since the work is done on the cursor passed in. Only
  // an open one has an edit state to settle.
  if (Active()) CheckBrowseMode();
  CheckTransferTexts(FileToImport, Options.Format, this);
  // With headers the file's first line names the fields.
  const std::vector<std::string> none;
  // With headers the list is empty: Count is 0 and every slot is nullptr. Without them, listed
  // names that the cursor lacks are tolerated.
  TFieldList list(*Cursor, Options.Format.Headers ? &none : ListedFields(Options), false);
  Cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this),
                              &TKORMELDataSet::ImportProgressAdapter);
  // The guard also covers an import that throws, so the cursor is not left with a callback to this
  // dataset and the buffers are brought up to date with whatever was imported.
  TScopeGuard after([&] {
    Cursor->SetProgressCallback(0, nullptr);
    if (Active()) {
      CursorPosChanged();
      Resync(0);
    }
  });
  uint16_t count = list.Count;
  ::kormel::ImportTable(*Cursor, FileToImport, Options.Format, count, list.Slots, kFieldSlots);
  after.Release();
}

void TKORMELDataSet::RunExport(TDataCursor* Cursor, const std::string& ExportToFile,
                               const TDataSetTransferOptions& Options) {
  if (Active()) CheckBrowseMode();
  CheckTransferTexts(ExportToFile, Options.Format, this);
  // Unlike the import, an export looks up every listed name and skips none.
  TFieldList list(*Cursor, ListedFields(Options), true);
  Cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this),
                              &TKORMELDataSet::ExportProgressAdapter);
  // The export moves the cursor but changes no records, so the position is marked as stale and no
  // resync is needed.
  TScopeGuard after([&] {
    Cursor->SetProgressCallback(0, nullptr);
    if (Active()) CursorPosChanged();
  });
  ::kormel::ExportTable(*Cursor, ExportToFile, Options.Format, list.Count, list.Slots,
                        kFieldSlots);
  after.Release();
}

void TKORMELDataSet::RunLoadFromStream(TDataCursor* Cursor, classlib::TStream& Stream) {
  if (Active()) CheckBrowseMode();
  const int64_t size = Stream.Size();
  // ReadBuffer and LoadFromStream take 32-bit lengths, so the size is checked before memory is set
  // aside and before the casts below.
  if (size < 0 || size > INT32_MAX) classlib::DatabaseError("Stream read error", this);
  std::vector<uint8_t> block(static_cast<size_t>(size));
  // The whole stream is loaded, wherever its position stood on entry. This happens before the
  // cursor is touched, so a failed read leaves the table as it was.
  Stream.SetPosition(0);
  // An empty stream skips the read, but the load is still called with a length of 0.
  if (size > 0) Stream.ReadBuffer(block.data(), static_cast<int32_t>(size));
  Cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this),
                              &TKORMELDataSet::LoadFromStreamProgressAdapter);
  // Loading can replace the records under an open dataset, so its buffers are refilled even if the
  // load fails halfway.
  TScopeGuard after([&] {
    Cursor->SetProgressCallback(0, nullptr);
    if (Active()) {
      CursorPosChanged();
      Resync(0);
    }
  });
  ::kormel::LoadFromStream(*Cursor, block.data(), static_cast<int32_t>(size), /*Mode=*/0,
                           static_cast<bool>(OnLoadFromStreamProgress), /*SendErrors=*/false);
  after.Release();
}

void TKORMELDataSet::RunSaveToStream(TDataCursor* Cursor, classlib::TStream& Stream) {
  if (Active()) CheckBrowseMode();
  Cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this),
                              &TKORMELDataSet::SaveToStreamProgressAdapter);
  TScopeGuard after([&] {
    Cursor->SetProgressCallback(0, nullptr);
    if (Active()) CursorPosChanged();
  });
  // The table is first saved to memory. If that fails or the block is too large, the target stream
  // keeps its old content.
  std::vector<uint8_t> block;
  ::kormel::SaveToStream(*Cursor, block, /*Mode=*/0, static_cast<bool>(OnSaveToStreamProgress));
  if (block.size() > INT32_MAX) classlib::DatabaseError("Stream write error", this);
  // Emptying the stream first leaves no tail behind: 300 bytes written over an old 500 would
  // otherwise keep the last 200.
  Stream.SetSize(0);
  Stream.SetPosition(0);
  if (!block.empty()) Stream.WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
  after.Release();
}

// ---- Adapters ----

bool TKORMELDataSet::IndexProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  // The engine calls back with a number instead of an object, so each adapter turns ClientData
  // back into the dataset, which serves both as holder of the event and as its sender.
  return Relay(Self(ClientData)->OnIndexProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::VerifyProgressAdapter(intptr_t ClientData, const std::string& Step,
                                           uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnVerifyProgress, Self(ClientData), Step, PercentDone);
}
bool TKORMELDataSet::VerifyLogAdapter(intptr_t ClientData, const std::string& LogMessage) {
  return Relay(Self(ClientData)->OnVerifyLog, Self(ClientData), LogMessage);
}
bool TKORMELDataSet::RepairProgressAdapter(intptr_t ClientData, const std::string& Step,
                                           uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnRepairProgress, Self(ClientData), Step, PercentDone);
}
bool TKORMELDataSet::RepairLogAdapter(intptr_t ClientData, const std::string& LogMessage) {
  return Relay(Self(ClientData)->OnRepairLog, Self(ClientData), LogMessage);
}
bool TKORMELDataSet::UpgradeProgressAdapter(intptr_t ClientData, const std::string& Step,
                                            uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnUpgradeProgress, Self(ClientData), Step, PercentDone);
}
bool TKORMELDataSet::UpgradeLogAdapter(intptr_t ClientData, const std::string& LogMessage) {
  return Relay(Self(ClientData)->OnUpgradeLog, Self(ClientData), LogMessage);
}
bool TKORMELDataSet::CopyProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnCopyProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::OptimizeProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnOptimizeProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::AlterProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnAlterProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::DataLostAdapter(intptr_t ClientData, uint8_t Cause,
                                     const std::string& ContextInfo, bool& Continue,
                                     bool& StopAsking) {
  // Continue and StopAsking are passed on by reference, so the handler's answers reach the engine.
  // Without a handler they keep the values the engine put in.
  return Relay(Self(ClientData)->OnDataLost, Self(ClientData), Cause, ContextInfo, Continue,
               StopAsking);
}
bool TKORMELDataSet::ImportProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnImportProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::ExportProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnExportProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::LoadFromStreamProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  // RunLoadFromStream tells the engine at the start whether this event is set, so a handler
  // assigned during the load does not change that flag.
  return Relay(Self(ClientData)->OnLoadFromStreamProgress, Self(ClientData), PercentDone);
}
bool TKORMELDataSet::SaveToStreamProgressAdapter(intptr_t ClientData, uint16_t PercentDone) {
  return Relay(Self(ClientData)->OnSaveToStreamProgress, Self(ClientData), PercentDone);
}

}  // namespace kormel
