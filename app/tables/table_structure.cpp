/*
 * Turns definition lists into engine field and index definitions, and creates, checks, repairs and
 * alters the tables of one folder. BuildTableStructure gives the wanted structure, Stored reads
 * the present one, and SameStructure decides whether Alter has work. Most operations use a
 * short-lived cursor on the directory the constructor opened, while CopyRecords opens table
 * components by full path. After an interrupted swap RecoverAlteration has to run before Alter,
 * which begins by opening the table under its own name.
 */
#include "app/tables/table_structure.h"

#include <strings.h>

#include <filesystem>

#include "classlib/cleanup_guard.h"
#include "classlib/exceptions.h"
#include "dataaccess/field_type_mapping.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/field_sizes.h"
#include "engine/core/key_image.h"
#include "engine/cursor/data_cursor.h"

namespace vantrel {

using kormel::TDataCursor;
using kormel::TFieldDefinition;
using kormel::TIndexDefinition;

namespace {

constexpr int32_t kIndexPageSize = 4096;
constexpr int32_t kBlobBlockSize = 512;

// The added semicolon ends the last name, so the loop needs no flush after it. Empty parts are
// skipped and blanks are kept: "A;;B" gives A and B, and an empty list gives no names.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::string name;
  for (char c : list + ";") {
    if (c != ';') {
      name += c;
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  return names;
}

std::unique_ptr<TDataCursor> NewCursor(kormel::TDataDirectory* folder, const std::string& name) {
  auto cursor = std::make_unique<TDataCursor>(folder);
  cursor->SetTableName(name);
  cursor->Exclusive = true;
  return cursor;
}

}  // namespace

TTableStructure BuildTableStructure(const TSamFieldDefList& fields, const TSamIndexDefList& indexes) {
  TTableStructure s;
  uint16_t offset = static_cast<uint16_t>(kormel::kRecordHeaderSize);
  for (const auto& entry : fields) {
    const TSamFieldDef& def = *entry.Def;
    const kormel::TEngineDataType type = kormel::FieldTypeToEngineType(def.FieldType);
    if (type.DataType == 0)
      throw classlib::EDatabaseError("Field '" + def.FieldName + "' has no storable type");
    TFieldDefinition f;
    f.FieldNum = static_cast<uint16_t>(s.Fields.size() + 1);
    f.FieldName = def.FieldName;
    f.DataType = type.DataType;
    f.SubType = type.SubType;
    f.Length = static_cast<uint16_t>(def.FieldLength);
    f.Required = def.Required;
    // Each field takes its data size plus one byte, so DataSize must be set before the offset
    // moves on. Data sizes 4 and 20 put the second field 5 bytes after the first and the third 21
    // bytes after the second.
    kormel::SetFieldDataSize(f);
    f.Offset = offset;
    offset = static_cast<uint16_t>(offset + f.DataSize + 1);
    s.Fields.push_back(f);
  }
  for (const auto& entry : indexes) {
    const TSamIndexDef& def = *entry.Def;
    TIndexDefinition index;
    index.IndexName = def.IndexName;
    index.KeyUnique = (def.NdxOptions & (classlib::ixPrimary | classlib::ixUnique)) != 0;
    index.KeyCaseInsensitive = (def.NdxOptions & classlib::ixCaseInsensitive) != 0;
    const std::vector<std::string> desc = SplitNames(def.DescFields);
    // A non-unique key counts 4 bytes besides its field parts: parts of 5 and 21 bytes give a
    // KeySize of 30, or 26 for a primary or unique index.
    uint16_t size = index.KeyUnique ? 0 : 4;
    for (const std::string& name : SplitNames(def.FieldName)) {
      const TFieldDefinition* field = nullptr;
      for (const TFieldDefinition& f : s.Fields)
        if (strcasecmp(f.FieldName.c_str(), name.c_str()) == 0) field = &f;
      if (field == nullptr || index.KeyFieldCount >= kormel::kMaxKeyFields)
        throw classlib::EDatabaseError("Index field '" + name + "' not found");
      for (const std::string& d : desc)
        if (strcasecmp(d.c_str(), name.c_str()) == 0) index.KeyDescendingFields[index.KeyFieldCount] = 1;
      index.KeyFields[index.KeyFieldCount++] = field->FieldNum;
      size = static_cast<uint16_t>(size + kormel::KeyFieldPartSize(*field));
    }
    index.KeySize = size;
    s.Indexes.push_back(index);
  }
  return s;
}

bool SameStructure(const TTableStructure& a, const TTableStructure& b) {
  if (a.Fields.size() != b.Fields.size()) return false;
  for (size_t i = 0; i < a.Fields.size(); ++i) {
    const TFieldDefinition& x = a.Fields[i];
    const TFieldDefinition& y = b.Fields[i];
    if (strcasecmp(x.FieldName.c_str(), y.FieldName.c_str()) != 0 || x.DataType != y.DataType ||
        x.SubType != y.SubType || x.Length != y.Length)
      return false;
  }
  const bool aPrimary = !a.Indexes.empty(), bPrimary = !b.Indexes.empty();
  if (aPrimary != bPrimary) return false;
  if (!aPrimary) return true;
  // Only index 0 is compared. A change to secondary indexes, to Required or to the key's case and
  // descending flags therefore does not make Alter rebuild the table.
  const TIndexDefinition& x = a.Indexes[0];
  const TIndexDefinition& y = b.Indexes[0];
  return x.KeyFieldCount == y.KeyFieldCount && x.KeyFields == y.KeyFields;
}

TTableFolder::TTableFolder(const std::string& path) : path_(path) {
  // Table names are appended straight to path_, so it must end with a slash.
  if (path_.empty() || path_.back() != '/') path_ += '/';
  std::error_code ec;
  if (!std::filesystem::is_directory(path_, ec))
    throw classlib::EDatabaseError("The folder " + path_ + " does not exist");
  kormel::TKORMELEngine* engine = kormel::GetEngineComponent();
  if (engine == nullptr) throw classlib::EDatabaseError("The data-access components are not started");
  if (!engine->DefaultSession()->Active()) engine->DefaultSession()->Open();
  session_ = engine->Handle()->StartDataSession();
  folder_ = session_->OpenDataDirectory("CheckTable", path_, false, false, false);
}

TTableFolder::~TTableFolder() {
  // The directory belongs to the session and is closed first. If the engine component is gone by
  // now, the session is left alone.
  if (folder_ != nullptr) session_->CloseDataDirectory(folder_, false);
  kormel::TKORMELEngine* engine = kormel::GetEngineComponent();
  if (engine != nullptr && engine->Handle() != nullptr) engine->Handle()->CloseDataSession(session_);
}

bool TTableFolder::Exists(const std::string& name) const {
  std::error_code ec;
  // Only the .dat file counts, and a file-system error reads as "not there".
  return std::filesystem::exists(path_ + name + ".dat", ec);
}

void TTableFolder::Create(const std::string& name, TTableStructure s) {
  auto cursor = NewCursor(folder_, name);
  // The primary index is not counted: three indexes give 2, one or none gives 0.
  const uint8_t secondary = static_cast<uint8_t>(s.Indexes.empty() ? 0 : s.Indexes.size() - 1);
  // The first AutoInc value is 1: the creation starts the counter at 0.
  cursor->CreateTable(/*NewLocaleID=*/0, 1, 0, /*NewEncrypted=*/false, "", "", kIndexPageSize,
                      kBlobBlockSize, /*NewLastAutoIncValue=*/0, nullptr, {}, {},
                      /*Overwrite=*/false, s.Fields, secondary, s.Indexes,
                      /*OpenAfterCreate=*/false);
}

bool TTableFolder::Verify(const std::string& name) {
  auto cursor = NewCursor(folder_, name);
  return cursor->RepairTable(/*VerifyOnly=*/true, false, false, false, /*ForceIndexRebuild=*/false,
                             false);
}

void TTableFolder::Repair(const std::string& name) {
  auto cursor = NewCursor(folder_, name);
  cursor->RepairTable(/*VerifyOnly=*/false, false, false, false, /*ForceIndexRebuild=*/false, false);
}

TTableStructure TTableFolder::Stored(const std::string& name) {
  auto cursor = NewCursor(folder_, name);
  cursor->Exclusive = false;
  cursor->ReadOnly = true;
  cursor->OpenCursor();
  classlib::TScopeGuard close([&] { cursor->CloseCursor(false); });
  TTableStructure s;
  for (const auto& f : cursor->FieldDefinitions) s.Fields.push_back(*f);
  s.Indexes.push_back(cursor->GetIndexDefinition(0));
  return s;
}

void TTableFolder::Rename(const std::string& from, const std::string& to) {
  NewCursor(folder_, from)->RenameTable(to);
}

void TTableFolder::Delete(const std::string& name) { NewCursor(folder_, name)->DeleteTable(); }

void TTableFolder::RecoverAlteration(const std::string& name) {
  // A stop between Alter's two renames leaves this state. When both tables are present the one
  // under its own name is kept, and nothing is done here.
  if (!Exists(name) && Exists(name + "_old")) Rename(name + "_old", name);
}

void TTableFolder::CopyRecords(const std::string& from, const std::string& to) {
  kormel::TKORMELTable source, target;
  source.SetTableName(path_ + from);
  source.SetReadOnly(true);
  target.SetTableName(path_ + to);
  source.Open();
  target.Open();
  // With 5 old and 7 new fields, fields 0 to 4 are copied, and 5 and 6 stay as Append made them.
  // With 7 old and 5 new, the last two old fields are dropped.
  const int shared = std::min(source.FieldCount(), target.FieldCount());
  for (source.First(); !source.Eof(); source.Next()) {
    target.Append();
    for (int k = 0; k < shared; ++k) {
      classlib::TField* value = source.Fields()[k];
      if (!value->IsNull()) target.Fields()[k]->SetAsVariant(value->AsVariant());
    }
    target.Post();
  }
}

void TTableFolder::Alter(const std::string& name, const TTableStructure& structure) {
  if (SameStructure(Stored(name), structure)) return;
  const std::string fresh = name + "_new", old = name + "_old";
  // A copy left by an earlier failure goes first, because Create does not overwrite.
  if (Exists(fresh)) Delete(fresh);
  Create(fresh, structure);
  bool kept = false;
  classlib::TScopeGuard drop([&] {
    if (!kept) {
      try {
        Delete(fresh);
      } catch (...) {
        // The half-made copy is replaced at the next alteration.
      }
    }
  });
  CopyRecords(name, fresh);
  // The table was just read under its own name, so an _old table here is a leftover and not the
  // sole copy of the records. It would hold the name the next rename needs.
  if (Exists(old)) Delete(old);
  Rename(name, old);
  Rename(fresh, name);
  // The copy now bears the real name, so the guard must no longer delete it. If the last Delete
  // fails, only an extra _old table remains, and the next alteration that gets this far removes
  // it.
  kept = true;
  Delete(old);
}

}  // namespace vantrel
