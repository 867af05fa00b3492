/*
 * Publishes the guard's state as values in a registry key and reads it back: three FILETIME
 * stamps, four settings, and a binary "Pools" value of fixed-size records. Numbers are stored
 * little-endian byte by byte, and the pool records use the fixed offsets below. Reading is strict:
 * any missing value, wrong type, wrong size or unknown flag makes the whole status invalid.
 * StartGuardStatus deletes the key before writing, while WriteGuardStatus writes into whatever key
 * exists.
 */
#include "monitor/guard_status.h"

#include <cstring>
#include <iterator>

namespace talv {

namespace {

// Every malformed or missing value is reported with this one code, so callers see three outcomes:
// success, no key, or unusable.
constexpr WinError kInvalidData = 13;  // ERROR_INVALID_DATA
// EncodePools masks any other bits away, while DecodePools rejects a record that holds one.
constexpr std::uint32_t kKnownFlags = PoolStatus::kHasRate | PoolStatus::kBelowLevel |
                                      PoolStatus::kPredicted | PoolStatus::kLevelWarned |
                                      PoolStatus::kRateWarned;

// Record layout: name 34 units (68 bytes), letters 16 units (32), free MB
// (8), tenths of MB per hour (8, signed), tenths of hours left (8), flags (4),
// 0 to the end.
constexpr std::size_t kNameAt = 0;
// Each offset is the previous one plus its field's size: 68 = 34 * 2, then 100 = 68 + 32, and so
// on; the flags end at 128, which is kPoolRecordBytes.
constexpr std::size_t kLettersAt = 68;
constexpr std::size_t kFreeAt = 100;
constexpr std::size_t kRateAt = 108;
constexpr std::size_t kHoursAt = 116;
constexpr std::size_t kFlagsAt = 124;

// Little-endian: Put(b, 0x0102, 2) writes b[0] = 0x02 and b[1] = 0x01; Get reverses it.
void Put(std::uint8_t* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Get(const std::uint8_t* at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return v;
}

// Units of a text field; the last unit is always the terminator, whatever
// the bytes held there.
void GetText(const std::uint8_t* at, char16_t* out, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(Get(at + 2 * i, 2));
  out[units - 1] = 0;
}

WinError SetQword(Registry& r, RegKey k, const char16_t* name, std::uint64_t v) {
  std::uint8_t b[8];
  Put(b, v, 8);
  return r.SetValue(k, name, reg::kQword, b, 8);
}
WinError SetDword(Registry& r, RegKey k, const char16_t* name, std::uint32_t v) {
  std::uint8_t b[4];
  Put(b, v, 4);
  return r.SetValue(k, name, reg::kDword, b, 4);
}

// Any query failure, including a missing value, becomes kInvalidData; the type and the exact byte
// count must both match.
WinError GetNumber(Registry& r, RegKey k, const char16_t* name, std::uint32_t type, int bytes,
                   std::uint64_t* out) {
  std::uint8_t b[8] = {};
  std::uint32_t size = sizeof b, t = 0;
  WinError e = r.QueryValue(k, name, &t, b, &size);
  if (e != err::kSuccess) return kInvalidData;
  if (t != type || size != static_cast<std::uint32_t>(bytes)) return kInvalidData;
  *out = Get(b, bytes);
  return err::kSuccess;
}

// All eight values are attempted even after a failure; only the last error seen is returned, so
// earlier ones are lost.
WinError WriteValues(Registry& registry, RegKey key, const GuardStatus& s) {
  WinError last = err::kSuccess;
  auto note = [&](WinError e) {
    if (e != err::kSuccess) last = e;
  };
  note(SetQword(registry, key, u"ServiceStarted", s.serviceStarted));
  note(SetQword(registry, key, u"LastCycleEnded", s.lastCycleEnded));
  note(SetQword(registry, key, u"ShutdownStarted", s.shutdownStarted));
  note(SetDword(registry, key, u"CheckIntervalSec", s.checkIntervalSec));
  note(SetDword(registry, key, u"FreePoolSpaceThresholdMB", s.thresholdMB));
  note(SetDword(registry, key, u"WarnPoolSpaceThresholdMB", s.warnLevelMB));
  note(SetDword(registry, key, u"WarnHoursBeforeShutdown", s.warnHours));
  std::uint8_t pools[GuardStatus::kPools * kPoolRecordBytes];
  const std::uint32_t size = EncodePools(s, pools);
  note(registry.SetValue(key, u"Pools", reg::kBinary, pools, size));
  return last;
}

}  // namespace

// Pools beyond kPools are dropped. Only the records used are zeroed, and text copies stop one unit
// short, so each name and letter field keeps a 0 terminator.
std::uint32_t EncodePools(const GuardStatus& s, std::uint8_t* out) {
  const std::size_t n = s.poolCount < GuardStatus::kPools ? s.poolCount : GuardStatus::kPools;
  std::memset(out, 0, n * kPoolRecordBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const PoolStatus& p = s.pools[i];
    std::uint8_t* r = out + i * kPoolRecordBytes;
    for (std::size_t u = 0; u + 1 < PoolStatus::kNameUnits && p.pool[u] != 0; ++u)
      Put(r + kNameAt + 2 * u, p.pool[u], 2);
    for (std::size_t u = 0; u + 1 < PoolStatus::kLetterUnits && p.letters[u] != 0; ++u)
      Put(r + kLettersAt + 2 * u, p.letters[u], 2);
    Put(r + kFreeAt, p.freeMB, 8);
    // The signed rate is stored as its two's-complement bits, and DecodePools casts it back.
    Put(r + kRateAt, static_cast<std::uint64_t>(p.tenthsMBPerHour), 8);
    Put(r + kHoursAt, p.tenthsHoursLeft, 8);
    Put(r + kFlagsAt, p.flags & kKnownFlags, 4);
  }
  return static_cast<std::uint32_t>(n * kPoolRecordBytes);
}

// A size of 0 is valid and yields no pools. `poolCount` is set before the records are checked, so
// a false return can leave records partly filled.
bool DecodePools(const std::uint8_t* data, std::uint32_t size, GuardStatus* out) {
  if (size % kPoolRecordBytes != 0 || size / kPoolRecordBytes > GuardStatus::kPools) return false;
  out->poolCount = size / kPoolRecordBytes;
  for (std::size_t i = 0; i < out->poolCount; ++i) {
    const std::uint8_t* r = data + i * kPoolRecordBytes;
    PoolStatus& p = out->pools[i];
    GetText(r + kNameAt, p.pool, PoolStatus::kNameUnits);
    GetText(r + kLettersAt, p.letters, PoolStatus::kLetterUnits);
    p.freeMB = Get(r + kFreeAt, 8);
    p.tenthsMBPerHour = static_cast<std::int64_t>(Get(r + kRateAt, 8));
    p.tenthsHoursLeft = Get(r + kHoursAt, 8);
    p.flags = static_cast<std::uint32_t>(Get(r + kFlagsAt, 4));
    if ((p.flags & ~kKnownFlags) != 0) return false;
  }
  return true;
}

WinError StartGuardStatus(Registry& registry, const GuardStatus& status) {
  // If the old key cannot be deleted nothing is written, so a key that is not volatile is never
  // refilled by this call.
  WinError e = DeleteGuardStatus(registry);
  if (e != err::kSuccess) return e;
  return WriteGuardStatus(registry, status);
}

WinError WriteGuardStatus(Registry& registry, const GuardStatus& status) {
  UniqueKey key;
  WinError e = OpenInto(key, registry, [&](RegKey* out) {
    return registry.CreateVolatileKey(reg::kLocalMachine, kStatusKey, reg::kWrite, out, nullptr);
  });
  if (e != err::kSuccess) return e;
  return WriteValues(registry, key.get(), status);
}

WinError DeleteGuardStatus(Registry& registry) {
  WinError e = registry.DeleteKey(reg::kLocalMachine, kStatusKey);
  // A key that is already gone counts as deleted.
  return e == err::kFileNotFound ? err::kSuccess : e;
}

WinError ReadGuardStatus(Registry& registry, GuardStatus* out) {
  *out = GuardStatus{};
  UniqueKey key;
  WinError e = Open(key, registry, reg::kLocalMachine, kStatusKey, reg::kRead);
  // Only "not found" passes through unchanged; any other open failure reads as invalid data.
  if (e != err::kSuccess) return e == err::kFileNotFound ? e : kInvalidData;
  std::uint64_t v[7] = {};
  const struct {
    const char16_t* name;
    std::uint32_t type;
    int bytes;
  } numbers[] = {
      {u"ServiceStarted", reg::kQword, 8},           {u"LastCycleEnded", reg::kQword, 8},
      {u"ShutdownStarted", reg::kQword, 8},          {u"CheckIntervalSec", reg::kDword, 4},
      {u"FreePoolSpaceThresholdMB", reg::kDword, 4}, {u"WarnPoolSpaceThresholdMB", reg::kDword, 4},
      {u"WarnHoursBeforeShutdown", reg::kDword, 4},
  };
  // The table's order matches the v indices used below; the first value that fails ends the read.
  for (std::size_t i = 0; i < std::size(numbers); ++i)
    if (WinError g = GetNumber(registry, key.get(), numbers[i].name, numbers[i].type,
                               numbers[i].bytes, &v[i]))
      return g;
  out->serviceStarted = v[0];
  out->lastCycleEnded = v[1];
  out->shutdownStarted = v[2];
  out->checkIntervalSec = static_cast<std::uint32_t>(v[3]);
  out->thresholdMB = static_cast<std::uint32_t>(v[4]);
  out->warnLevelMB = static_cast<std::uint32_t>(v[5]);
  out->warnHours = static_cast<std::uint32_t>(v[6]);
  // A service that never started, or an interval of 0, is no status.
  if (out->serviceStarted == 0 || out->checkIntervalSec == 0) return kInvalidData;

  std::uint8_t pools[GuardStatus::kPools * kPoolRecordBytes];
  // `size` goes in as the buffer's capacity, room for kPools records, and comes back as the
  // value's length, which DecodePools then checks.
  std::uint32_t size = sizeof pools, type = 0;
  if (registry.QueryValue(key.get(), u"Pools", &type, pools, &size) != err::kSuccess ||
      type != reg::kBinary || !DecodePools(pools, size, out))
    return kInvalidData;
  return err::kSuccess;
}

}  // namespace talv
