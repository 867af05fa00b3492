// The user-interface port over MessageBoxW with a timer, the process's
// window station, the thread's and the input desktop, the process token and
// standard error.
#pragma once

#include "platform/ui.h"

namespace talv::win32 {

class Win32UserInterface final : public UserInterface {
 public:
  int MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                 std::uint32_t boundMs) override;
  WinError WindowStationVisible(bool* visible) override;
  WinError ThreadOnInputDesktop(bool* onInput) override;
  WinError RunsAsLocalSystem(bool* localSystem) override;
  void WriteError(const char16_t* text) override;
};

}  // namespace talv::win32
