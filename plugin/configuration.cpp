// ConfigurationDlg, the interface's export for a plug-in's own dialogs: the
// about box (fnc 0) and the settings dialog (fnc 1), in the user's language.
// Hosts show a settings button when they find it.
#include "plugin/plugin.h"

namespace {

// The empty u"" in front makes the joined literal UTF-16 even where the macro after it is a plain
// literal, since adjacent literals take the one prefix among them.
#define PELORIN_ABOUT_NAME u"" PELORIN_MODULE_NAME u" " PELORIN_VERSION_STRING

// Filled by position: the title, the lines of the body, the button. Both languages need the same
// order; file, section and key names stay untranslated because the user types them as they are.
constexpr AboutTexts kAboutEnglish = {
    u"About pelorin",
    {PELORIN_ABOUT_NAME u" - BMP import plug-in",
     u"Reads BMP files in the Windows and OS/2 layouts: 1 to 64 bits per pixel, "
     u"uncompressed, RLE8, RLE4, RLE24, Huffman 1D, JPEG and PNG inside BMP; OS/2 "
     u"bitmap arrays, icons and pointers.",
     u"Setting: pelorin.ini beside the plug-in (or in %APPDATA%\\pelorin), "
     u"section [pelorin], output=native or output=common.",
     u"MIT licence, without warranty. Copyright (c) 2026 the pelorin project."},
    u"OK",
};

constexpr AboutTexts kAboutJapanese = {
    u"pelorin について",
    {PELORIN_ABOUT_NAME u" - BMP 画像読み込みプラグイン",
     u"Windows 形式と OS/2 形式の BMP ファイルを読み込みます"
     u"（1～64 ビット、無圧縮・RLE8・RLE4・RLE24・ハフマン 1D、BMP 内の JPEG・PNG、"
     u"OS/2 のビットマップ配列・アイコン・ポインター）。",
     u"設定：プラグインと同じフォルダー（または %APPDATA%\\pelorin）の "
     u"pelorin.ini、[pelorin] の output=native または output=common。",
     u"MIT ライセンス、無保証です。Copyright (c) 2026 the pelorin project"},
    u"OK",
};

// By position again: title, question, the native choice, the common choice, the note on where it
// is kept, then the two buttons. Swapping the choices would mislabel them.
constexpr SettingsTexts kSettingsEnglish = {
    u"pelorin settings",
    u"Hand pictures to the viewer:",
    u"At their own depth, as the file stores them (the default)",
    u"Only in the two forms that every viewer shows: 8-bit with 256 colours, "
    u"or 24-bit",
    u"Kept in pelorin.ini beside the plug-in, or in %APPDATA%\\pelorin when "
    u"that folder cannot be written.",
    u"OK",
    u"Cancel",
};

constexpr SettingsTexts kSettingsJapanese = {
    u"pelorin の設定",
    u"ビューアに画像を渡す形式：",
    u"ファイルに収められた色数のまま（既定）",
    u"どのビューアでも表示できる 2 つの形式だけ（256 色の 8 ビット、"
    u"または 24 ビット）",
    u"設定はプラグインと同じフォルダーの pelorin.ini に保存します"
    u"（書き込めないときは %APPDATA%\\pelorin）。",
    u"OK",
    u"キャンセル",
};

int32_t ShowAbout(void* parent) {
  const AboutTexts& texts =
      PlatformUserSpeaksJapanese() ? kAboutJapanese : kAboutEnglish;
  // There is nothing to accept here, so every result but kNotShown counts as success.
  return PlatformShowAbout(parent, texts) == DialogResult::kNotShown
             ? kSpiInternalError
             : kSpiSuccess;
}

// The dialog starts from the setting as it stands; only OK writes it.
int32_t ShowSettings(void* parent) {
  const SettingsTexts& texts =
      PlatformUserSpeaksJapanese() ? kSettingsJapanese : kSettingsEnglish;
  // Passed by pointer below, so it carries the current setting in and the user's choice out.
  OutputForm form = PlatformOutputForm();
  switch (PlatformAskOutputForm(parent, texts, &form)) {
    case DialogResult::kAccepted:
      // A choice that could not be written is reported as an error, although the dialog itself was
      // accepted.
      return PlatformSaveOutputForm(form) ? kSpiSuccess : kSpiInternalError;
    case DialogResult::kCancelled:
      // Cancelling is no failure: the setting stays as it was.
      return kSpiSuccess;
    case DialogResult::kNotShown:
      break;
  }
  return kSpiInternalError;
}

}  // namespace

// Any fnc other than 0 or 1 opens no dialog and reads no setting.
extern "C" int32_t PELORIN_STDCALL ConfigurationDlg(void* parent, int32_t fnc) {
  if (fnc == 0) return ShowAbout(parent);
  if (fnc == 1) return ShowSettings(parent);
  return kSpiNotProvided;
}
