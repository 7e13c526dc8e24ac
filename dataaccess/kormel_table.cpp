#include "dataaccess/kormel_table.h"

#include <algorithm>
#include <memory>

namespace kormel {

TKORMELTable::~TKORMELTable() {
  Destroying();
  Close();
}

void TKORMELTable::SetTableName(const std::string& Value) {
  std::string name = Value;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name == FTableName) return;
  CheckInactive();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    SetDatabaseName(name.substr(0, slash + 1));
    FTableName = name.substr(slash + 1);
  } else {
    FTableName = name;
  }
  DataEvent(classlib::TDataEvent::dePropertyChange, 0);
}

void TKORMELTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TKORMELTable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

TDataCursor* TKORMELTable::OpenEngineCursor() {
  if (FTableName.empty()) classlib::DatabaseError("Missing table name", this);
  auto cursor = std::make_unique<TDataCursor>(DBHandle());
  cursor->SetTableName(FTableName);
  cursor->Exclusive = FExclusive;
  cursor->ReadOnly = FReadOnly;
  cursor->OpenCursor();
  FReadOnly = cursor->ReadOnly;
  return cursor.release();
}

}  // namespace kormel
