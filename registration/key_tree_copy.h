// A registry key with its values and subkeys as they were at one moment,
// to be written back when a registration run that changed them fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace talv {

class KeyTreeCopy {
 public:
  // Reads `path` below `root` and everything under it: 0 (an absent key is
  // remembered as absent) or the failed read's error.
  [[nodiscard]] WinError Take(Registry& registry, RegKey root, const char16_t* path);
  // Makes the key what it was when taken: gone when it was absent, else
  // its tree replaced by the copy. 0 or the first failure.
  [[nodiscard]] WinError Restore(Registry& registry) const;

 private:
  struct Value {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
  };
  struct Key {
    std::u16string path;  // below root_
    std::vector<Value> values;
  };
  WinError Read(Registry& registry, const std::u16string& path);

  RegKey root_ = 0;
  std::u16string path_;
  bool present_ = false;
  std::vector<Key> keys_;  // parents before their children
};

}  // namespace talv
