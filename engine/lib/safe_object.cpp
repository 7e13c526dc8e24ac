#include "engine/lib/safe_object.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace kormel {

namespace {

constexpr char kSignature[] = "KORMEL_SIG";
constexpr uint8_t kSignatureLength = 10;

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, TSafeObject*> by_address;
  std::unordered_map<uint32_t, TSafeObject*> by_id;
  uint32_t last_id = 0;
};

// Never freed: safe objects may outlive static destruction order.
Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

bool HasSignature(const uint8_t* signature) {
  return signature[0] == kSignatureLength &&
         std::memcmp(signature + 1, kSignature, kSignatureLength) == 0;
}

}  // namespace

TSafeObject::TSafeObject() {
  signature_[0] = kSignatureLength;
  std::memcpy(signature_ + 1, kSignature, kSignatureLength);
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  do {
    ++r.last_id;
  } while (r.last_id == 0 || r.by_id.count(r.last_id) != 0);
  handle_id_ = r.last_id;
  r.by_id.emplace(handle_id_, this);
  r.by_address.emplace(static_cast<const void*>(this), this);
}

TSafeObject::~TSafeObject() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Under the lock: IsObject may be reading the signature on another thread.
  signature_[0] = 0;
  r.by_id.erase(handle_id_);
  r.by_address.erase(static_cast<const void*>(this));
}

bool TSafeObject::IsObject(const void* reference) {
  if (reference == nullptr) return false;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.by_address.find(reference);
  return it != r.by_address.end() && HasSignature(it->second->signature_);
}

TSafeObject* TSafeObject::FromHandleId(uint32_t id) {
  if (id == 0) return nullptr;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.by_id.find(id);
  return it == r.by_id.end() ? nullptr : it->second;
}

uint32_t TSafeObject::LiveCount() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return static_cast<uint32_t>(r.by_id.size());
}

}  // namespace kormel
