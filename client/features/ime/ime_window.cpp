#include "ime/ime_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include "app/language.h"
#include "app/last_input.h"
#include "ime/ime_ids.h"
#include "ime/shared_block.h"
#include "log/znlog.h"
#include "skin_engine.h"
#include "string_ids.h"

namespace znclient::ime {

namespace {
namespace rules = zncore::ime;

constexpr wchar_t kSection[] = L"ZNClient";
constexpr wchar_t kChineseLayout[] = L"00000804";
constexpr WORD kChineseLanguage = 0x0804;
constexpr int kShrink = 21;
// Posted by the low-level hook: the relay of a key it swallowed (wParam message, lParam key).
constexpr UINT WM_HOOK_RELAY = WM_APP + 1;
constexpr DWORD kDefaultBarCheckMs = 2000;

// One input window per process: the hooks find it here.
CDlgIme* g_ime = nullptr;

bool down(int vk) { return (::GetKeyState(vk) & 0x8000) != 0; }
bool async_down(int vk) { return (::GetAsyncKeyState(vk) & 0x8000) != 0; }

std::wstring reg_text(HKEY root, const std::wstring& path, const wchar_t* value) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  wchar_t buf[260] = {};
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  if (::RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  buf[size / sizeof(wchar_t)] = L'\0';
  return buf;
}

bool reg_has(HKEY root, const std::wstring& path, const wchar_t* value) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  return ::RegQueryValueExW(key.get(), value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::u16string u16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }
std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

COLORREF rgb(const std::uint8_t (&c)[3]) { return RGB(c[0], c[1], c[2]); }

void append(HMENU menu, UINT flags, UINT_PTR id, UINT text) {
  ::AppendMenuW(menu, flags, id, load_text(text).c_str());
}
}  // namespace

void post_to_connectors(const ime_host& host, UINT msg, WPARAM wp, LPARAM lp) {
  for (HWND w : host.connector_windows())
    if (::IsWindow(w)) ::PostMessageW(w, msg, wp, lp);
}

CDlgIme::CDlgIme(ime_host& host, std::wstring ini, SkinEngine* skin)
    : host_(host), ini_(std::move(ini)), skin_(skin) {}

CDlgIme::~CDlgIme() { Destroy(); }

bool CDlgIme::Open() {
  if (g_ime) return false;  // one per process: the hooks know only one
  if (!Create(::GetModuleHandleW(nullptr), IDD_DLGIME, nullptr)) {
    znlog::log_syserr(L"CDlgIme::Open|CreateDialog fails");
    return false;
  }
  return true;
}

int CDlgIme::ProfileInt(const wchar_t* key, int def) const {
  return static_cast<int>(::GetPrivateProfileIntW(kSection, key, def, ini_.c_str()));
}

void CDlgIme::WriteProfileInt(const wchar_t* key, int value) const {
  if (!::WritePrivateProfileStringW(kSection, key, std::to_wstring(value).c_str(), ini_.c_str()))
    znlog::log_syserr(L"CDlgIme|WritePrivateProfileString fails|%ls", key);
}

// --- start-up and end ------------------------------------------------------------------------

CDlgIme::Result CDlgIme::OnInitDialog(HWND) {
  g_ime = this;
  LONG_PTR ex = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
  ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW);
  // the template's title only names the window
  ::SetWindowLongPtrW(hwnd(), GWL_STYLE, ::GetWindowLongPtrW(hwnd(), GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CAPTION));
  ::SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  input_ = Item(IDC_IME_INPUT);
  icon_ = Item(IDC_IME_ICON);

  chinese_ = ::LoadKeyboardLayoutW(kChineseLayout, KLF_SUBSTITUTE_OK);
  // A system without the layout may answer with another one (the current): only a layout of
  // the simplified Chinese language counts, or every language would set the flag.
  if (chinese_ && LOWORD(reinterpret_cast<UINT_PTR>(chinese_)) != kChineseLanguage) chinese_ = nullptr;
  if (!chinese_) znlog::log_syserr(L"CDlgIme::OnInitDialog|LoadKeyboardLayout fails|%ls", kChineseLayout);
  if (open_shared_block()) write_shared_flag(chinese_ && ::GetKeyboardLayout(0) == chinese_ ? 1 : 0);

  box_old_ = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(input_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CDlgIme::box_proc)));
  InstallHooks();

  static constexpr UINT kBitmaps[2 * rules::kSkinCount] = {IDB_IME_SKIN0, IDB_IME_SKIN0_HOT, IDB_IME_SKIN1,
                                                           IDB_IME_SKIN1_HOT, IDB_IME_SKIN2, IDB_IME_SKIN2_HOT,
                                                           IDB_IME_SKIN3, IDB_IME_SKIN3_HOT};
  for (int i = 0; i < 2 * rules::kSkinCount; ++i)
    bitmaps_[i].reset(::LoadBitmapW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kBitmaps[i])));
  RECT r;
  ::GetWindowRect(hwnd(), &r);
  ::SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top - kShrink,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ApplySkin(ProfileInt(L"LocalIMESkin", 0));
  ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) | WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(hwnd(), 0, 0, LWA_ALPHA);
  SetItemText(IDC_IME_LABEL, load_text(IDS_DLGIME_ACTIVE).c_str());

  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (::GetVersionExW(&v)) windows_2000_ = v.dwMajorVersion == 5 && v.dwMinorVersion == 0;
  LoadLanguages();

  tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd(),
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (tooltip_) {
    const std::wstring tip = load_text(IDS_DLGIME_ACTIVE);
    TOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V1_SIZE;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd();
    ti.uId = reinterpret_cast<UINT_PTR>(icon_);
    ti.lpszText = const_cast<wchar_t*>(tip.c_str());
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }

  wchar_t key[16] = {};
  ::GetPrivateProfileStringW(kSection, L"LIMHotKey", L"z", key, 16, ini_.c_str());
  RegisterHotKeyText(key);
  enabled_ = ProfileInt(L"LocalIMEnabled", 1) != 0;
  mode_ = rules::kModePerception;
  clipboard_ = ProfileInt(L"LIMClipboard", 0) != 0 ? 1 : 0;

  const int period = ProfileInt(L"to_dmyimechk", static_cast<int>(kDefaultBarCheckMs));
  bar_ = std::make_unique<CDlgDummyIme>(host_, skin_, period > 0 ? static_cast<DWORD>(period) : kDefaultBarCheckMs,
                                        [this] { return enabled_; });
  if (!bar_->Open()) bar_.reset();
  if (bar_) {
    if (const language* l = LanguageOf(::GetKeyboardLayout(0))) bar_->SetLanguage(l->name);
  }
  Place();
  return FALSE;
}

void CDlgIme::InstallHooks() {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  call_wnd_.reset(::SetWindowsHookExW(WH_CALLWNDPROC, &CDlgIme::call_wnd_hook, nullptr, ::GetCurrentThreadId()));
  if (!call_wnd_) znlog::log("WH_CALLWNDPROC|SetWindowsHookEx fails");
  g_last_input_tick = ::GetTickCount();
  keyboard_.reset(::SetWindowsHookExW(WH_KEYBOARD_LL, &CDlgIme::keyboard_hook, self, 0));
  if (!keyboard_) znlog::log("WH_KEYBOARD_LL|SetWindowsHookEx fails");
  mouse_.reset(::SetWindowsHookExW(WH_MOUSE_LL, &CDlgIme::mouse_hook, self, 0));
  if (!mouse_) znlog::log("WH_MOUSE_LL|SetWindowsHookEx fails");
}

CDlgIme::Result CDlgIme::OnDestroy() {
  call_wnd_.reset();
  keyboard_.reset();
  mouse_.reset();
  if (hotkey_registered_) ::UnregisterHotKey(hwnd(), kHotKeyId);
  hotkey_registered_ = false;
  bar_.reset();
  if (box_old_) ::SetWindowLongPtrW(input_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(box_old_));
  g_ime = nullptr;
  return NotHandled();
}

// --- hooks -------------------------------------------------------------------------------------

LRESULT CALLBACK CDlgIme::mouse_hook(int code, WPARAM wp, LPARAM lp) {
  if (code >= 0) g_last_input_tick = ::GetTickCount();
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK CDlgIme::keyboard_hook(int code, WPARAM wp, LPARAM lp) {
  if (code != HC_ACTION) return ::CallNextHookEx(nullptr, code, wp, lp);
  g_last_input_tick = ::GetTickCount();
  CDlgIme* ime = g_ime;
  const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  if (!ime || !::GetGUIThreadInfo(0, &gui)) return ::CallNextHookEx(nullptr, code, wp, lp);
  // an open menu (the input window's own among them) takes its keys, Esc first
  if (gui.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) return ::CallNextHookEx(nullptr, code, wp, lp);
  if (gui.hwndFocus != ime->input_) {
    // Ctrl+Space in a remote application switches the local input method in the input window
    const HWND current = ime->host_.current_connector();
    if (current && gui.hwndActive == current && ::MapVirtualKeyW(k->scanCode, 1 /* scan code to key */) == VK_SPACE &&
        async_down(VK_CONTROL) && ime->enabled_) {
      // both events are swallowed, but only the press switches: a release that comes before
      // the input window took the foreground would switch the input method back
      if (wp == WM_KEYDOWN || wp == WM_SYSKEYDOWN) ::PostMessageW(ime->hwnd(), WM_IME_KEY, 0, VK_SPACE);
      return 1;
    }
  } else {
    const bool alt = (k->flags & LLKHF_ALTDOWN) != 0 || async_down(VK_MENU);
    if (rules::is_letter_key(k->vkCode) && alt) {
      ::PostMessageW(ime->hwnd(), WM_HOOK_RELAY, rules::kMsgAltLetter, static_cast<LPARAM>(k->vkCode));
      return 1;
    }
    if (k->vkCode == VK_ESCAPE) {
      ::PostMessageW(ime->hwnd(), WM_HOOK_RELAY, rules::kMsgEscape, VK_ESCAPE);
      return 1;
    }
  }
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK CDlgIme::call_wnd_hook(int code, WPARAM wp, LPARAM lp) {
  const auto* m = reinterpret_cast<const CWPSTRUCT*>(lp);
  if (code == HC_ACTION && g_ime && m->message == WM_INPUTLANGCHANGE && m->hwnd == g_ime->input_)
    g_ime->LanguageChanged();
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

void CDlgIme::LanguageChanged() {
  write_shared_flag(chinese_ && ::GetKeyboardLayout(0) == chinese_ ? 1 : 0);
  post_to_connectors(host_, WM_SHARED_CHANGED, 0, 0);
}

// --- the input box -----------------------------------------------------------------------------

LRESULT CALLBACK CDlgIme::box_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  CDlgIme* ime = g_ime;
  if (!ime || !ime->box_old_) return ::DefWindowProcW(w, msg, wp, lp);
  if (ime->BoxKey(msg, wp, lp)) return 0;
  return ::CallWindowProcW(ime->box_old_, w, msg, wp, lp);
}

bool CDlgIme::BoxKey(UINT msg, WPARAM wp, LPARAM lp) {
  const auto vk = static_cast<std::uint32_t>(wp);
  if (msg == WM_KEYDOWN) {
    if (rules::is_editing_key(vk)) {
      Relay(rules::editing_key_relay(vk, static_cast<std::uint32_t>(lp)));
      return false;  // the box edits too
    }
    if (down(VK_CONTROL)) {
      if (const auto r = rules::ctrl_key_relay(vk)) {
        Relay(*r);
        return true;
      }
    }
    return false;
  }
  if (msg == WM_CHAR && down(VK_CONTROL) && wp >= 1 && wp <= 26) return true;  // the Ctrl+letter we relayed
  if (msg == WM_KEYUP && vk == VK_SHIFT) Relay(rules::kMsgShiftUp, 0, 0, L"", true);
  return false;
}

void CDlgIme::BoxChanged() {
  if (clearing_) return;
  const std::wstring text = ItemText(IDC_IME_INPUT);
  if (text.empty()) return;
  Relay(rules::kMsgImeChar, static_cast<std::uint32_t>(clipboard_), 0, text, true);
  clearing_ = true;
  SetItemText(IDC_IME_INPUT, L"");
  clearing_ = false;
}

void CDlgIme::Relay(std::uint32_t message, std::uint32_t wparam, std::uint32_t lparam, const std::wstring& text,
                    bool modifiers) {
  const HWND current = host_.current_connector();
  if (!current || !::IsWindow(current)) return;
  zncore::cntr::FocusMessageRecord r;
  r.message = message;
  r.wparam = wparam;
  r.lparam = lparam;
  r.text = u16(text);
  if (modifiers) {
    r.v1 = down(VK_CONTROL) ? 1 : 0;
    r.v2 = down(VK_SHIFT) ? 1 : 0;
    r.v3 = down(VK_MENU) ? 1 : 0;
  }
  host_.send_to_connector(current, zncore::cntr::encode(r), "input relay");
}

void CDlgIme::SendMode(std::uint32_t mode) {
  const auto block = zncore::cntr::encode(zncore::cntr::ValueRecord{zncore::cntr::kAvoidMisprintSet, mode});
  for (HWND w : host_.connector_windows())
    if (::IsWindow(w)) host_.send_to_connector(w, block, "input method mode");
}

// --- messages ----------------------------------------------------------------------------------

CDlgIme::Result CDlgIme::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == Item(IDC_IME_LABEL) && brush_) {
        const rules::Skin& s = rules::skin(skin_index_);
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, rgb(s.text));
        ::SetBkColor(dc, rgb(s.background));
        return reinterpret_cast<LRESULT>(brush_.get());
      }
      break;
    case WM_CTLCOLORDLG:
      if (brush_) return reinterpret_cast<LRESULT>(brush_.get());
      break;
    case WM_SETCURSOR:
      HoverIcon(reinterpret_cast<HWND>(wp) == icon_);
      break;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wp) == icon_) {
        IconMenu();
        return 0;
      }
      break;
    case WM_HOTKEY:
      if (wp == static_cast<WPARAM>(kHotKeyId)) {
        Toggle(!enabled_);
        return 0;
      }
      break;
    default:
      break;
  }
  return Dialog::HandleMessage(msg, wp, lp);
}

CDlgIme::Result CDlgIme::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_IME_KEY) {
    KeyRequest(lp);
    return 0;
  }
  if (msg == WM_HOOK_RELAY) {
    // only the two relays the hook swallows keys for
    if (wp == rules::kMsgAltLetter && rules::is_letter_key(static_cast<std::uint32_t>(lp)))
      Relay(rules::kMsgAltLetter, static_cast<std::uint32_t>(lp), 0, L"", false);
    else if (wp == rules::kMsgEscape)
      Relay(rules::kMsgEscape, VK_ESCAPE, 0, L"", false);
    return 0;
  }
  return NotHandled();
}

CDlgIme::Result CDlgIme::OnCommand(int id, int code, HWND) {
  if (id == IDC_IME_INPUT) {
    if (code == EN_CHANGE) {
      BoxChanged();
    } else if (code == EN_KILLFOCUS && enabled_ && bar_) {
      if (const language* l = LanguageOf(::GetKeyboardLayout(0))) {
        bar_->SetLanguage(l->name);
        bar_->Wake();
      }
    } else if (code == EN_SETFOCUS && enabled_ && bar_) {
      bar_->Wake();
    }
    return 0;
  }
  switch (id) {
    case IDM_IME_NORMAL: ChooseMode(rules::kModeNormal); return 0;
    case IDM_IME_PERCEPTION: ChooseMode(rules::kModePerception); return 0;
    case IDM_IME_DISABLELIM:
      if (ProfileInt(L"LocalIMEMode", 4) != 0) Toggle(false);
      return 0;
    case IDM_IME_OSK: OnScreenKeyboard(); return 0;
    case IDM_IME_LANG_SETUP: LanguageSettings(); return 0;
    case IDM_IME_LANG_L2S:
      enabled_ = false;
      WriteProfileInt(L"LocalIMEnabled", 0);
      SendMode(0);
      Place();
      return 0;
    default:
      break;
  }
  if (id >= IDM_IME_SKIN_FIRST && id < IDM_IME_SKIN_FIRST + rules::kSkinCount) {
    const int index = id - IDM_IME_SKIN_FIRST;
    if (index != skin_index_) {
      WriteProfileInt(L"LocalIMESkin", index);
      ApplySkin(index);
    }
    return 0;
  }
  if (id >= IDM_IME_LANG_FIRST && id < IDM_IME_LANG_FIRST + static_cast<int>(languages_.size())) {
    ::PostMessageW(input_, WM_INPUTLANGCHANGEREQUEST, 1,
                   reinterpret_cast<LPARAM>(languages_[static_cast<std::size_t>(id - IDM_IME_LANG_FIRST)].layout));
    return 0;
  }
  return NotHandled();
}

// --- the switch, the mode, the placement --------------------------------------------------------

void CDlgIme::Toggle(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  WriteProfileInt(L"LocalIMEnabled", on ? 1 : 0);
  SendMode(on ? mode_ : 0);
  Place();
}

void CDlgIme::ChooseMode(std::uint32_t mode) {
  if (ProfileInt(L"LocalIMEMode", 4) != static_cast<int>(mode)) WriteProfileInt(L"LocalIMEMode", static_cast<int>(mode));
  mode_ = mode;
  if (mode == rules::kModeNormal) Place();
  if (enabled_) SendMode(mode);
}

void CDlgIme::Place() {
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const rules::Point at = rules::input_window_place(work.right, work.bottom);
  ::SetWindowPos(hwnd(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDlgIme::ShowAndPlace() {
  ::ShowWindow(hwnd(), SW_SHOW);
  TakeForeground();
  Place();
}

void CDlgIme::TakeForeground() {
  const HWND fg = ::GetForegroundWindow();
  const DWORD mine = ::GetCurrentThreadId();
  const DWORD theirs = fg ? ::GetWindowThreadProcessId(fg, nullptr) : 0;
  const bool attach = theirs != 0 && theirs != mine && ::AttachThreadInput(mine, theirs, TRUE);
  ::SetForegroundWindow(hwnd());
  ::SetFocus(input_);
  if (attach) ::AttachThreadInput(mine, theirs, FALSE);
  // Wine leaves no foreground window after the threads part again: take it once more
  if (::GetForegroundWindow() != hwnd()) {
    ::SetForegroundWindow(hwnd());
    ::SetFocus(input_);
  }
}

void CDlgIme::KeyRequest(LPARAM key) {
  if (key <= 0 || key > 0xFE) return;  // a virtual key or nothing
  TakeForeground();
  const BYTE vk = static_cast<BYTE>(key);
  if (vk == VK_SHIFT || vk == VK_SPACE) {
    // the local input method's own switch keys, with Ctrl
    ::keybd_event(VK_CONTROL, 0, 0, 0);
    ::keybd_event(vk, 0, 0, 0);
    ::keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
    ::keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
    Relay(0, 0, 0, L"", false);
  } else {
    ::keybd_event(vk, 0, 0, 0);
    ::keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
  }
}

bool CDlgIme::RegisterHotKeyText(const std::wstring& text) {
  if (hotkey_registered_) ::UnregisterHotKey(hwnd(), kHotKeyId);
  hotkey_registered_ = false;
  if (!text.empty()) {
    char ansi[8] = {};
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), 1, ansi, sizeof ansi, nullptr, nullptr);
    const SHORT scan = n > 0 ? ::VkKeyScanA(ansi[0]) : -1;
    if (scan != -1)
      hotkey_registered_ = ::RegisterHotKey(hwnd(), kHotKeyId, MOD_CONTROL | MOD_ALT, LOBYTE(scan)) != FALSE;
    if (!hotkey_registered_) znlog::log_syserr(L"CDlgIme|RegisterHotKey fails|%ls", text.c_str());
  }
  if (!::WritePrivateProfileStringW(kSection, L"LIMHotKey", text.c_str(), ini_.c_str()))
    znlog::log_syserr(L"CDlgIme|WritePrivateProfileString fails|LIMHotKey");
  return hotkey_registered_;
}

// --- input languages ---------------------------------------------------------------------------

void CDlgIme::LoadLanguages() {
  languages_.clear();
  const std::vector<std::u16string> ids = rules::input_language_ids(
      [](int i) -> std::optional<std::u16string> {
        const std::wstring name = std::to_wstring(i);
        if (!reg_has(HKEY_CURRENT_USER, L"Keyboard Layout\\Preload", name.c_str())) return std::nullopt;
        return u16(reg_text(HKEY_CURRENT_USER, L"Keyboard Layout\\Preload", name.c_str()));
      },
      [](const std::u16string& id) -> std::optional<std::u16string> {
        const std::wstring s = reg_text(HKEY_CURRENT_USER, L"Keyboard Layout\\Substitutes", wide(id).c_str());
        if (s.empty()) return std::nullopt;
        return u16(s);
      });
  for (const std::u16string& id : ids) {
    const std::wstring w = wide(id);
    std::wstring name =
        reg_text(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Keyboard Layouts\\" + w, L"Layout Text");
    const HKL layout = ::LoadKeyboardLayoutW(w.c_str(), KLF_NOTELLSHELL);
    if (!layout) {
      znlog::log_syserr(L"CDlgIme::LoadLanguages|LoadKeyboardLayout fails|%ls", w.c_str());
      continue;
    }
    if (name.empty()) name = w;
    bool known = false;
    for (const language& l : languages_) known = known || l.layout == layout;
    if (!known) languages_.push_back({layout, std::move(name)});
  }
}

const CDlgIme::language* CDlgIme::LanguageOf(HKL layout) const {
  for (const language& l : languages_)
    if (l.layout == layout) return &l;
  return nullptr;
}

void CDlgIme::LanguageMenu(POINT at) {
  LoadLanguages();
  TakeForeground();
  znwin::unique_hmenu menu(::CreatePopupMenu());
  if (!menu) return;
  const HKL current = ::GetKeyboardLayout(0);
  for (std::size_t i = 0; i < languages_.size(); ++i)
    ::AppendMenuW(menu.get(), MF_STRING | (languages_[i].layout == current ? MF_CHECKED : 0),
                  IDM_IME_LANG_FIRST + i, languages_[i].name.c_str());
  ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  append(menu.get(), MF_STRING, IDM_IME_LANG_SETUP, IDS_ILTRAY_SETUP);
  append(menu.get(), MF_STRING, IDM_IME_LANG_L2S, IDS_ILTRAY_IM_L2S);
  if (skin_ && skin_->on()) skin_->track_popup_menu(menu.get(), TPM_RIGHTBUTTON, at.x, at.y, hwnd());
  else ::TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
}

void CDlgIme::LanguageSettings() {
  std::wstring command = windows_2000_ ? L"RunDLL32.exe Shell32.dll,Control_RunDLL intl.cpl,,5"
                                       : L"RunDLL32.exe Shell32.dll,Control_RunDLL input.dll,,1";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    znlog::log_syserr(L"CDlgIme::LanguageSettings|CreateProcess fails");
    return;
  }
  znwin::unique_handle process(pi.hProcess), thread(pi.hThread);
}

// --- the icon and its menu ---------------------------------------------------------------------

void CDlgIme::ApplySkin(int index) {
  skin_index_ = rules::skin_index(index);
  const rules::Skin& s = rules::skin(skin_index_);
  brush_.reset(::CreateSolidBrush(rgb(s.background)));
  hot_ = false;
  if (HGDIOBJ b = bitmaps_[static_cast<std::size_t>(2 * skin_index_)].get())
    ::SendMessageW(icon_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b));
  RECT r;
  ::GetWindowRect(hwnd(), &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  ::SetWindowPos(hwnd(), nullptr, 0, 0, w + 1, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(hwnd(), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(hwnd(), nullptr, TRUE);
}

void CDlgIme::HoverIcon(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  if (HGDIOBJ b = bitmaps_[static_cast<std::size_t>(2 * skin_index_ + (hot ? 1 : 0))].get())
    ::SendMessageW(icon_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b));
}

void CDlgIme::IconMenu() {
  const int stored = ProfileInt(L"LocalIMEMode", 4);
  znwin::unique_hmenu menu(::CreatePopupMenu());
  znwin::unique_hmenu skins(::CreatePopupMenu());
  if (!menu || !skins) return;
  append(menu.get(), MF_STRING | (stored == 2 ? MF_CHECKED : 0), IDM_IME_NORMAL, IDS_DLGIME_MENU_R_NORMAL);
  append(menu.get(), MF_STRING | (stored == 4 ? MF_CHECKED : 0), IDM_IME_PERCEPTION, IDS_DLGIME_MENU_R_PERCEPTION);
  append(menu.get(), MF_STRING, IDM_IME_DISABLELIM, IDS_DLGIME_MENU_R_DISABLELIM);
  append(menu.get(), MF_STRING, IDM_IME_OSK, IDS_DLGIME_MENU_R_OSK);
  constexpr UINT kSkinTexts[rules::kSkinCount] = {IDS_DLGIME_MENU_R_SKIN_DEF, IDS_DLGIME_MENU_R_SKIN_BLUE,
                                                  IDS_DLGIME_MENU_R_SKIN_GREEN, IDS_DLGIME_MENU_R_SKIN_BLACK};
  for (int i = 0; i < rules::kSkinCount; ++i)
    append(skins.get(), MF_STRING | (i == skin_index_ ? MF_CHECKED : 0), IDM_IME_SKIN_FIRST + i, kSkinTexts[i]);
  // the menu owns the submenu from here on
  append(menu.get(), MF_POPUP, reinterpret_cast<UINT_PTR>(skins.release()), IDS_DLGIME_MENU_R_UPDSKIN);
  POINT at;
  ::GetCursorPos(&at);
  if (skin_ && skin_->on()) skin_->track_popup_menu(menu.get(), TPM_RIGHTBUTTON, at.x, at.y, hwnd());
  else ::TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
}

void CDlgIme::OnScreenKeyboard() {
  const HINSTANCE r = ::ShellExecuteW(nullptr, L"open", L"osk.exe", nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(r) <= 32) znlog::log_syserr(L"CDlgIme|ShellExecute fails|osk.exe");
}

}  // namespace znclient::ime
