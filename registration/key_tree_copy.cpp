/*
 * Snapshots a registry tree into memory and writes it back. Read copies one key's values and
 * subkey names, closes it, then recurses, leaving keys_ in pre-order. Restore removes the current
 * tree and, when the key existed at Take, rebuilds it in that order.
 */
#include "registration/key_tree_copy.h"

#include "registration/registry_script.h"

namespace talv {

namespace {

// Registry names are at most 16383 units (values) and 255 (keys).
constexpr std::uint32_t kNameUnits = 16384;

}  // namespace

WinError KeyTreeCopy::Take(Registry& registry, RegKey root, const char16_t* path) {
  root_ = root;
  path_ = path;
  keys_.clear();
  const WinError e = Read(registry, path_);
  present_ = e == err::kSuccess;
  // An absent key is a valid snapshot: present_ stays false, so Restore only deletes.
  if (e == err::kFileNotFound) return err::kSuccess;
  return e;
}

WinError KeyTreeCopy::Read(Registry& registry, const std::u16string& path) {
  UniqueKey key;
  if (WinError e = Open(key, registry, root_, path.c_str(), reg::kRead)) return e;
  Key copy{path, {}};
  std::vector<std::u16string> children;
  // Sized for the longest registry name plus its terminator, and reused for every enumeration
  // call.
  std::u16string name(kNameUnits, u'\0');
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t units = kNameUnits;
    WinError e = registry.EnumValue(key.get(), i, name.data(), &units, nullptr, nullptr, nullptr);
    if (e == err::kNoMoreItems) break;
    if (e != err::kSuccess) return e;
    Value v{name.substr(0, units), 0, {}};
    std::uint32_t size = 0;
    // First asks only for the size, then reads into a buffer of that size. The second resize keeps
    // just the bytes actually returned.
    if ((e = registry.QueryValue(key.get(), v.name.c_str(), &v.type, nullptr, &size))) return e;
    v.data.resize(size);
    if ((e = registry.QueryValue(key.get(), v.name.c_str(), &v.type, v.data.data(), &size))) return e;
    v.data.resize(size);
    copy.values.push_back(std::move(v));
  }
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t units = kNameUnits;
    WinError e = registry.EnumKey(key.get(), i, name.data(), &units);
    if (e == err::kNoMoreItems) break;
    if (e != err::kSuccess) return e;
    children.push_back(path + u"\\" + name.substr(0, units));
  }
  // Closed before recursing, so only one key is ever held open, however deep the tree.
  key.reset();
  keys_.push_back(std::move(copy));
  for (const std::u16string& child : children)
    if (WinError e = Read(registry, child)) return e;
  return err::kSuccess;
}

WinError KeyTreeCopy::Restore(Registry& registry) const {
  // The tree is removed first, so keys and values added since Take do not survive the restore.
  WinError e = DeleteKeyTree(registry, root_, path_.c_str());
  if (e != err::kSuccess && e != err::kFileNotFound) return e;
  if (!present_) return err::kSuccess;
  for (const Key& k : keys_) {
    UniqueKey key;
    if ((e = Create(key, registry, root_, k.path.c_str(), reg::kWrite))) return e;
    for (const Value& v : k.values)
      if ((e = registry.SetValue(key.get(), v.name.c_str(), v.type, v.data.data(),
                                 static_cast<std::uint32_t>(v.data.size()))))
        return e;
  }
  return err::kSuccess;
}

}  // namespace talv
