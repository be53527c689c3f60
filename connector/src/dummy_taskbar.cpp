/*
 * Keeps one local window per remote window id and passes its activations and system commands to
 * the session plug-in. Create chooses an icon, registers a window class for that choice if there
 * is none yet, and makes the window; Proc finds the object through a window property, and Handle
 * turns the window back into its id. The lock covers only the map access itself and is never held
 * across a window call, because such calls can re-enter Proc, which takes the same non-recursive
 * lock. Icon lists affect only buttons created after they are filled.
 */
#include "dummy_taskbar.h"

#include "ZNXml.h"
#include "log/znlog.h"
#include "text_forms.h"

namespace znconnector {

namespace {

constexpr wchar_t kSelfProp[] = L"ZNDummyTaskbar";


}  // namespace

// Windows go first, because a class cannot be unregistered while a window of it exists. The icons
// are members, so they are freed after this body, when the classes are gone.
DummyTaskbar::~DummyTaskbar() {
  DestroyAll();
  const HINSTANCE self = ::GetModuleHandleW(nullptr);
  for (const std::wstring& c : classes_) ::UnregisterClassW(c.c_str(), self);
}

void DummyTaskbar::LoadBuiltinList(HMODULE module) {
  builtin_.clear();
  HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(270), L"XML");
  HGLOBAL data = res ? ::LoadResource(module, res) : nullptr;
  const char* bytes = data ? static_cast<const char*>(::LockResource(data)) : nullptr;
  if (!bytes) {
    znlog::log("DummyTaskbar::LoadBuiltinList|no XML resource 270");
    return;
  }
  // Resource data has no terminating zero, so the length comes from the resource size.
  const std::string text(bytes, ::SizeofResource(module, res));
  // The byte count is always enough room, as UTF-8 never has fewer bytes than UTF-16 has units: a
  // two-byte letter becomes one unit. The resize then cuts the rest.
  std::wstring xml(text.size(), L'\0');
  xml.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), xml.data(), static_cast<int>(xml.size()))));
  try {
    ZNXml::CZNXml doc;
    if (!doc.OpenXml(xml.c_str())) {
      znlog::log("DummyTaskbar::LoadBuiltinList|the list does not parse|%ls", doc.GetLastError().c_str());
      return;
    }
    ZNXml::CZNXmlNodesPtr apps = doc.SelectNodes(L"/AppList/App");
    for (int i = 0; i < apps->GetCount(); ++i) {
      ZNXml::CZNXmlNodePtr app = apps->GetItem(i);
      ZNXml::CZNXmlNodesPtr children = app->GetChildren();
      ZNXml::CZNXmlNodePtr name = children->GetItem(L"Name");
      ZNXml::CZNXmlNodePtr resid = children->GetItem(L"Resid");
      // An entry without a name is skipped; one without a resource number is kept with 0.
      if (name->IsNull()) continue;
      builtin_.push_back({u16(name->GetString(L"")), resid->IsNull() ? 0 : resid->GetInt(0)});
    }
  } catch (const _com_error& e) {
    znlog::log("DummyTaskbar::LoadBuiltinList|XML error 0x%08lX", static_cast<unsigned long>(e.Error()));
    // An error halfway drops the entries read so far, so the list is never partial.
    builtin_.clear();
  }
  znlog::log("DummyTaskbar::LoadBuiltinList|%u applications", static_cast<unsigned>(builtin_.size()));
}

void DummyTaskbar::SetIcon(const std::wstring& exe, const std::wstring& icon_file) {
  if (!exe.empty()) exe_icons_[u16(exe)] = u16(icon_file);
}

void DummyTaskbar::ClearIcons() { exe_icons_.clear(); }

// The caller owns the returned icon, which is loaded unshared; null means it did not load.
HICON DummyTaskbar::LoadChosenIcon(const zncore::rdp::IconChoice& c) {
  using from = zncore::rdp::IconChoice::from;
  HICON icon = nullptr;
  if (c.source == from::resource) {
    icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.resid), IMAGE_ICON, 0, 0,
                                           LR_DEFAULTSIZE));
  } else {
    const std::wstring path = folder_ + L"\\" + wide(c.file);
    icon = static_cast<HICON>(::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  }
  // No icon is no reason to drop the button: it shows without one.
  if (!icon) znlog::log_syserr(L"DummyTaskbar::Create|the icon does not load|%ls", wide(c.file).c_str());
  return icon;
}

bool DummyTaskbar::Create(unsigned long id, const std::wstring& title, DWORD style, const std::wstring& exe) {
  if (window_of(id)) {
    znlog::log("DummyTaskbar::Create|%lu|already there", id);
    return false;
  }
  const zncore::rdp::IconChoice choice = zncore::rdp::choose_icon(u16(exe), exe_icons_, builtin_);
  const std::wstring class_name = wide(choice.class_name());
  const HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  // Windows whose choice gives the same class name share one class, so its icon is loaded only for
  // the first of them.
  if (!::GetClassInfoExW(self, class_name.c_str(), &existing)) {
    HICON icon = LoadChosenIcon(choice);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &DummyTaskbar::Proc;
    wc.hInstance = self;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = class_name.c_str();
    if (!::RegisterClassExW(&wc)) {
      znlog::log_syserr(L"DummyTaskbar::Create|RegisterClassEx fails|%ls", class_name.c_str());
      // Nothing owns the icon until it is put in icons_, so this path has to free it.
      if (icon) ::DestroyIcon(icon);
      return false;
    }
    classes_.push_back(class_name);
    if (icon) icons_.emplace_back(icon);
  }
  HWND w = ::CreateWindowExW(0, class_name.c_str(), title.c_str(), style, 0, 0, 0, 0, nullptr, nullptr, self, nullptr);
  if (!w) {
    znlog::log_syserr(L"DummyTaskbar::Create|CreateWindowEx fails|%lu", id);
    return false;
  }
  ::SetPropW(w, kSelfProp, this);
  // The class carries the icon; the window says it too, for shells that ask the window.
  WNDCLASSEXW info{};
  // Read back from the class, since the icon was loaded by an earlier call when the class already
  // existed.
  info.cbSize = sizeof(info);
  if (::GetClassInfoExW(self, class_name.c_str(), &info) && info.hIcon) {
    ::SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(info.hIcon));
    ::SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(info.hIconSm ? info.hIconSm : info.hIcon));
  }
  // Nothing of the window is drawn; only its taskbar button shows.
  ::SetWindowRgn(w, ::CreateRectRgn(0, 0, 0, 0), FALSE);
  ::RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Shown before it is in the map: the activation that showing brings is not the user's
  // click on the button, so it must not reach the plug-in as one.
  ::ShowWindow(w, SW_SHOWDEFAULT);
  {
    std::lock_guard<std::mutex> hold(lock_);
    windows_[id] = w;
  }
  znlog::log("DummyTaskbar::Create|%lu|class:%ls|icon:%d", id, class_name.c_str(), info.hIcon ? 1 : 0);
  return true;
}

void DummyTaskbar::Destroy(unsigned long id) {
  HWND w = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = windows_.find(id);
    if (it == windows_.end()) return;
    w = it->second;
    // The entry is removed under the lock and the window destroyed after it. With the property
    // gone too, the messages of destruction get default handling and do not reach the plug-in.
    windows_.erase(it);
  }
  ::RemovePropW(w, kSelfProp);
  ::DestroyWindow(w);
}

void DummyTaskbar::Rename(unsigned long id, const std::wstring& title) {
  if (HWND w = window_of(id)) ::SetWindowTextW(w, title.c_str());
}

void DummyTaskbar::Restyle(unsigned long id, DWORD style) {
  if (HWND w = window_of(id)) ::SetWindowLongPtrW(w, GWL_STYLE, static_cast<LONG_PTR>(style));
}

void DummyTaskbar::DestroyAll() {
  std::map<unsigned long, HWND> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (windows_.empty()) return;
    // Taking the whole map at once leaves it empty before the first window is destroyed.
    all.swap(windows_);
  }
  for (const auto& [id, w] : all) {
    ::RemovePropW(w, kSelfProp);
    ::DestroyWindow(w);
  }
}

std::size_t DummyTaskbar::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return windows_.size();
}

// Null for an unknown id, which makes Rename and Restyle do nothing.
HWND DummyTaskbar::window_of(unsigned long id) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

// Searches by value; a window still being shown by Create has no id yet, so its activation is not
// forwarded.
std::optional<unsigned long> DummyTaskbar::IdOf(HWND w) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [id, h] : windows_)
    if (h == w) return id;
  return std::nullopt;
}

void DummyTaskbar::RaiseKeepOnTop() const {
  if (keep_on_top_) ::BringWindowToTop(keep_on_top_);
}

LRESULT CALLBACK DummyTaskbar::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<DummyTaskbar*>(::GetPropW(w, kSelfProp));
  // Messages sent during creation arrive before the property is set and take this path.
  if (!self) return ::DefWindowProcW(w, msg, wp, lp);
  return self->Handle(w, msg, wp, lp);
}

LRESULT DummyTaskbar::Handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // WA_ACTIVE excludes activation by a mouse click on the window, which has its own code.
  if (msg == WM_ACTIVATE && LOWORD(wp) == WA_ACTIVE) {
    if (const auto id = IdOf(w); id && plugin_.SendSysCommand(*id, 7)) RaiseKeepOnTop();
  } else if (msg == WM_SYSCOMMAND) {
    // Windows uses the low four bits of the command itself, so they are masked off: 0xF012 becomes
    // 0xF010, SC_MOVE.
    const UINT command = static_cast<UINT>(wp & 0xFFF0);
    switch (command) {
      case SC_SIZE:
      case SC_MOVE:
      case SC_CLOSE:
        // The remote window decides; the button stays until the plug-in says it is gone.
        if (const auto id = IdOf(w); id && plugin_.SendSysCommand(*id, command)) return 0;
        break;
      case SC_MAXIMIZE:
      case SC_MINIMIZE:
      case SC_RESTORE:
        // Unlike the cases above, these go on to default handling even when the plug-in accepts
        // them, so the local window changes state as well.
        if (const auto id = IdOf(w); id && plugin_.SendSysCommand(*id, command)) RaiseKeepOnTop();
        break;
      default:
        break;
    }
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

}  // namespace znconnector
