#include "engine/lib/safe_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kormel {
namespace {

class TestFolder : public TSafeObject {};

// A class with a second base in front, so the safe part is not at the
// object's own address.
struct OtherBase {
  virtual ~OtherBase() = default;
  int payload = 7;
};
class TestCursor : public OtherBase, public TSafeObject {};

TEST(SafeObject, LiveObjectsAnswerTrueAndFreedOnesFalse) {
  auto* folder = new TestFolder;
  auto* cursor = new TestCursor;
  EXPECT_TRUE(TSafeObject::IsObject(folder));
  EXPECT_TRUE(TSafeObject::IsObject(cursor));
  EXPECT_EQ(folder->Signature()[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(folder->Signature()) + 1, 10), "KORMEL_SIG");

  const void* stale_folder = folder;
  uint32_t folder_id = folder->HandleId();
  delete folder;
  // The freed memory is never read: under ASan a read would be reported.
  EXPECT_FALSE(TSafeObject::IsObject(stale_folder));
  EXPECT_EQ(TSafeObject::FromHandleId(folder_id), nullptr);
  delete cursor;
}

TEST(SafeObject, NullAndForeignReferencesAnswerFalse) {
  EXPECT_FALSE(TSafeObject::IsObject(static_cast<const TSafeObject*>(nullptr)));
  EXPECT_FALSE(TSafeObject::IsObject(static_cast<const void*>(nullptr)));
  std::string foreign = "KORMEL_SIG not an object";
  EXPECT_FALSE(TSafeObject::IsObject(foreign.data()));
  OtherBase other;
  EXPECT_FALSE(TSafeObject::IsObject(&other));
}

TEST(SafeObject, HandleIdsFindTheLiveObjectOfTheRightClass) {
  TestFolder folder;
  TestCursor cursor;
  EXPECT_NE(folder.HandleId(), 0u);
  EXPECT_NE(folder.HandleId(), cursor.HandleId());
  EXPECT_EQ(TSafeObject::FromHandleId(folder.HandleId()), &folder);
  EXPECT_EQ(TSafeObject::FromHandleIdAs<TestCursor>(cursor.HandleId()), &cursor);
  EXPECT_EQ(TSafeObject::FromHandleIdAs<TestCursor>(folder.HandleId()), nullptr);
  EXPECT_EQ(TSafeObject::FromHandleId(0), nullptr);

  uint32_t before = TSafeObject::LiveCount();
  { TestFolder temporary; EXPECT_EQ(TSafeObject::LiveCount(), before + 1); }
  EXPECT_EQ(TSafeObject::LiveCount(), before);
}

}  // namespace
}  // namespace kormel
