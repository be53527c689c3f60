// The driver's Windows side. Everything runs on the caller's thread; the target's windows
// are reached only through messages the system marshals across processes (WM_GETTEXT,
// WM_SETTEXT, BM_CLICK, WM_COMMAND) or, for the list-view, through memory placed in the
// target with VirtualAllocEx, since LVM_GETITEMTEXTW carries a pointer the system does not
// marshal.
#include "win/handles/handles.h"  // before <windows.h>: it brings <winsock2.h> first
#include "guidriver.h"

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "png.h"

namespace guidriver {
namespace {

constexpr DWORD kPollMs = 20;
constexpr UINT kMessageTimeoutMs = 5000;  // for messages that never open a modal loop
constexpr int kMessageBoxTextId = 0xFFFF;

// Each thread has its own text, so a failure on one thread does not overwrite another's. It is
// written only on failure and never cleared on success, so it means something only directly after
// a call that failed.
thread_local std::string g_last_error;

// The constant false lets a bool function record its reason and leave in one statement, as in
// "return Fail(...)". Functions that return an optional or a handle call it for the text alone and
// then return their own empty value.
bool Fail(const std::string& what) {
  g_last_error = what;
  return false;
}

// The default argument is evaluated at each call, not once, so the call has to follow the failing
// API without another system call in between; otherwise pass the saved code. The text becomes, for
// example, "cannot open process 42 (error 5)".
bool FailWin32(const std::string& what, DWORD code = ::GetLastError()) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " (error %lu)", static_cast<unsigned long>(code));
  return Fail(what + suffix);
}

std::string Hex(const void* handle) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

// Polls `found` until it yields true or timeout_ms passed; it is asked at least once.
template <typename Probe>
bool PollUntil(DWORD timeout_ms, Probe found) {
  // The deadline is 64 bits wide, so adding the timeout cannot wrap. With a timeout of 50 the
  // probe runs at about 0, 20, 40 and 50 ms, because the last sleep is cut to the 10 ms that
  // remain. A timeout of 0 gives one probe and no sleep.
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    if (found()) return true;
    ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kPollMs, deadline - now)));
  }
}

std::wstring WindowTitle(HWND w) {
  // GetWindowText sends nothing to another process's window: it cannot hang on a busy target.
  wchar_t text[512];
  // At most 511 characters are fetched, so a longer title arrives cut and does not equal the full
  // one in Matches. A window without a title and a failed call both give an empty string.
  int n = ::GetWindowTextW(w, text, 512);
  return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring ClassName(HWND w) {
  wchar_t name[256];
  int n = ::GetClassNameW(w, name, 256);
  return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

// Calls visit(hwnd) for each window until it returns false.
template <typename Visit>
BOOL CALLBACK VisitThunk(HWND w, LPARAM lp) {
  // The LPARAM carries the address of the caller's visitor, which lives on its stack. That is
  // sound because EnumWindows and EnumChildWindows return only after the last callback.
  return (*reinterpret_cast<Visit*>(lp))(w) ? TRUE : FALSE;
}
template <typename Visit>
void ForEachTopWindow(Visit visit) {
  ::EnumWindows(&VisitThunk<Visit>, reinterpret_cast<LPARAM>(&visit));
}
template <typename Visit>
void ForEachChildWindow(HWND parent, Visit visit) {
  ::EnumChildWindows(parent, &VisitThunk<Visit>, reinterpret_cast<LPARAM>(&visit));
}

// An empty title, an empty class name or a process id of 0 sets no condition, so a query with none
// of them matches any window, or any visible one. Title and class are compared exactly, including
// case, unlike the menu texts, which go through SameText.
bool Matches(HWND w, const WindowQuery& q) {
  if (q.visible_only && !::IsWindowVisible(w)) return false;
  if (q.process_id) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid != q.process_id) return false;
  }
  if (!q.class_name.empty() && ClassName(w) != q.class_name) return false;
  if (!q.title.empty() && WindowTitle(w) != q.title) return false;
  return true;
}

HWND FindTopNow(const WindowQuery& q) {
  HWND found = nullptr;
  ForEachTopWindow([&](HWND w) {
    if (Matches(w, q)) found = w;
    return !found;
  });
  return found;
}

std::string Describe(const WindowQuery& q) {
  std::string d = "title \"" + ToUtf8(q.title) + "\"";
  if (!q.class_name.empty()) d += " class \"" + ToUtf8(q.class_name) + "\"";
  if (q.process_id) d += " process " + std::to_string(q.process_id);
  return d;
}

// Delivers a message that may open a modal loop in the target (a click, a menu command) and
// waits until it has been handled or the target sits in a modal loop. SendMessageTimeout
// alone will not do: under Wine a send that times out before the target took it is dropped.
// SendNotifyMessage queues it as a sent message that never expires; the WM_NULL sent after it
// is served in order, so it returns once the handler finished or pumps a nested loop.
bool DeliverAndSync(HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD timeout_ms) {
  if (!::SendNotifyMessageW(w, msg, wp, lp)) return FailWin32("cannot send to window " + Hex(w));
  // The barrier's result does not matter: on a timeout the command stays queued, and a window
  // that closed while handling it has handled it.
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, timeout_ms, &ignored);
  // True means that the message was handed over, not that it had an effect or that its handler has
  // finished. Callers that need the outcome must look for it, for example with WaitMessageBox or
  // WaitWindowGone.
  return true;
}

// An empty result means that no answer came, with LastError set; an answer of 0 is a normal value
// that the caller has to judge. The cast back to a signed type matters, since a reply of -1
// arrives in the unsigned result as its largest value.
std::optional<LRESULT> SendQuick(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(w, msg, wp, lp, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result)) {
    FailWin32("window " + Hex(w) + " did not answer");
    return std::nullopt;
  }
  return static_cast<LRESULT>(result);
}

// The text a user reads on a menu item: "&Open...\tCtrl+O" -> "Open...".
std::wstring PlainMenuText(const std::wstring& raw) {
  std::wstring out;
  for (size_t i = 0; i < raw.size() && raw[i] != L'\t'; ++i) {
    // A single '&' only marks the access key and is dropped, while a doubled one stands for a real
    // ampersand. "Save && &Exit" therefore becomes "Save & Exit": the first pair adds one '&' and
    // moves past both, and the later one is skipped.
    if (raw[i] == L'&') {
      if (i + 1 < raw.size() && raw[i + 1] == L'&') out += raw[++i];
      continue;
    }
    out += raw[i];
  }
  while (!out.empty() && std::iswspace(out.back())) out.pop_back();
  return out;
}

// Compares without regard to case and by character code rather than by language rules, so the
// result does not depend on the user's locale. The lengths are passed, so neither string needs to
// end at a null.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct MenuItem {
  UINT id = 0;
  UINT state = 0;
  UINT type = 0;
  // Not null when the item opens a submenu, in which case `id` does not name a command. The handle
  // belongs to the menu it was read from and ends with it. Both searches return only items without
  // a submenu, so a result can outlive a menu loaded just for the search.
  HMENU submenu = nullptr;
  std::wstring text;
};

std::optional<MenuItem> ReadMenuItem(HMENU menu, int pos) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
  if (!::GetMenuItemInfoW(menu, static_cast<UINT>(pos), TRUE, &info)) return std::nullopt;
  MenuItem item{info.wID, info.fState, info.fType, info.hSubMenu, {}};
  // The first call has no buffer and only reports the length without the terminator; the second
  // needs the size with it. For "File" the first gives 4, the buffer holds 5, and the second sets
  // cch back to 4, to which the text is cut. If the second call fails, the item is still returned
  // with an empty text.
  if (info.cch > 0) {
    std::wstring text(info.cch + 1, L'\0');
    info.fMask = MIIM_STRING;
    info.dwTypeData = text.data();
    info.cch = static_cast<UINT>(text.size());
    if (::GetMenuItemInfoW(menu, static_cast<UINT>(pos), TRUE, &info)) {
      text.resize(info.cch);
      item.text = PlainMenuText(text);
    }
  }
  return item;
}

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(L'>', start);
    // "File > Add row" gives "File" and "Add row", since blanks around each part are trimmed. A
    // path without '>' is one part, and an empty path gives one empty part, not an empty list.
    std::wstring part = path.substr(start, end == std::wstring::npos ? end : end - start);
    while (!part.empty() && std::iswspace(part.front())) part.erase(part.begin());
    while (!part.empty() && std::iswspace(part.back())) part.pop_back();
    parts.push_back(part);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return parts;
}

// Depth-first search of a menu tree for a command id.
std::optional<MenuItem> FindMenuId(HMENU menu, UINT id) {
  // For a menu that cannot be read the count is -1, so the loop does not run and the search ends
  // empty. This function sets no error text; ChooseMenuId adds it.
  int count = ::GetMenuItemCount(menu);
  for (int pos = 0; pos < count; ++pos) {
    std::optional<MenuItem> item = ReadMenuItem(menu, pos);
    if (!item) continue;
    // An item that opens a submenu is only searched through. Its own id is never compared, so a
    // submenu that happens to carry the wanted number is not taken for the command.
    if (item->submenu) {
      if (auto inner = FindMenuId(item->submenu, id)) return inner;
    } else if (!(item->type & MFT_SEPARATOR) && item->id == id) {
      return item;
    }
  }
  return std::nullopt;
}

// The command item at `parts` ("File", "Add row"), or empty with LastError set.
std::optional<MenuItem> FindMenuPath(HMENU menu, const std::vector<std::wstring>& parts) {
  std::wstring walked;
  // Each round finds one part in the current menu and then steps into its submenu. For "File",
  // "Add row", level 0 must open a submenu and level 1 must not. `walked` grows along the way, so
  // the error names the path up to the part that failed, such as "File>Add row".
  for (size_t level = 0; level < parts.size(); ++level) {
    walked += (level ? L">" : L"") + parts[level];
    std::optional<MenuItem> match;
    int count = ::GetMenuItemCount(menu);
    for (int pos = 0; pos < count && !match; ++pos) {
      std::optional<MenuItem> item = ReadMenuItem(menu, pos);
      if (item && !(item->type & MFT_SEPARATOR) && SameText(item->text, parts[level])) match = item;
    }
    if (!match) {
      Fail("no menu item \"" + ToUtf8(walked) + "\"");
      return std::nullopt;
    }
    if (level + 1 == parts.size()) {
      if (!match->submenu) return match;
      Fail("menu item \"" + ToUtf8(walked) + "\" opens a submenu");
      return std::nullopt;
    }
    if (!match->submenu) {
      Fail("menu item \"" + ToUtf8(walked) + "\" has no submenu");
      return std::nullopt;
    }
    menu = match->submenu;
  }
  Fail("empty menu path");
  return std::nullopt;
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  // An empty folder matches nothing, so if the Windows directory cannot be determined no module is
  // left out. The comparison ignores case, as Windows paths do.
  return !folder.empty() && path.size() > folder.size() &&
         ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// The target's own modules (exe and DLLs outside the Windows folder), which hold its menus.
std::vector<std::wstring> ApplicationModules(DWORD pid) {
  std::vector<std::wstring> paths;
  znwin::unique_handle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return paths;
  HMODULE modules[512];
  DWORD bytes = 0;
  if (!::EnumProcessModules(process.get(), modules, sizeof modules, &bytes)) return paths;
  wchar_t windows[MAX_PATH] = L"";
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  // `bytes` is the size the full list needs and can exceed the array, so the second condition
  // keeps the loop inside the 512 entries that were filled. A module whose path cannot be read is
  // left out.
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameExW(process.get(), modules[i], path, MAX_PATH);
    if (n > 0 && !StartsWithFolder(std::wstring(path, n), windows)) paths.emplace_back(path, n);
  }
  return paths;
}

template <typename Visit>
BOOL CALLBACK VisitResourceName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR lp) {
  // `name` can be a resource number packed into the pointer instead of a string, so a visitor may
  // pass it on to a resource call such as LoadMenuW but must not read it as text.
  return (*reinterpret_cast<Visit*>(lp))(name) ? TRUE : FALSE;
}

// Wine keeps menus per process: GetMenu names another process's menu, but every other menu
// call on it fails. There the menu is looked up in the target's menu resources instead:
// `find` runs on each loaded copy, and the answer must be one command id. Item states (grayed,
// checked) and menus built at run time are not visible this way.
template <typename Find>
std::optional<MenuItem> FindInMenuResources(HWND top, Find find) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(top, &pid);
  std::optional<MenuItem> found;
  // This message stays only if no menu was searched at all, which includes a process that could
  // not be opened. As soon as one search fails, its own reason replaces it.
  std::string error = "no menu resource in the modules of process " + std::to_string(pid);
  bool ambiguous = false;
  for (const std::wstring& path : ApplicationModules(pid)) {
    // The module is mapped as data only, so none of the target's code runs in this process and its
    // imports are not loaded.
    znwin::unique_hmodule module(::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) continue;
    auto visit = [&](LPWSTR name) {
      znwin::unique_hmenu menu(::LoadMenuW(module.get(), name));
      if (!menu) return true;
      if (std::optional<MenuItem> item = find(menu.get())) {
        // Several menus may contain the item, for instance one per language, and that is fine as
        // long as they agree on the id. Two hits with id 40001 give an answer, while 40001 and
        // 40002 make the lookup fail rather than send a command picked by chance.
        ambiguous = ambiguous || (found && found->id != item->id);
        found = item;
      } else if (!found) {
        error = LastError();
      }
      return true;
    };
    ::EnumResourceNamesW(module.get(), RT_MENU, &VisitResourceName<decltype(visit)>,
                         reinterpret_cast<LONG_PTR>(&visit));
  }
  if (ambiguous) {
    Fail("the menu resources of process " + std::to_string(pid) + " give different ids for it");
    return std::nullopt;
  }
  if (!found) Fail(error);
  return found;
}

// Memory in another process, freed with it.
class RemoteBlock {
 public:
  // The process handle is borrowed, not owned, and the destructor still needs it, so the block
  // must be destroyed before the handle. Callers get this order by opening the process first. A
  // failed allocation shows as a null get().
  RemoteBlock(HANDLE process, size_t size)
      : process_(process),
        address_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;
  ~RemoteBlock() {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    if (address_) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
  }
  uint8_t* get() const { return static_cast<uint8_t*>(address_); }

 private:
  HANDLE process_;
  void* address_;
};

// One cell through a block laid out as [LVITEMW][text buffer] in the target.
std::optional<std::wstring> ReadCell(HWND list, HANDLE process, int row, int column) {
  // The buffer grows fourfold from 256 characters to 1,048,576, each time in a fresh remote block
  // that is freed at the end of the round. Most cells fit the first one, so the larger sizes cost
  // nothing unless a text needs them.
  for (size_t chars = 256; chars <= (1u << 20); chars *= 4) {
    RemoteBlock block(process, sizeof(LVITEMW) + chars * sizeof(wchar_t));
    if (!block.get()) {
      FailWin32("VirtualAllocEx in the list-view's process failed");
      return std::nullopt;
    }
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = static_cast<int>(chars);
    // This is an address in the target's memory. It is computed here from the block's start, but
    // only the list-view, or ReadProcessMemory with the target's handle, may follow it.
    item.pszText = reinterpret_cast<wchar_t*>(block.get() + sizeof(LVITEMW));
    if (!::WriteProcessMemory(process, block.get(), &item, sizeof item, nullptr)) {
      FailWin32("WriteProcessMemory failed");
      return std::nullopt;
    }
    std::optional<LRESULT> length = SendQuick(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                              reinterpret_cast<LPARAM>(block.get()));
    if (!length) return std::nullopt;
    // A reply that fills the buffer cannot be told from one that was cut. With 256 characters
    // there is room for 255 and the terminator, so a length of 255 leads to another round with
    // 1024, while 254 is accepted.
    if (*length < 0 || static_cast<size_t>(*length) >= chars - 1) continue;  // maybe cut: grow
    std::wstring text(static_cast<size_t>(*length), L'\0');
    if (!text.empty() &&
        !::ReadProcessMemory(process, item.pszText, text.data(), text.size() * sizeof(wchar_t), nullptr)) {
      FailWin32("ReadProcessMemory failed");
      return std::nullopt;
    }
    return text;
  }
  Fail("list-view cell text is longer than 1 Mi characters");
  return std::nullopt;
}

bool FindMessageBoxNow(HWND owner, MessageBoxInfo* out) {
  HWND found = nullptr;
  ForEachTopWindow([&](HWND w) {
    // Other dialogs share the class #32770, so the class alone is not enough; the text control
    // with its fixed id tells a message box from them. Without an owner, a visible message box of
    // any process qualifies.
    if (::IsWindowVisible(w) && ClassName(w) == L"#32770" &&
        (!owner || ::GetWindow(w, GW_OWNER) == owner) && ::GetDlgItem(w, kMessageBoxTextId))
      found = w;
    return !found;
  });
  if (!found) return false;
  std::optional<std::wstring> text = GetText(::GetDlgItem(found, kMessageBoxTextId));
  // The box may close between being found and being read. That counts as not found, so
  // WaitMessageBox goes on polling, and `out` is not touched.
  if (!text) return false;
  *out = MessageBoxInfo{found, WindowTitle(found), *text};
  return true;
}

}  // namespace

const std::string& LastError() { return g_last_error; }

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The length is given explicitly, so the count has no terminator in it and nulls inside the text
  // are kept. The empty string is handled before this because the call treats a length of 0 as an
  // error.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

HWND FindTopWindow(const WindowQuery& query, DWORD timeout_ms) {
  HWND found = nullptr;
  // The probe stores the handle as it tests it, so the window returned is the very one that
  // matched and no second search is needed.
  if (PollUntil(timeout_ms, [&] { return (found = FindTopNow(query)) != nullptr; })) return found;
  Fail("no window with " + Describe(query) + " within " + std::to_string(timeout_ms) + " ms");
  return nullptr;
}

std::optional<std::vector<PopupItem>> ReadPopupMenu(DWORD pid, DWORD timeout_ms, HWND* popup) {
  WindowQuery q;
  q.class_name = L"#32768";
  q.process_id = pid;
  const HWND w = FindTopWindow(q, timeout_ms);
  if (!w) return std::nullopt;
  // The handle is passed out before the menu is read, so the caller can still close the pop-up
  // with ClosePopupMenu when reading its items fails.
  if (popup) *popup = w;
  std::optional<LRESULT> menu = SendQuick(w, 0x01E1 /* MN_GETHMENU */, 0, 0);
  if (!menu) return std::nullopt;
  if (*menu == 0) {
    Fail("pop-up menu " + Hex(w) + " names no menu");
    return std::nullopt;
  }
  const HMENU m = reinterpret_cast<HMENU>(*menu);
  std::vector<PopupItem> items;
  // Wine reads no other process's menu (the count is -1 there): its items stay unknown
  const int count = ::GetMenuItemCount(m);
  for (int pos = 0; pos < count; ++pos) {
    std::optional<MenuItem> item = ReadMenuItem(m, pos);
    if (!item) {
      FailWin32("cannot read item " + std::to_string(pos) + " of the pop-up menu");
      return std::nullopt;
    }
    // Separators are kept in the list, so an index in the result is also the item's position in
    // the menu.
    items.push_back({item->id, item->state, (item->type & MFT_SEPARATOR) != 0, item->text});
  }
  return items;
}

bool ClosePopupMenu(HWND popup, DWORD timeout_ms) {
  ::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  // The key is only posted, so the call before this returns at once and the effect has to be
  // waited for. A pop-up counts as closed when its window is hidden as well as when it is
  // destroyed.
  if (PollUntil(timeout_ms, [&] { return !::IsWindow(popup) || !::IsWindowVisible(popup); })) return true;
  return Fail("pop-up menu " + Hex(popup) + " still open");
}

bool WaitWindowGone(const WindowQuery& query, DWORD timeout_ms) {
  // The wait covers every window that matches, not one particular handle: if a second window fits
  // the query, closing the first does not end it. When the query asks for visible windows only, a
  // hidden one counts as gone.
  if (PollUntil(timeout_ms, [&] { return FindTopNow(query) == nullptr; })) return true;
  return Fail("window with " + Describe(query) + " still there after " +
              std::to_string(timeout_ms) + " ms");
}

HWND WaitForeground(const WindowQuery& query, DWORD timeout_ms) {
  HWND front = nullptr;
  const auto matches = [&] {
    front = ::GetForegroundWindow();
    if (!front) return false;
    WindowQuery any = query;
    // An owner further up the chain may be hidden while the window in front is shown, so
    // visibility must not rule it out.
    any.visible_only = false;
    // The match may be the foreground window or any of its owners. If a dialog shows a message
    // box, a query for the dialog succeeds, and the handle returned is that of the box, since the
    // box is what is in front.
    for (HWND w = front; w; w = ::GetWindow(w, GW_OWNER))
      if (Matches(w, any)) return true;
    return false;
  };
  if (PollUntil(timeout_ms, matches)) return front;
  Fail("no window with " + Describe(query) + " in front after " + std::to_string(timeout_ms) +
       " ms (the foreground window is " + Hex(front) + ")");
  return nullptr;
}

HWND FindChild(HWND parent, int id) {
  // GetDlgItem looks only at direct children. The enumeration below also reaches controls nested
  // in child windows, such as a page inside a dialog; if an id occurs several times there, the
  // first one enumerated is taken.
  if (HWND direct = ::GetDlgItem(parent, id)) return direct;
  HWND found = nullptr;
  ForEachChildWindow(parent, [&](HWND w) {
    if (::GetDlgCtrlID(w) == id) found = w;
    return !found;
  });
  if (!found) Fail("window " + Hex(parent) + " has no control with id " + std::to_string(id));
  return found;
}

HWND FindChild(HWND parent, const std::wstring& class_name, const std::wstring& text) {
  HWND found = nullptr;
  ForEachChildWindow(parent, [&](HWND w) {
    if (!class_name.empty() && !SameText(ClassName(w), class_name)) return true;
    // GetText is used because GetWindowText cannot read a control in another process. The class is
    // tested first to save these messages. A control that does not answer gives an empty optional,
    // which differs from any text, so it is passed over.
    if (!text.empty() && GetText(w) != text) return true;
    found = w;
    return false;
  });
  if (!found)
    Fail("window " + Hex(parent) + " has no control of class \"" + ToUtf8(class_name) +
         "\" with text \"" + ToUtf8(text) + "\"");
  return found;
}

std::optional<std::wstring> GetText(HWND window) {
  for (;;) {
    std::optional<LRESULT> length = SendQuick(window, WM_GETTEXTLENGTH, 0, 0);
    if (!length) return std::nullopt;
    // WM_GETTEXTLENGTH may overstate (it counts bytes for some controls), never understate.
    std::wstring text(static_cast<size_t>(*length) + 2, L'\0');
    std::optional<LRESULT> copied =
        SendQuick(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    if (!copied) return std::nullopt;
    // The buffer is two larger than the reported length: one place for the terminator and one to
    // notice growth. For a length of 5 it holds 7, so 5 copied characters pass (6 < 7), while 6
    // fill it (7 < 7 is false) and lead to another round.
    if (static_cast<size_t>(*copied) + 1 < text.size()) {
      text.resize(static_cast<size_t>(*copied));
      return text;
    }
    // The text grew between the two messages: ask again.
  }
}

bool SetText(HWND window, const std::wstring& text) {
  std::optional<LRESULT> ok = SendQuick(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (!ok) return false;
  if (!*ok) return Fail("window " + Hex(window) + " refused the text");
  return true;
}

bool Click(HWND button, DWORD timeout_ms) {
  if (!::IsWindow(button)) return Fail("no button " + Hex(button));
  // Checked first because a button that cannot be pressed by a user should fail the step and not
  // be clicked by message. IsWindowVisible is also false when a parent is hidden, so a button on a
  // hidden page is refused.
  if (!::IsWindowEnabled(button) || !::IsWindowVisible(button))
    return Fail("button " + Hex(button) + " is disabled or hidden");
  return DeliverAndSync(button, BM_CLICK, 0, 0, timeout_ms);
}

bool SelectComboItem(HWND combo, int index, DWORD timeout_ms) {
  if (!::IsWindow(combo)) return Fail("no combo box " + Hex(combo));
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG, timeout_ms,
                             &result))
    return FailWin32("combo box " + Hex(combo) + " does not answer");
  // An index beyond the list is answered with -1, which differs from the index asked for. An index
  // of -1 clears the selection, and since the answer is -1 as well, it passes as success.
  if (static_cast<LRESULT>(result) != index) return Fail("combo box " + Hex(combo) + " has no item " + std::to_string(index));
  // CB_SETCURSEL changes the selection without telling the parent, so the CBN_SELCHANGE notice
  // that a user's choice would cause is sent here by hand. Without it the target's handler would
  // not run.
  const int id = ::GetDlgCtrlID(combo);
  return DeliverAndSync(::GetParent(combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(combo), timeout_ms);
}

std::wstring DescribeState(HWND window) {
  std::wstring out = ::IsWindowEnabled(window) ? L"enabled" : L"disabled";
  out += ::IsWindowVisible(window) ? L" visible" : L" hidden";
  const LONG style = ::GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
  wchar_t cls[32] = L"";
  ::GetClassNameW(window, cls, 32);
  // The low style bits mean a button type only for the class Button; in other classes the same
  // bits mean something else. A check box gives, for example, "enabled visible checked", and a
  // push button just "enabled visible".
  if (::lstrcmpiW(cls, L"Button") == 0 &&
      (style == BS_CHECKBOX || style == BS_AUTOCHECKBOX || style == BS_RADIOBUTTON || style == BS_AUTORADIOBUTTON))
    out += ::SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED ? L" checked" : L" unchecked";
  return out;
}

bool ChooseMenu(HWND top, const std::wstring& path, DWORD timeout_ms) {
  HMENU live = ::GetMenu(top);
  if (!live) return Fail("window " + Hex(top) + " has no menu bar");
  const std::vector<std::wstring> parts = SplitPath(path);
  std::optional<MenuItem> item;
  // A count of -1 means that the menu handle cannot be read from this process, and the resources
  // are searched instead. The disabled test is made only for the live menu, since only there does
  // the state show what the user would see.
  if (::GetMenuItemCount(live) >= 0) {
    item = FindMenuPath(live, parts);
    if (item && (item->state & MFS_DISABLED)) return Fail("menu item \"" + ToUtf8(path) + "\" is disabled");
  } else {
    item = FindInMenuResources(top, [&](HMENU menu) { return FindMenuPath(menu, parts); });
  }
  if (!item) return false;
  return DeliverAndSync(top, WM_COMMAND, MAKEWPARAM(item->id, 0), 0, timeout_ms);
}

bool ChooseMenuId(HWND top, UINT id, DWORD timeout_ms) {
  HMENU live = ::GetMenu(top);
  if (!live) return Fail("window " + Hex(top) + " has no menu bar");
  auto find = [&](HMENU menu) {
    std::optional<MenuItem> item = FindMenuId(menu, id);
    // FindMenuId reports nothing itself, and FindInMenuResources copies LastError after each
    // failed search, so the reason has to be recorded here. Without it an older, unrelated text
    // would be reported.
    if (!item) Fail("no menu command with id " + std::to_string(id));
    return item;
  };
  std::optional<MenuItem> item = ::GetMenuItemCount(live) >= 0 ? find(live) : FindInMenuResources(top, find);
  if (!item) return false;
  if (item->state & MFS_DISABLED) return Fail("menu command " + std::to_string(id) + " is disabled");
  return DeliverAndSync(top, WM_COMMAND, MAKEWPARAM(id, 0), 0, timeout_ms);
}

bool ClickAt(HWND w, int x, int y) {
  // The point is in client coordinates of `w`. The messages go straight to that window, so the
  // real pointer does not move and a window lying on top does not get in the way.
  const LPARAM at = MAKELPARAM(x, y);
  if (!SendQuick(w, WM_MOUSEMOVE, 0, at)) return false;
  // the button's handlers may show a modal box: return once it is up, as a click does
  return DeliverAndSync(w, WM_LBUTTONDOWN, MK_LBUTTON, at, kMessageTimeoutMs) &&
         DeliverAndSync(w, WM_LBUTTONUP, 0, at, kMessageTimeoutMs);
}

bool SendCommand(HWND top, UINT id, DWORD timeout_ms) {
  // Nothing is looked up first, so this also works for windows without a menu bar, but an unknown
  // or disabled command is not noticed: it is sent, and the call still returns true.
  return DeliverAndSync(top, WM_COMMAND, MAKEWPARAM(id, 0), 0, timeout_ms);
}

std::optional<Rows> ReadListView(HWND list_view) {
  DWORD pid = 0;
  if (!::GetWindowThreadProcessId(list_view, &pid)) {
    Fail("no list-view " + Hex(list_view));
    return std::nullopt;
  }
  znwin::unique_handle process(
      ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
  if (!process) {
    FailWin32("cannot open process " + std::to_string(pid));
    return std::nullopt;
  }
  std::optional<LRESULT> rows = SendQuick(list_view, LVM_GETITEMCOUNT, 0, 0);
  std::optional<LRESULT> header = SendQuick(list_view, LVM_GETHEADER, 0, 0);
  if (!rows || !header) return std::nullopt;
  LRESULT columns = 1;  // a list-view outside report mode may have no header
  if (*header) {
    // In report view the header has one item per column, and its count decides how many cells are
    // read from each row. A missing or empty header leaves the count at 1, so the item's own text
    // is still read.
    std::optional<LRESULT> n = SendQuick(reinterpret_cast<HWND>(*header), HDM_GETITEMCOUNT, 0, 0);
    if (!n) return std::nullopt;
    if (*n > 0) columns = *n;
  }
  Rows out(static_cast<size_t>(*rows));
  for (LRESULT r = 0; r < *rows; ++r) {
    for (LRESULT c = 0; c < columns; ++c) {
      std::optional<std::wstring> cell =
          ReadCell(list_view, process.get(), static_cast<int>(r), static_cast<int>(c));
      // One unreadable cell discards the whole table, so a caller never gets rows with missing
      // columns.
      if (!cell) return std::nullopt;
      out[static_cast<size_t>(r)].push_back(std::move(*cell));
    }
  }
  return out;
}

namespace {

// The process of a list-view, opened for reading and writing its memory.
znwin::unique_handle OpenListProcess(HWND list_view) {
  DWORD pid = 0;
  if (!::GetWindowThreadProcessId(list_view, &pid)) {
    Fail("no list-view " + Hex(list_view));
    return {};
  }
  znwin::unique_handle process(
      ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
  if (!process) FailWin32("cannot open process " + std::to_string(pid));
  return process;
}

}  // namespace

std::optional<std::vector<LPARAM>> ReadListViewData(HWND list_view) {
  znwin::unique_handle process = OpenListProcess(list_view);
  if (!process) return std::nullopt;
  std::optional<LRESULT> rows = SendQuick(list_view, LVM_GETITEMCOUNT, 0, 0);
  if (!rows) return std::nullopt;
  // One block serves all rows, since only a fixed structure is exchanged and no text. It is
  // written again for each row because the row number in it changes and the list-view's reply
  // overwrites it.
  RemoteBlock block(process.get(), sizeof(LVITEMW));
  if (!block.get()) {
    FailWin32("VirtualAllocEx in the list-view's process failed");
    return std::nullopt;
  }
  std::vector<LPARAM> out;
  for (LRESULT r = 0; r < *rows; ++r) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(r);
    if (!::WriteProcessMemory(process.get(), block.get(), &item, sizeof item, nullptr)) {
      FailWin32("WriteProcessMemory failed");
      return std::nullopt;
    }
    std::optional<LRESULT> ok = SendQuick(list_view, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(block.get()));
    if (!ok) return std::nullopt;
    if (!::ReadProcessMemory(process.get(), block.get(), &item, sizeof item, nullptr)) {
      FailWin32("ReadProcessMemory failed");
      return std::nullopt;
    }
    // This is the number the target stored with the row. If it is a pointer there, it is valid
    // only in the target and can be compared here but not followed.
    out.push_back(item.lParam);
  }
  return out;
}

bool OpenListViewItem(HWND list_view, int row) {
  znwin::unique_handle process = OpenListProcess(list_view);
  if (!process) return false;
  RemoteBlock block(process.get(), sizeof(LVITEMW));
  if (!block.get()) return FailWin32("VirtualAllocEx in the list-view's process failed");
  // select and focus the row, as a click would
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  if (!::WriteProcessMemory(process.get(), block.get(), &item, sizeof item, nullptr))
    return FailWin32("WriteProcessMemory failed");
  std::optional<LRESULT> selected =
      SendQuick(list_view, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.get()));
  if (!selected) return false;
  if (!*selected) return Fail("list-view " + Hex(list_view) + " has no row " + std::to_string(row));
  // The same remote block is used again for the rectangle, which is smaller than the LVITEMW it
  // was sized for. LVM_GETITEMRECT reads the wanted part of the item from `left` and then
  // overwrites all four fields, so the structure has to be written first and read back afterwards.
  RECT r{};
  r.left = LVIR_ICON;
  if (!::WriteProcessMemory(process.get(), block.get(), &r, sizeof r, nullptr))
    return FailWin32("WriteProcessMemory failed");
  std::optional<LRESULT> got =
      SendQuick(list_view, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.get()));
  if (!got || !*got) return Fail("no rectangle for row " + std::to_string(row));
  if (!::ReadProcessMemory(process.get(), block.get(), &r, sizeof r, nullptr))
    return FailWin32("ReadProcessMemory failed");
  // The middle of the icon is sure to lie on the item. An icon from 4 to 20 across and 40 to 56
  // down gives the point (12, 48).
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (!SendQuick(list_view, WM_LBUTTONDBLCLK, MK_LBUTTON, at)) return false;
  return SendQuick(list_view, WM_LBUTTONUP, 0, at).has_value();
}

std::optional<MessageBoxInfo> WaitMessageBox(HWND owner, DWORD timeout_ms) {
  MessageBoxInfo info;
  if (PollUntil(timeout_ms, [&] { return FindMessageBoxNow(owner, &info); })) return info;
  Fail("no message box" + (owner ? " owned by " + Hex(owner) : std::string()) + " within " +
       std::to_string(timeout_ms) + " ms");
  return std::nullopt;
}

bool PressMessageBoxButton(HWND box, int button_id) {
  HWND button = ::GetDlgItem(box, button_id);
  // Asking for a button that the box does not offer, such as Cancel on a box with only OK, ends
  // here and leaves the box open.
  if (!button) return Fail("message box " + Hex(box) + " has no button " + std::to_string(button_id));
  if (!Click(button)) return false;
  // Return only when the box is gone, so the next step sees the owner active again.
  if (PollUntil(kMessageTimeoutMs, [&] { return !::IsWindow(box) || !::IsWindowVisible(box); }))
    return true;
  return Fail("message box " + Hex(box) + " still open after pressing " + std::to_string(button_id));
}

int ButtonIdFromName(const std::wstring& name) {
  static const struct {
    const wchar_t* name;
    int id;
  } kButtons[] = {{L"OK", IDOK},       {L"Cancel", IDCANCEL}, {L"Abort", IDABORT},
                  {L"Retry", IDRETRY}, {L"Ignore", IDIGNORE}, {L"Yes", IDYES},
                  {L"No", IDNO},       {L"Close", IDCLOSE},   {L"Help", IDHELP},
                  {L"TryAgain", IDTRYAGAIN}, {L"Continue", IDCONTINUE}};
  // The names are fixed English words and not the captions on screen, so they work for a message
  // box in any language. Case is ignored, and 0 means that the name is unknown; none of the listed
  // ids is 0.
  for (const auto& b : kButtons)
    if (SameText(name, b.name)) return b.id;
  return 0;
}

bool SaveScreenshot(const std::wstring& path) {
  // The virtual screen spans all monitors. Its origin can be negative, when a monitor stands left
  // of or above the primary one, so the capture must not assume that it starts at 0, 0.
  return SaveScreenRect(::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                        ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN), path);
}

bool SaveClientArea(HWND window, const std::wstring& path) {
  RECT r;
  if (!::GetClientRect(window, &r)) return FailWin32("GetClientRect failed");
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  // A client rectangle starts at 0, 0, so its right and bottom are the width and height. The
  // pixels come from the screen, so anything lying over the window is captured with it.
  return SaveScreenRect(origin.x, origin.y, r.right, r.bottom, path);
}

bool SaveScreenRect(int left, int top, int width, int height, const std::wstring& path) {
  if (width <= 0 || height <= 0) return Fail("nothing to capture: no size");

  znwin::window_dc screen(nullptr);
  if (!screen.get()) return FailWin32("GetDC(screen) failed");
  znwin::unique_hdc memory(::CreateCompatibleDC(screen.get()));
  if (!memory) return FailWin32("CreateCompatibleDC failed");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows, as PNG stores them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  znwin::unique_gdiobj dib(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib || !bits) return FailWin32("CreateDIBSection failed");

  // The previous bitmap has to be put back before leaving: `dib` is declared after `memory` and is
  // therefore destroyed first, and GDI does not delete a bitmap that is still selected into a
  // device context.
  HGDIOBJ previous = ::SelectObject(memory.get(), dib.get());
  BOOL copied = ::BitBlt(memory.get(), 0, 0, width, height, screen.get(), left, top, SRCCOPY | CAPTUREBLT);
  // Saved at once because the two calls that follow may change the thread's error code before it
  // is reported.
  DWORD blit_error = ::GetLastError();
  ::SelectObject(memory.get(), previous);
  ::GdiFlush();
  if (!copied) return FailWin32("BitBlt from the screen failed", blit_error);

  // DIB rows are BGR and padded to four bytes.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  const auto* source = static_cast<const uint8_t*>(bits);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // The source advances by the padded row length and the target by the bare one. For a width of
    // 5 a row has 15 bytes of colour but takes 16 in the bitmap, so row 2 starts at 32 there and
    // at 30 in `rgb`.
    const uint8_t* in = source + stride * y;
    uint8_t* out = rgb.data() + static_cast<size_t>(width) * 3 * y;
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  std::vector<uint8_t> png = EncodePng(static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb);
  if (png.empty()) return Fail("PNG encoding failed");

  // The file is opened only after the capture and the encoding have succeeded, so an earlier
  // failure leaves an existing picture as it was. From here on an old file of that name is
  // replaced.
  znwin::unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailWin32("cannot create " + ToUtf8(path));
  DWORD written = 0;
  if (!::WriteFile(file.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) ||
      written != png.size())
    return FailWin32("cannot write " + ToUtf8(path));
  return true;
}

}  // namespace guidriver
