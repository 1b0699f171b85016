// The dialog test's own folders and settings files: the module's copy and
// the pelorin.ini beside it, and the folder that the process names in
// APPDATA with the pelorin.ini under it.
#pragma once

#include <string>

#include "tests/wine/dialog_driver.h"

// ---------------- Files and folders of the test's own

inline std::wstring g_work;  // ends in a backslash

inline std::wstring Widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());  // ASCII only
}

inline void MakeFolder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    std::printf("cannot make %s: error %lu\n", Narrow(path).c_str(), GetLastError());
    std::exit(2);
  }
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void Remove(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

inline std::string FileText(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<none>";
  char buf[4096];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

// The folders: the module's own, and the application-data folder that the
// test's process names in APPDATA.
struct Places {
  std::wstring folder;   // the module's folder
  std::wstring module;   // the module's copy in it
  std::wstring besideIni;
  std::wstring appData;  // %APPDATA%
  std::wstring appDataFolder;
  std::wstring appDataIni;
};

inline Places g_places;

inline void ClearSettings() {
  Remove(g_places.besideIni);
  Remove(g_places.appDataIni);
  Remove(g_places.appDataFolder);
}

inline void CopyModule(const char* from) {
  if (!CopyFileW(Widen(from).c_str(), g_places.module.c_str(), FALSE)) {
    std::printf("cannot copy the module: error %lu\n", GetLastError());
    std::exit(2);
  }
}
