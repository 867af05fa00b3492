// The user-interface port: the message boxes a registration run shows to
// the person at the console, the checks that someone is there to answer
// one, and what it writes instead where nobody could.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace talv {

namespace ui {
inline constexpr std::uint32_t kOk = 0;  // MB_OK
// MessageBox's answer when the box closed itself, or could not be shown.
inline constexpr int kNoAnswer = 0;
}  // namespace ui

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // MessageBoxW(no owner, text, caption, style), closed by itself when
  // nobody answered within `boundMs`: the button pressed, or kNoAnswer.
  virtual int MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                         std::uint32_t boundMs) = 0;
  // Whether the process's window station is visible (WSF_VISIBLE in its
  // UOI_FLAGS): 0 and *visible, or the error that kept it from being read.
  [[nodiscard]] virtual WinError WindowStationVisible(bool* visible) = 0;
  // Whether the calling thread's desktop is the one receiving input (the
  // two UOI_NAMEs compared): 0 and *onInput, or the error (a locked
  // console's secure desktop refuses to be opened: ERROR_ACCESS_DENIED).
  [[nodiscard]] virtual WinError ThreadOnInputDesktop(bool* onInput) = 0;
  // Whether the process token's user is LocalSystem: 0 and *localSystem,
  // or the error.
  [[nodiscard]] virtual WinError RunsAsLocalSystem(bool* localSystem) = 0;
  // Writes the text and a line break to standard error at once; nothing
  // when the process has none.
  virtual void WriteError(const char16_t* text) = 0;
};

}  // namespace talv
