#include "platform/win32/windows_fence.h"

#include "platform/win32/win32_eventlog.h"
#include "platform/win32/win32_ui.h"

#include <string>

namespace talv::win32 {

namespace {

// The timer of the box being shown, and whether it ran out. Registration
// runs show one box at a time, on one thread.
UINT_PTR g_boxTimer = 0;
bool g_boxTimedOut = false;

void CALLBACK CloseUnansweredBox(HWND, UINT, UINT_PTR id, DWORD) {
  if (id != g_boxTimer) return;
  g_boxTimedOut = true;
  KillTimer(nullptr, id);
  g_boxTimer = 0;
  // A box's modal loop ends when it takes WM_QUIT, and posts it again for
  // the loop around it.
  PostQuitMessage(0);
}

// The UOI_NAME of a window station or desktop; false with the last error.
bool ObjectName(HANDLE object, std::wstring* name) {
  wchar_t buffer[256] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(object, UOI_NAME, buffer, sizeof buffer - sizeof(wchar_t), &needed))
    return false;
  *name = buffer;
  return true;
}

}  // namespace

int Win32UserInterface::MessageBox(const char16_t* text, const char16_t* caption,
                                   std::uint32_t style, std::uint32_t boundMs) {
  g_boxTimedOut = false;
  // Without its timer a box could wait for ever: then none is shown.
  g_boxTimer = SetTimer(nullptr, 0, boundMs, &CloseUnansweredBox);
  if (g_boxTimer == 0) return ui::kNoAnswer;
  int answer = MessageBoxW(nullptr, W(text), W(caption), style);
  if (g_boxTimer != 0) KillTimer(nullptr, g_boxTimer);
  g_boxTimer = 0;
  if (!g_boxTimedOut) return answer;
  MSG quit;
  PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the one the box passed on
  return ui::kNoAnswer;
}

WinError Win32UserInterface::WindowStationVisible(bool* visible) {
  // Services, scheduled tasks and an installer's custom actions run as
  // LocalSystem in a window station nobody sees: a box there waits for ever.
  HWINSTA station = ::GetProcessWindowStation();
  if (!station) return LastError();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return LastError();
  *visible = (flags.dwFlags & WSF_VISIBLE) != 0;
  return err::kSuccess;
}

WinError Win32UserInterface::ThreadOnInputDesktop(bool* onInput) {
  // A locked console's input desktop is Winlogon's, which refuses to be
  // opened (ERROR_ACCESS_DENIED); a disconnected session gets the desktop
  // that becomes active at reconnection.
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (!input) return LastError();
  std::wstring inputName;
  bool named = ObjectName(input, &inputName);
  WinError e = named ? err::kSuccess : LastError();
  CloseDesktop(input);
  if (e != err::kSuccess) return e;
  HDESK mine = GetThreadDesktop(GetCurrentThreadId());  // not to be closed
  std::wstring myName;
  if (!mine || !ObjectName(mine, &myName)) return LastError();
  *onInput = myName == inputName;
  return err::kSuccess;
}

WinError Win32UserInterface::RunsAsLocalSystem(bool* localSystem) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastError();
  alignas(8) BYTE user[512];
  DWORD needed = 0;
  BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &needed);
  WinError e = read ? err::kSuccess : LastError();
  CloseHandle(token);
  if (e != err::kSuccess) return e;
  // Bound at run time: Microsoft's pages give Windows XP as the oldest for
  // these, although every NT has them; IsWellKnownSid is XP's own.
  using AllocateFn = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD,
                                   DWORD, DWORD, DWORD, PSID*);
  using EqualFn = BOOL(WINAPI*)(PSID, PSID);
  using FreeFn = PVOID(WINAPI*)(PSID);
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  if (!advapi) return LastError();
  auto allocate = reinterpret_cast<AllocateFn>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "AllocateAndInitializeSid")));
  auto equal = reinterpret_cast<EqualFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "EqualSid")));
  auto release = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "FreeSid")));
  if (!allocate || !equal || !release) return err::kProcNotFound;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!allocate(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) return LastError();
  *localSystem = equal(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, system) != FALSE;
  release(system);
  return err::kSuccess;
}

void Win32UserInterface::WriteError(const char16_t* text) {
  std::u16string line(text ? text : u"");
  line += u'\n';
  WriteToStdHandle(STD_ERROR_HANDLE, line.c_str());
}

}  // namespace talv::win32
