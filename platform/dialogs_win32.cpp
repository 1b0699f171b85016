// The module's two dialogs, the about box and the settings dialog, over
// USER32.
//
// A host that merely loads the module must not pay for a window library, and
// the module imports from KERNEL32 alone: USER32 is loaded when a dialog is
// asked for and let go when it closes, and its functions are looked up by
// name. The dialog templates are built on the stack, and each dialog keeps
// its state in the caller's frame, reached through the dialog's own window
// data: the module writes nothing of its own, so several hosts' threads may
// open dialogs at once.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

// The dialogs run seldom and wait for the user: their code is built for
// size, not speed, and kept apart from the decoders'.
#define PELORIN_COLD __attribute__((cold))

namespace {

// ---------------- USER32, by name

// 32-bit USER32 has no ...LongPtrW functions: there a LONG is pointer-sized.
#if defined(_WIN64)
constexpr char kGetWindowLong[] = "GetWindowLongPtrW";
constexpr char kSetWindowLong[] = "SetWindowLongPtrW";
#else
constexpr char kGetWindowLong[] = "GetWindowLongW";
constexpr char kSetWindowLong[] = "SetWindowLongW";
#endif

using DialogBoxFn = INT_PTR(WINAPI*)(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM);
using EndDialogFn = BOOL(WINAPI*)(HWND, INT_PTR);
using CheckRadioButtonFn = BOOL(WINAPI*)(HWND, int, int, int);
using IsDlgButtonCheckedFn = UINT(WINAPI*)(HWND, int);
using GetWindowLongFn = LONG_PTR(WINAPI*)(HWND, int);
using SetWindowLongFn = LONG_PTR(WINAPI*)(HWND, int, LONG_PTR);

struct User32 {
  HMODULE module;
  DialogBoxFn DialogBoxIndirectParam;
  EndDialogFn EndDialog;
  CheckRadioButtonFn CheckRadioButton;
  IsDlgButtonCheckedFn IsDlgButtonChecked;
  SetWindowLongFn SetWindowLong;
};

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loads USER32 for one dialog; false (and nothing loaded) when it or one of
// its functions is not to be had.
PELORIN_COLD bool LoadUser32(User32& u) {
  u.module = LoadLibraryW(L"user32.dll");
  if (u.module == nullptr) return false;
  u.DialogBoxIndirectParam = Lookup<DialogBoxFn>(u.module, "DialogBoxIndirectParamW");
  u.EndDialog = Lookup<EndDialogFn>(u.module, "EndDialog");
  u.CheckRadioButton = Lookup<CheckRadioButtonFn>(u.module, "CheckRadioButton");
  u.IsDlgButtonChecked = Lookup<IsDlgButtonCheckedFn>(u.module, "IsDlgButtonChecked");
  u.SetWindowLong = Lookup<SetWindowLongFn>(u.module, kSetWindowLong);
  if (u.DialogBoxIndirectParam == nullptr || u.EndDialog == nullptr ||
      u.CheckRadioButton == nullptr || u.IsDlgButtonChecked == nullptr ||
      u.SetWindowLong == nullptr) {
    FreeLibrary(u.module);
    return false;
  }
  return true;
}

// ---------------- The dialog's state, in the caller's frame

struct DialogState {
  const User32* user32;
  OutputForm form;  // the choice shown, and after OK the choice made
};

// Kept in the dialog's DWLP_USER slot from WM_INITDIALOG on. USER32 is
// loaded while a dialog runs, so it is found by name without a count.
PELORIN_COLD DialogState* StateOf(HWND dialog) {
  HMODULE module = GetModuleHandleW(L"user32.dll");
  if (module == nullptr) return nullptr;
  const auto get = Lookup<GetWindowLongFn>(module, kGetWindowLong);
  if (get == nullptr) return nullptr;
  return reinterpret_cast<DialogState*>(get(dialog, DWLP_USER));
}

PELORIN_COLD DialogState* Remember(HWND dialog, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(lParam);
  state->user32->SetWindowLong(dialog, DWLP_USER, lParam);
  return state;
}

// ---------------- Templates in memory
//
// A DLGTEMPLATE and its DLGITEMTEMPLATEs: the dialog's header, its title and
// font, then each control, every control beginning on a 4-byte boundary.
// Everything is in dialog units; the font is the system's dialog font, which
// maps to the one of the user's language.

constexpr WORD kClassButton = 0x0080;
constexpr WORD kClassStatic = 0x0082;
constexpr WORD kNoId = 0xFFFF;
constexpr WORD kNativeChoice = 101;
constexpr WORD kCommonChoice = 102;

class Template {
 public:
  PELORIN_COLD Template(const char16_t* title, short width, short height) {
    DLGTEMPLATE header{};
    header.style = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION |
                   WS_SYSMENU;
    header.cx = width;
    header.cy = height;
    Put(&header, sizeof header);
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(title);
    Word(9);  // point size
    Text(u"MS Shell Dlg");
  }

  PELORIN_COLD void Control(WORD kind, DWORD style, short x, short y, short cx, short cy, WORD id,
               const char16_t* text) {
    while (used_ % 2 != 0) Word(0);
    DLGITEMTEMPLATE item{};
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    Put(&item, sizeof item);
    Word(0xFFFF);
    Word(kind);
    Text(text);
    Word(0);  // no creation data
    ++controls_;
  }

  // The finished template, or null when it did not fit.
  PELORIN_COLD LPCDLGTEMPLATEW Get() {
    if (overflow_) return nullptr;
    reinterpret_cast<DLGTEMPLATE*>(words_)->cdit = controls_;
    return reinterpret_cast<LPCDLGTEMPLATEW>(words_);
  }

 private:
  // A header record of an even number of bytes, as it is.
  PELORIN_COLD void Put(const void* bytes, size_t n) {
    const size_t words = n / 2;
    if (overflow_ || words > kWords - used_) {
      overflow_ = true;
      return;
    }
    std::memcpy(words_ + used_, bytes, words * 2);
    used_ += words;
  }
  PELORIN_COLD void Word(WORD w) {
    if (used_ >= kWords) {
      overflow_ = true;
      return;
    }
    words_[used_++] = w;
  }
  PELORIN_COLD void Text(const char16_t* text) {
    for (const char16_t* p = text;; ++p) {
      Word(static_cast<WORD>(*p));
      if (*p == 0) break;
    }
  }

  // Room for the texts of either dialog several times over; the headers
  // are a few dozen units.
  static constexpr size_t kWords = 1600;
  alignas(4) WORD words_[kWords] = {};
  size_t used_ = 0;
  WORD controls_ = 0;
  bool overflow_ = false;
};

// ---------------- The about box

PELORIN_COLD INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    Remember(dialog, lParam);
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    DialogState* state = StateOf(dialog);
    if (state != nullptr) state->user32->EndDialog(dialog, IDOK);
    return TRUE;
  }
  return FALSE;
}

// ---------------- The settings dialog

PELORIN_COLD INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    DialogState* state = Remember(dialog, lParam);
    state->user32->CheckRadioButton(
        dialog, kNativeChoice, kCommonChoice,
        state->form == OutputForm::kCommon ? kCommonChoice : kNativeChoice);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  const WORD command = LOWORD(wParam);
  if (command != IDOK && command != IDCANCEL) return FALSE;
  DialogState* state = StateOf(dialog);
  if (state == nullptr) return TRUE;
  if (command == IDOK) {
    state->form = state->user32->IsDlgButtonChecked(dialog, kCommonChoice) == BST_CHECKED
                      ? OutputForm::kCommon
                      : OutputForm::kNative;
  }
  state->user32->EndDialog(dialog, command);
  return TRUE;
}

// Runs one dialog modally; USER32 is held for just as long.
PELORIN_COLD DialogResult Run(Template& dialog, HWND parent, DLGPROC proc, DialogState& state) {
  LPCDLGTEMPLATEW bytes = dialog.Get();
  if (bytes == nullptr) return DialogResult::kNotShown;
  User32 user32{};
  if (!LoadUser32(user32)) return DialogResult::kNotShown;
  state.user32 = &user32;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Run), &self);
  const INT_PTR result = user32.DialogBoxIndirectParam(
      self, bytes, parent, proc, reinterpret_cast<LPARAM>(&state));
  FreeLibrary(user32.module);
  if (result == IDOK) return DialogResult::kAccepted;
  if (result == IDCANCEL) return DialogResult::kCancelled;
  return DialogResult::kNotShown;
}

}  // namespace

PELORIN_COLD DialogResult PlatformShowAbout(void* parent, const AboutTexts& texts) {
  Template dialog(texts.title, 240, 126);
  short y = 8;
  const short heights[kAboutLineCount] = {10, 26, 26, 18};
  for (uint32_t i = 0; i < kAboutLineCount; ++i) {
    dialog.Control(kClassStatic, SS_LEFT, 10, y, 220, heights[i], kNoId, texts.lines[i]);
    y = static_cast<short>(y + heights[i] + 4);
  }
  dialog.Control(kClassButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 180, 106, 50, 14, IDOK,
                 texts.close);
  DialogState state{nullptr, OutputForm::kNative};
  return Run(dialog, static_cast<HWND>(parent), AboutProc, state);
}

PELORIN_COLD DialogResult PlatformAskOutputForm(void* parent, const SettingsTexts& texts,
                                   OutputForm* form) {
  Template dialog(texts.title, 260, 112);
  dialog.Control(kClassStatic, SS_LEFT, 10, 8, 240, 10, kNoId, texts.question);
  dialog.Control(kClassButton, BS_AUTORADIOBUTTON | BS_MULTILINE | WS_GROUP | WS_TABSTOP, 16,
                 22, 234, 12, kNativeChoice, texts.native);
  dialog.Control(kClassButton, BS_AUTORADIOBUTTON | BS_MULTILINE, 16, 36, 234, 20,
                 kCommonChoice, texts.common);
  dialog.Control(kClassStatic, SS_LEFT, 10, 62, 240, 20, kNoId, texts.note);
  dialog.Control(kClassButton, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 146, 90, 50, 14,
                 IDOK, texts.ok);
  dialog.Control(kClassButton, BS_PUSHBUTTON | WS_TABSTOP, 200, 90, 50, 14, IDCANCEL,
                 texts.cancel);
  DialogState state{nullptr, *form};
  const DialogResult result = Run(dialog, static_cast<HWND>(parent), SettingsProc, state);
  if (result == DialogResult::kAccepted) *form = state.form;
  return result;
}
