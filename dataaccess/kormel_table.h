// TKORMELTable: a dataset over one table of a database, opened by name on
// its primary index.
//
// TableName set to a path takes its folder part (up to and including the
// last "/", every "\" read as "/") as DatabaseName and keeps the file-name
// part. Exclusive and ReadOnly are the open modes of the cursor; after an
// open ReadOnly is what the cursor reports.
#pragma once

#include <string>

#include "dataaccess/kormel_dataset.h"

namespace kormel {

class TKORMELTable : public TKORMELDBDataSet {
 public:
  explicit TKORMELTable(classlib::TComponent* Owner = nullptr) : TKORMELDBDataSet(Owner) {}
  ~TKORMELTable() override;

  const std::string& TableName() const { return FTableName; }
  // "Cannot perform this operation on an open dataset" when open.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

 protected:
  // "Missing table name" without TableName.
  TDataCursor* OpenEngineCursor() override;
  bool GetCanModify() override { return TKORMELDBDataSet::GetCanModify() && !FReadOnly; }

 private:
  std::string FTableName;
  bool FExclusive = false;
  bool FReadOnly = false;
};

}  // namespace kormel
