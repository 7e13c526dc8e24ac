#include "engine/lib/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Objects made and freed in waves, more at once than the registry keeps
// entries for, each made where an earlier one lived: every live one is
// found by address and id, every freed one by neither.
TEST(SafeObject, ObjectsMadeAfterOthersWereFreedAreFoundAndTheFreedAreNot) {
  const uint32_t before = TSafeObject::LiveCount();
  std::vector<uint32_t> freedIds;
  for (size_t wave : {3u, 100u, 1u, 70u}) {
    std::vector<std::unique_ptr<TestCursor>> live;
    for (size_t n = 0; n < wave; ++n) live.push_back(std::make_unique<TestCursor>());
    EXPECT_EQ(TSafeObject::LiveCount(), before + wave);
    for (const auto& object : live) {
      EXPECT_TRUE(TSafeObject::IsObject(object.get()));
      EXPECT_EQ(TSafeObject::FromHandleIdAs<TestCursor>(object->HandleId()), object.get());
    }
    for (uint32_t id : freedIds) EXPECT_EQ(TSafeObject::FromHandleId(id), nullptr);
    for (const auto& object : live) freedIds.push_back(object->HandleId());
  }
  EXPECT_EQ(TSafeObject::LiveCount(), before);
  for (uint32_t id : freedIds) EXPECT_EQ(TSafeObject::FromHandleId(id), nullptr);
}

// One thread asks about references that another thread is freeing: the
// answers need no lock of the caller's and the asking never races the
// destruction (the thread sanitizer reports any unguarded access).
TEST(SafeObject, AskingWhileAnotherThreadDestroys) {
  std::atomic<const void*> current{nullptr};
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) TSafeObject::IsObject(current.load());
  });
  for (int i = 0; i < 20000; ++i) {
    auto* folder = new TestFolder;
    current = folder;
    delete folder;
  }
  done = true;
  asker.join();
  EXPECT_FALSE(TSafeObject::IsObject(current.load()));
}

}  // namespace
}  // namespace kormel
