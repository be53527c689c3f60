#include "features/session_end/countdown_dialog.h"

#include "app/language.h"
#include "features/session_end/session_end.h"
#include "features/session_end/session_end_ids.h"
#include "log/znlog.h"
#include "skin_engine.h"
#include "string_ids.h"
#include "win/compat/compat.h"

namespace znclient {
namespace {
constexpr UINT_PTR kEditSubclass = 1;

int CALLBACK first_face(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM found) {
  if (lf->lfFaceName[0] == L'@') return 1;  // a vertical face
  *reinterpret_cast<std::wstring*>(found) = lf->lfFaceName;
  return 0;
}

// A face the system has for the Chinese character set, or none.
std::wstring chinese_face() {
  LOGFONTW lf{};
  lf.lfCharSet = GB2312_CHARSET;
  std::wstring found;
  if (HDC dc = ::GetDC(nullptr)) {
    ::EnumFontFamiliesExW(dc, &lf, &first_face, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, dc);
  }
  return found;
}
}  // namespace

std::wstring fill_in(const std::wstring& format, int number, const std::wstring& text) {
  std::wstring out;
  out.reserve(format.size() + text.size() + 8);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      const wchar_t c = format[i + 1];
      if (c == L'd') {
        out += std::to_wstring(number);
        ++i;
        continue;
      }
      if (c == L's') {
        out += text;
        ++i;
        continue;
      }
      if (c == L'%') {
        out += L'%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

CDlgCountdownClose::CDlgCountdownClose(int mode, std::wstring server_text, SkinEngine* skin,
                                       std::function<void()> on_button)
    : mode_(mode), server_text_(std::move(server_text)), skin_(skin), on_button_(std::move(on_button)) {}

CDlgCountdownClose::~CDlgCountdownClose() {
  if (hwnd()) Destroy();
}

bool CDlgCountdownClose::Create(HWND owner) {
  HINSTANCE from = resource_module();
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_COUNTDOWN_CLOSE), MAKEINTRESOURCEW(5)))
    from = ::GetModuleHandleW(nullptr);
  return Dialog::Create(from, IDD_COUNTDOWN_CLOSE, owner);
}

std::wstring CDlgCountdownClose::text_for(int seconds) const {
  if (mode_ == kIdle) return fill_in(load_text(IDS_DLGCDC_EDT_DESC3), seconds);
  if (server_text_.empty()) return fill_in(load_text(IDS_DLGCDC_EDT_DESC1), seconds);
  return fill_in(load_text(IDS_DLGCDC_EDT_DESC2), seconds, server_text_);
}

CDlgCountdownClose::Result CDlgCountdownClose::OnInitDialog(HWND) {
  HWND edit = Item(IDC_DLGCDC_EDT_DESC);
  if (skin_ && skin_->on()) skin_->skin_window(edit);
  ::SetWindowTextW(hwnd(), load_text(IDS_VANT_CLIENT_TITLE).c_str());
  SetItemText(IDC_DLGCDC_BTN, load_text(mode_ == kAnnouncement ? IDS_ILTRAY_EXIT : IDS_CANCEL).c_str());
  // the first second's text at once: the countdown's first WM_USER+80 follows
  const std::wstring first = text_for(session_end::kCountdownSeconds);
  font_for(first);
  SetItemText(IDC_DLGCDC_EDT_DESC, first.c_str());
  if (!znwin::set_window_subclass(edit, &CDlgCountdownClose::EditProc, kEditSubclass, 0))
    znlog::log_syserr(L"CDlgCountdownClose|text box subclass fails");
  // Keys typed while the window comes up go to the text box, which refuses them, not to the
  // button.
  ::SetFocus(edit);
  return FALSE;
}

// The dialog font's face has no Chinese characters of its own: static texts borrow them
// through the system's font links, a text box does not everywhere (Wine draws boxes), so
// it gets a face of the Chinese character set at the dialog font's size.
void CDlgCountdownClose::font_for(const std::wstring& text) {
  bool chinese = false;
  for (wchar_t c : text) chinese = chinese || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFFEF);
  if (!chinese) return;
  LOGFONTW lf{};
  const HFONT dialog_font = reinterpret_cast<HFONT>(::SendMessageW(hwnd(), WM_GETFONT, 0, 0));
  if (!dialog_font || !::GetObjectW(dialog_font, sizeof lf, &lf)) return;
  const std::wstring face = chinese_face();
  if (face.empty() || face.size() >= LF_FACESIZE) return;
  lf.lfCharSet = GB2312_CHARSET;
  face.copy(lf.lfFaceName, face.size());
  lf.lfFaceName[face.size()] = L'\0';
  font_.reset(::CreateFontIndirectW(&lf));
  if (font_) ::SendDlgItemMessageW(hwnd(), IDC_DLGCDC_EDT_DESC, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
}

CDlgCountdownClose::Result CDlgCountdownClose::OnCommand(int id, int code, HWND) {
  if (id == IDC_DLGCDC_BTN && code == BN_CLICKED) {
    znlog::log("CDlgCountdownClose|mode:%d|button", mode_);
    if (on_button_) on_button_();
    Destroy();
    return 0;
  }
  if (id == IDCANCEL || id == IDOK) return 0;  // Escape, Enter and the close command change nothing
  return NotHandled();
}

CDlgCountdownClose::Result CDlgCountdownClose::OnMessage(UINT msg, WPARAM wp, LPARAM) {
  if (msg != session_end::WM_COUNTDOWN_SECONDS) return NotHandled();
  const int seconds = static_cast<int>(wp);
  znlog::log("CDlgCountdownClose|mode:%d|%d", mode_, seconds);
  SetItemText(IDC_DLGCDC_EDT_DESC, text_for(seconds).c_str());
  return 0;
}

LRESULT CALLBACK CDlgCountdownClose::EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                              DWORD_PTR) noexcept {
  const bool ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
  switch (msg) {
    case WM_KEYDOWN:
      if (ctrl && wp == 'A') {
        ::SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      if (ctrl && wp == 'C') {
        ::SendMessageW(hwnd, WM_COPY, 0, 0);
        return 0;
      }
      return 0;
    case WM_KEYUP:
    case WM_CHAR:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_CONTEXTMENU:
      return 0;
    case WM_NCDESTROY:
      znwin::remove_window_subclass(hwnd, &CDlgCountdownClose::EditProc, kEditSubclass);
      break;
    default:
      break;
  }
  return znwin::def_subclass_proc(hwnd, msg, wp, lp);
}

}  // namespace znclient
