// A test program that faults must fail at once. Wine's answer to an
// unhandled fault is to start its crash debugger (AeDebug), which attaches,
// prints and may wait, holding every other wine test until its timeout; the
// test prefix is set up to start none.
//
// This program starts itself again with "--fault"; the child reads through a
// null pointer. The parent waits a bounded time and checks that the child
// ended, of the access violation, as a process ends whose fault nobody
// handles. The test around it also fails when the debugger's report (its
// register dump and backtrace) shows up in the output.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Far more than a fault needs to end a process, far less than a test's
// timeout: a child still running then is waiting for a debugger.
constexpr DWORD kEndMillis = 40000;

int Fault() {
  std::printf("crash_test: the child reads through a null pointer\n");
  std::fflush(stdout);
  // volatile, so that the compiler keeps the read that it could prove faults.
  volatile int* volatile nowhere = nullptr;
  const int value = *nowhere;
  std::printf("crash_test: the read gave %d and no fault\n", value);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--fault") == 0) return Fault();

  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return 2;
  char command[MAX_PATH + 16];
  std::snprintf(command, sizeof command, "\"%s\" --fault", self);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi)) {
    std::printf("crash_test: CreateProcess failed: error %lu\n", GetLastError());
    return 2;
  }
  CloseHandle(pi.hThread);
  const DWORD began = GetTickCount();
  const DWORD waited = WaitForSingleObject(pi.hProcess, kEndMillis);
  const DWORD took = GetTickCount() - began;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);

  if (waited != WAIT_OBJECT_0) {
    std::printf("crash_test: the faulting child still ran after %lu ms: a debugger holds it\n",
                static_cast<unsigned long>(took));
    return 1;
  }
  std::printf("crash_test: the child ended after %lu ms with exit code 0x%08lX\n",
              static_cast<unsigned long>(took), static_cast<unsigned long>(code));
  if (code != static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) {
    std::printf("crash_test: want the access violation's code 0x%08lX\n",
                static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION));
    return 1;
  }
  std::printf("crash_test: all checks passed\n");
  return 0;
}
