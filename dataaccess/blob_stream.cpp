#include "dataaccess/kormel_dataset.h"

namespace kormel {

std::unique_ptr<classlib::TStream> TKORMELDataSet::CreateBlobStream(classlib::TField* Field,
                                                                    classlib::TBlobStreamMode Mode) {
  return TDataSet::CreateBlobStream(Field, Mode);
}

}  // namespace kormel
