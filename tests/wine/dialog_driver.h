// Opening the module's dialogs and driving them as a user does, for the
// dialog test: USER32 reached through LoadLibrary, and a timer on the
// dialog's own message loop that reads the dialog, sets the choice and
// presses a button.
#pragma once

#include <string>
#include <vector>

#include "tests/wine/wine_test.h"

// ---------------- USER32, for the test's side

template <typename Fn>
inline Fn Lookup(HMODULE module, const char* name) {
  FARPROC f = GetProcAddress(module, name);
  if (f == nullptr) {
    std::printf("USER32 has no %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(f));
}

struct Ui {
  BOOL(WINAPI* EnumThreadWindows)(DWORD, WNDENUMPROC, LPARAM);
  BOOL(WINAPI* EnumChildWindows)(HWND, WNDENUMPROC, LPARAM);
  int(WINAPI* GetClassNameW)(HWND, LPWSTR, int);
  int(WINAPI* GetWindowTextW)(HWND, LPWSTR, int);
  LONG(WINAPI* GetWindowLongW)(HWND, int);
  LRESULT(WINAPI* SendMessageW)(HWND, UINT, WPARAM, LPARAM);
  UINT_PTR(WINAPI* SetTimer)(HWND, UINT_PTR, UINT, TIMERPROC);
  BOOL(WINAPI* KillTimer)(HWND, UINT_PTR);
  HWND(WINAPI* GetWindow)(HWND, UINT);
  HWND(WINAPI* GetDlgItem)(HWND, int);
  BOOL(WINAPI* IsWindowVisible)(HWND);
  BOOL(WINAPI* IsWindowEnabled)(HWND);
  HWND(WINAPI* CreateWindowExW)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND,
                                HMENU, HINSTANCE, LPVOID);
  BOOL(WINAPI* DestroyWindow)(HWND);
};
inline Ui g_ui;

inline void LoadUi() {
  HMODULE m = LoadLibraryW(L"user32.dll");
  if (m == nullptr) {
    std::printf("cannot load USER32\n");
    std::exit(2);
  }
#define PELORIN_UI(name) g_ui.name = Lookup<decltype(g_ui.name)>(m, #name)
  PELORIN_UI(EnumThreadWindows);
  PELORIN_UI(EnumChildWindows);
  PELORIN_UI(GetClassNameW);
  PELORIN_UI(GetWindowTextW);
  PELORIN_UI(GetWindowLongW);
  PELORIN_UI(SendMessageW);
  PELORIN_UI(SetTimer);
  PELORIN_UI(KillTimer);
  PELORIN_UI(GetWindow);
  PELORIN_UI(GetDlgItem);
  PELORIN_UI(IsWindowVisible);
  PELORIN_UI(IsWindowEnabled);
  PELORIN_UI(CreateWindowExW);
  PELORIN_UI(DestroyWindow);
#undef PELORIN_UI
}

// UTF-16 to UTF-8, for the messages.
inline std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// ---------------- One dialog, seen and driven from a timer

struct Control {
  std::wstring className;
  std::wstring text;
  LONG style;
  HWND window;
};

struct Seen {
  bool found = false;
  std::wstring title;
  HWND owner = nullptr;
  bool ownerEnabled = true;  // while the dialog was up
  std::vector<Control> controls;
  std::vector<bool> radiosChecked;  // as the dialog opened
};

// What the timer does to the dialog: click the n-th choice (0: none), then
// press a button.
struct Script {
  int choose = 0;
  int press = IDCANCEL;
};

inline Script g_script;
inline Seen g_seen;
inline int g_ticks = 0;
inline HWND g_dialog = nullptr;

inline std::wstring TextOf(HWND w) {
  wchar_t text[512] = {};
  g_ui.GetWindowTextW(w, text, 512);
  return text;
}
inline std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  g_ui.GetClassNameW(w, name, 64);
  return name;
}

inline BOOL CALLBACK FindDialog(HWND w, LPARAM) {
  if (ClassOf(w) == L"#32770" && g_ui.IsWindowVisible(w)) {
    g_dialog = w;
    return FALSE;
  }
  return TRUE;
}

inline BOOL CALLBACK AddControl(HWND w, LPARAM) {
  g_seen.controls.push_back({ClassOf(w), TextOf(w), g_ui.GetWindowLongW(w, GWL_STYLE), w});
  return TRUE;
}

inline bool IsRadio(const Control& c) {
  return (c.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON || (c.style & BS_TYPEMASK) == BS_RADIOBUTTON;
}

inline std::vector<HWND> Radios() {
  std::vector<HWND> out;
  for (const Control& c : g_seen.controls) {
    if (ClassOf(c.window) == L"Button" && IsRadio(c)) out.push_back(c.window);
  }
  return out;
}

inline void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD) {
  g_dialog = nullptr;
  g_ui.EnumThreadWindows(GetCurrentThreadId(), FindDialog, 0);
  if (g_dialog == nullptr) {
    if (++g_ticks > 1000) g_ui.KillTimer(nullptr, timer);  // ten seconds: give up
    return;
  }
  g_ui.KillTimer(nullptr, timer);
  g_seen.found = true;
  g_seen.title = TextOf(g_dialog);
  g_seen.owner = g_ui.GetWindow(g_dialog, GW_OWNER);
  g_seen.ownerEnabled = g_seen.owner == nullptr || g_ui.IsWindowEnabled(g_seen.owner);
  g_ui.EnumChildWindows(g_dialog, AddControl, 0);
  const std::vector<HWND> radios = Radios();
  for (HWND r : radios) {
    g_seen.radiosChecked.push_back(g_ui.SendMessageW(r, BM_GETCHECK, 0, 0) == BST_CHECKED);
  }
  if (g_script.choose > 0 && static_cast<size_t>(g_script.choose) <= radios.size()) {
    g_ui.SendMessageW(radios[g_script.choose - 1], BM_CLICK, 0, 0);
  }
  HWND button = g_ui.GetDlgItem(g_dialog, g_script.press);
  if (button != nullptr) {
    g_ui.SendMessageW(button, BM_CLICK, 0, 0);
  } else {
    g_ui.SendMessageW(g_dialog, WM_COMMAND, static_cast<WPARAM>(g_script.press), 0);
  }
}

// Calls ConfigurationDlg with a timer that drives the dialog it opens.
inline int32_t RunDialog(const Plugin& plugin, HWND parent, int32_t fnc, Script script,
                         Seen& seen) {
  g_script = script;
  g_seen = Seen{};
  g_ticks = 0;
  const UINT_PTR timer = g_ui.SetTimer(nullptr, 0, 10, Tick);
  const int32_t result = plugin.ConfigurationDlg(parent, fnc);
  g_ui.KillTimer(nullptr, timer);
  seen = g_seen;
  return result;
}

inline bool UiLoaded() { return GetModuleHandleW(L"user32.dll") != nullptr; }

inline bool AnyTextHas(const Seen& seen, const std::wstring& part) {
  for (const Control& c : seen.controls) {
    if (c.text.find(part) != std::wstring::npos) return true;
  }
  return false;
}

// Opens the settings and reads which choice it shows: 0 native, 1 common,
// -1 neither or both. Cancels.
inline int ShownChoice(const Plugin& plugin) {
  Seen seen;
  const int32_t result = RunDialog(plugin, nullptr, 1, Script{0, IDCANCEL}, seen);
  CHECK_EQ(result, 0);
  if (!CHECK(seen.found) || !CHECK_EQ(seen.radiosChecked.size(), 2u)) return -1;
  if (seen.radiosChecked[0] == seen.radiosChecked[1]) return -1;
  return seen.radiosChecked[0] ? 0 : 1;
}
