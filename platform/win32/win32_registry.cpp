/*
 * Adapts the registry port to the Win32 registry functions. Each method converts the port's opaque
 * key and 32-bit out-pointers to HKEY and DWORD*, calls the matching RegXxxW function, and returns
 * its LONG result as the WinError. The registry functions return their error rather than setting
 * the last error, so 0 is success and codes such as 2 (absent key) or 259 (end of an enumeration)
 * reach callers unchanged.
 */
#include "platform/win32/windows_fence.h"

#include "platform/win32/win32_registry.h"

namespace talv::win32 {

namespace {
// Turns the port's opaque key value back into the HKEY it was made from.
HKEY K(RegKey k) { return ToHandle<HKEY>(k); }
// Valid only because DWORD and std::uint32_t have the same size, which the assert below checks at
// compile time.
DWORD* D(std::uint32_t* p) { return reinterpret_cast<DWORD*>(p); }
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(sizeof(wchar_t) == sizeof(char16_t));
}  // namespace

WinError Win32Registry::OpenKey(RegKey parent, const char16_t* subKey, std::uint32_t access,
                                RegKey* out) {
  HKEY h = nullptr;
  // *out is written only on success, so a caller's handle is left as it was after a failed open.
  LONG r = RegOpenKeyExW(K(parent), W(subKey), 0, access, &h);
  if (r == ERROR_SUCCESS && out) *out = FromHandle(h);
  return static_cast<WinError>(r);
}

namespace {

// Shared by both create calls, which differ only in `options`. The key is opened when it already
// exists, and `disposition` tells which of the two happened.
WinError CreateWithOptions(HKEY parent, const char16_t* subKey, DWORD options, std::uint32_t access,
                           RegKey* out, bool* created) {
  HKEY h = nullptr;
  DWORD disposition = 0;
  LONG r = RegCreateKeyExW(parent, W(subKey), 0, nullptr, options, access, nullptr, &h,
                           &disposition);
  if (r == ERROR_SUCCESS) {
    if (out) *out = FromHandle(h);
    // False when an existing key was opened, so a caller can tell a new key from one it found.
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
  }
  return static_cast<WinError>(r);
}

}  // namespace

WinError Win32Registry::CreateKey(RegKey parent, const char16_t* subKey, std::uint32_t access,
                                  RegKey* out, bool* created) {
  return CreateWithOptions(K(parent), subKey, REG_OPTION_NON_VOLATILE, access, out, created);
}

WinError Win32Registry::CreateVolatileKey(RegKey parent, const char16_t* subKey,
                                          std::uint32_t access, RegKey* out, bool* created) {
  return CreateWithOptions(K(parent), subKey, REG_OPTION_VOLATILE, access, out, created);
}

// When `data` is null, only the type and the needed size are reported. When the buffer is too
// small, the call fails with 234, and *size holds the size needed.
WinError Win32Registry::QueryValue(RegKey key, const char16_t* name, std::uint32_t* type,
                                   void* data, std::uint32_t* size) {
  return static_cast<WinError>(
      RegQueryValueExW(K(key), W(name), nullptr, D(type), static_cast<BYTE*>(data), D(size)));
}

WinError Win32Registry::SetValue(RegKey key, const char16_t* name, std::uint32_t type,
                                 const void* data, std::uint32_t size) {
  return static_cast<WinError>(
      RegSetValueExW(K(key), W(name), 0, type, static_cast<const BYTE*>(data), size));
}

WinError Win32Registry::DeleteValue(RegKey key, const char16_t* name) {
  return static_cast<WinError>(RegDeleteValueW(K(key), W(name)));
}

WinError Win32Registry::DeleteKey(RegKey parent, const char16_t* subKey) {
  return static_cast<WinError>(RegDeleteKeyW(K(parent), W(subKey)));
}

// *nameLen goes in as the buffer's capacity in units and comes back as the name's length without
// its terminator.
WinError Win32Registry::EnumKey(RegKey key, std::uint32_t index, char16_t* name,
                                std::uint32_t* nameLen) {
  return static_cast<WinError>(
      RegEnumKeyExW(K(key), index, W(name), D(nameLen), nullptr, nullptr, nullptr, nullptr));
}

WinError Win32Registry::EnumValue(RegKey key, std::uint32_t index, char16_t* name,
                                  std::uint32_t* nameLen, std::uint32_t* type, void* data,
                                  std::uint32_t* dataSize) {
  return static_cast<WinError>(RegEnumValueW(K(key), index, W(name), D(nameLen), nullptr, D(type),
                                             static_cast<BYTE*>(data), D(dataSize)));
}

// Only the subkey and value counts are asked for; every other out-parameter is null and left
// unread.
WinError Win32Registry::QueryInfoKey(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) {
  return static_cast<WinError>(RegQueryInfoKeyW(K(key), nullptr, nullptr, nullptr, D(subKeys),
                                                nullptr, nullptr, D(values), nullptr, nullptr,
                                                nullptr, nullptr));
}

WinError Win32Registry::CloseKey(RegKey key) {
  return static_cast<WinError>(RegCloseKey(K(key)));
}

}  // namespace talv::win32
