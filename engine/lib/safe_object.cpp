#include "engine/lib/safe_object.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kormel {

namespace {

constexpr char kSignature[] = "KORMEL_SIG";
constexpr uint8_t kSignatureLength = 10;

using TByAddress = std::unordered_map<const void*, TSafeObject*>;
using TById = std::unordered_map<uint32_t, TSafeObject*>;

struct Registry {
  std::mutex mutex;
  TByAddress by_address;
  TById by_id;
  uint32_t last_id = 0;
  // Entries of freed objects, kept for the next objects made: statements
  // and their cursors come and go all the time, and each would otherwise
  // allocate and free two map entries. At most kMaxSpares of each.
  std::vector<TByAddress::node_type> spare_addresses;
  std::vector<TById::node_type> spare_ids;
};

constexpr size_t kMaxSpares = 64;

// Lists Key -> Value in Map, in a kept entry when there is one.
template <class Map, class Key>
void ListEntry(Map& map, std::vector<typename Map::node_type>& spares, const Key& key,
               TSafeObject* value) {
  if (spares.empty()) {
    map.emplace(key, value);
    return;
  }
  typename Map::node_type node = std::move(spares.back());
  spares.pop_back();
  node.key() = key;
  node.mapped() = value;
  map.insert(std::move(node));
}

// Takes Key's entry out of Map, keeping it when there is room.
template <class Map, class Key>
void UnlistEntry(Map& map, std::vector<typename Map::node_type>& spares, const Key& key) {
  typename Map::node_type node = map.extract(key);
  if (!node.empty() && spares.size() < kMaxSpares) spares.push_back(std::move(node));
}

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
  ListEntry(r.by_id, r.spare_ids, handle_id_, this);
  ListEntry(r.by_address, r.spare_addresses, static_cast<const void*>(this), this);
}

TSafeObject::~TSafeObject() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Under the lock: IsObject may be reading the signature on another thread.
  signature_[0] = 0;
  UnlistEntry(r.by_id, r.spare_ids, handle_id_);
  UnlistEntry(r.by_address, r.spare_addresses, static_cast<const void*>(this));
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
