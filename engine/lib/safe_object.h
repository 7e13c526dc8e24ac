// The base of engine objects whose references the data-access components
// keep as handles (database folders, cursors, BLOB buffers, SQL statements).
//
// A holder asks IsObject before using a reference, so that a handle kept
// after its object was freed, or one that never pointed to an engine object,
// is refused. IsObject never reads through the reference: it consults a
// process-wide registry of live objects, so a freed or foreign reference is
// answered without touching its memory.
//
// Each live object also has a 32-bit id, for the places where a handle must
// fit a 32-bit slot of a buffer image. Ids are validated on every use and are
// not handed out again while the 32-bit counter has not wrapped.
#pragma once

#include <cstdint>

namespace kormel {

class TSafeObject {
 public:
  TSafeObject();
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True only for a reference to a live safe object. Null, freed and foreign
  // references answer false.
  static bool IsObject(const TSafeObject* object) { return IsObject(static_cast<const void*>(object)); }
  static bool IsObject(const void* reference);

  uint32_t HandleId() const { return handle_id_; }
  // The live object with this id, or null.
  static TSafeObject* FromHandleId(uint32_t id);
  template <class T>
  static T* FromHandleIdAs(uint32_t id) {
    return dynamic_cast<T*>(FromHandleId(id));
  }

  // The length-prefixed "KORMEL_SIG" while the object lives; the length byte
  // is cleared when it is destroyed.
  const uint8_t* Signature() const { return signature_; }

  // Number of live safe objects (for leak checks).
  static uint32_t LiveCount();

 private:
  uint8_t signature_[11];
  uint32_t handle_id_ = 0;
};

}  // namespace kormel
