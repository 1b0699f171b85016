// What the files of the dialog test share beyond the dialog driver and its
// folders: what a picture gives under the setting in force, and the checks
// that each part's file makes.
#pragma once

#include <cstdint>

#include "tests/wine/dialog_driver.h"
#include "tests/wine/dialog_places.h"
#include "tests/wine/loading.h"

// What a host receives for one picture from memory under the setting in
// force: GetPicture's blocks, GetPictureInfo's record before the text
// handle, and IsSupported's answer.
struct Viewed : Loaded {
  Bytes record;
  int32_t supported = -1;
};

inline Viewed View(const Plugin& plugin, const Bytes& bmp) {
  Viewed out;
  const GuardedImage image(bmp);
  out.supported = plugin.IsSupported(nullptr, reinterpret_cast<uintptr_t>(image.data()));
  PictureInfo info{};
  if (plugin.GetPictureInfo(image.data(), static_cast<HostValue>(bmp.size()), 1, &info) == 0) {
    out.record.assign(reinterpret_cast<const uint8_t*>(&info),
                      reinterpret_cast<const uint8_t*>(&info) + kRecordBytes);
    if (info.hInfo != nullptr) GlobalFree(info.hInfo);
  }
  static_cast<Loaded&>(out) =
      LoadPicture(plugin, image.data(), 1, nullptr, static_cast<HostValue>(bmp.size()));
  return out;
}

// dialog_pictures.cpp: the setting chosen in the dialog is honoured by the
// next GetPicture, on every picture of the sound set.
void CheckPicturesHonourTheSetting(const Plugin& plugin);

// dialog_files.cpp: what the settings files say, beside the module and
// under APPDATA, in every shape that a user or a broken disk leaves them.
// Each case loads the module afresh (it reads the setting on its first
// call); CheckHandEdits edits the files under a module that has read them.
void CheckFiles(HMODULE& module, Plugin& plugin);
void CheckHandEdits(HMODULE& module, Plugin& plugin);
