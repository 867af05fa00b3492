// service_holder.exe NAME SECONDS: opens the installed service NAME for its
// status, says "holding" on standard output, keeps the handle SECONDS
// seconds and closes it, as the Services console or a monitoring agent
// would: a service deleted meanwhile stays, marked for deletion, until
// then. Exits 0, or with the failed open's error.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: service_holder NAME SECONDS\n", stderr);
    return ERROR_INVALID_PARAMETER;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return static_cast<int>(GetLastError());
  SC_HANDLE service = OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS);
  const DWORD result = service ? ERROR_SUCCESS : GetLastError();
  if (service) {
    std::puts("holding");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0)) * 1000);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return static_cast<int>(result);
}
