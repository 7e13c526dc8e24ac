// The table operations the start-up check needs (exists, create, verify,
// repair, alter), over the engine's table cursor in a session of their own.
// They stand here until the table component offers them.
//
// Alteration matches fields by position: the new table is made beside the
// old one (<name>_new), every record is copied with stored field k into new
// field k (converted to its type; a field the old table lacks is NULL),
// then the old table is renamed to <name>_old, the new one takes its name
// and the old one is deleted. A failure before the swap leaves the old
// table as it was; a check that finds only <name>_old (the process ended in
// the middle of the swap) gives it its name back first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/tables/app_tables.h"
#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"

namespace kormel {
class TDataDirectory;
class TDataSession;
}  // namespace kormel

namespace vantrel {

// Engine definitions from definition lists: fields numbered by position,
// index 0 the primary index. Raises for an index naming a field the list
// lacks.
struct TTableStructure {
  std::vector<kormel::TFieldDefinition> Fields;
  std::vector<kormel::TIndexDefinition> Indexes;
};
TTableStructure BuildTableStructure(const TSamFieldDefList& fields, const TSamIndexDefList& indexes);

// Whether two structures store the same fields (names, types, sizes, by
// position) and primary-index fields.
bool SameStructure(const TTableStructure& a, const TTableStructure& b);

class TTableFolder {
 public:
  // Raises when the data-access components are not started or the folder
  // does not exist.
  explicit TTableFolder(const std::string& path);
  ~TTableFolder();
  TTableFolder(const TTableFolder&) = delete;
  TTableFolder& operator=(const TTableFolder&) = delete;

  const std::string& Path() const { return path_; }  // ends with "/"
  bool Exists(const std::string& name) const;
  void Create(const std::string& name, TTableStructure structure);
  // True when verification finds nothing.
  bool Verify(const std::string& name);
  void Repair(const std::string& name);
  // The stored fields and primary index.
  TTableStructure Stored(const std::string& name);
  // Nothing when the stored structure is the same already.
  void Alter(const std::string& name, const TTableStructure& structure);
  // Puts back an interrupted alteration's table (see the file comment).
  void RecoverAlteration(const std::string& name);

 private:
  void Rename(const std::string& from, const std::string& to);
  void Delete(const std::string& name);
  void CopyRecords(const std::string& from, const std::string& to);

  std::string path_;
  kormel::TDataSession* session_ = nullptr;
  kormel::TDataDirectory* folder_ = nullptr;
};

}  // namespace vantrel
