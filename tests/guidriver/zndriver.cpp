// zndriver.exe: the GUI driver from the command line, for system tests that run outside Wine
// and drive the programs inside it (`wine zndriver.exe ...` from Python).
//
//   zndriver wait       WINDOW                       prints the window handle (0x%08X)
//   zndriver closed     WINDOW                       waits until no such visible window remains
//   zndriver gettext    WINDOW [CONTROL]             prints the control's text (or the title)
//   zndriver settext    WINDOW [CONTROL] --text X    sets it
//   zndriver click      WINDOW CONTROL               clicks an enabled button
//   zndriver select     WINDOW CONTROL --index N     selects a combo box item as a user would
//   zndriver state      WINDOW CONTROL               prints enabled/disabled, visible/hidden
//                                                    and checked/unchecked for check boxes
//   zndriver menu       WINDOW (--path "File>Exit" | --cmd N)
//                                                    chooses an enabled menu command
//   zndriver listview   WINDOW CONTROL               prints the rows, one per line, cells
//                                                    separated by a tab
//   zndriver clickat    WINDOW CONTROL --x X --y Y   a left click at the control's client point
//   zndriver command    WINDOW --cmd N               sends the command as a context menu would
//   zndriver lvdata     WINDOW CONTROL               prints each row's item data, one a line
//   zndriver lvopen     WINDOW CONTROL --index N     selects row N and double-clicks it
//   zndriver msgbox     --owner-title T [--owner-class C] [--pid N] [--timeout MS]
//                       [--press OK|Cancel|Yes|No|Abort|Retry|Ignore|Close]
//                                                    prints the text of a message box owned
//                                                    by that window, then presses the button
//                                                    and waits until the box is gone
//   zndriver popup      [--pid N] [--timeout MS] [--keep 1]
//                                                    prints the items of the pop-up menu on
//                                                    screen, one a line: id, state (enabled or
//                                                    grayed, then checked when it is), text,
//                                                    tab-separated ("-" for a separator); then
//                                                    closes it as Esc does, unless --keep 1
//                                                    (Wine reads no other process's menu: none
//                                                    are printed there)
//   zndriver windows                                 lists visible top-level windows:
//                                                    handle, process id, class, title (tabs)
//   zndriver screenshot --out FILE.png               saves the whole screen
//   zndriver capture    WINDOW [CONTROL] --out FILE.png
//                                                    saves the client area of the window (or
//                                                    control) as the screen shows it
//   zndriver post       WINDOW --msg N [--wparam N] [--lparam N]
//                                                    posts a message to the window
//   zndriver copydata   WINDOW --hex BYTES [--dwdata N]
//                                                    sends WM_COPYDATA from a window of its
//                                                    own (wParam) and prints the result
//   zndriver front      WINDOW                       waits until the window (or one it
//                                                    owns) is in front; prints its handle
//   zndriver keys       --keys "ctrl+a alt+k esc"     types the strokes (SendInput) to the
//                                                    window with the keyboard focus
//   zndriver setevent   --name NAME                  sets an existing named event
//   zndriver serve                                   runs the verbs of request lines read
//                                                    from stdin until it ends (below)
//
//   WINDOW  = --title T [--class C] [--pid N] [--timeout MS] [--hidden 1]
//             (at least --title or --class; --hidden 1 finds hidden windows too)
//   CONTROL = --id N | --ctl-class C [--ctl-text X]            (N decimal or 0x hex)
//   --timeout is how long to wait for the window, box or closing; default 5000 ms.
//
// Output is UTF-8 with "\n" line ends (stdout in binary mode, so Wine passes it unchanged).
// In listview output a backslash, tab, CR or LF inside a cell is written \\, \t, \r, \n so
// rows and cells split unambiguously. Texts from the command line arrive as UTF-16 from
// Wine, CJK included. Exit status: 0 done, 1 failed (one line on stderr says why),
// 2 bad usage. A click or menu command returns once the target handled it, or once its
// handler shows a modal box (follow it with `msgbox`).
//
// serve: one Wine process for a whole test run instead of one per verb (starting a process
// is most of a verb's cost under an emulator). A request is one line: the arguments, each as
// "x" and the hex of its UTF-8 bytes, separated by single spaces. The answer is a line
// "zndriver <status> <stdout bytes> <stderr bytes>" followed by those bytes: what the verb
// would have printed and its exit status.
#include "win/handles/handles.h"  // before <windows.h>: it brings <winsock2.h> first
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "guidriver.h"

namespace {

constexpr DWORD kDefaultTimeoutMs = 5000;

// While serving, a verb's output is kept for its answer instead of written.
struct Captured {
  std::string out, err;
};
Captured* g_captured = nullptr;

void Write(FILE* stream, const std::string& text) {
  if (g_captured) {
    (stream == stderr ? g_captured->err : g_captured->out) += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

int Failed(const std::string& why) {
  Write(stderr, "zndriver: " + why + "\n");
  return 1;
}

int Usage(const std::string& why) {
  Write(stderr, "zndriver: " + why + "\nsee the top of zndriver.cpp for the verbs and options\n");
  return 2;
}

std::string HandleText(HWND w) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w)));
  return text;
}

class Options {
 public:
  // False with `error` set when an argument is not "--name value".
  bool Parse(const std::vector<std::wstring>& args, std::string* error) {
    for (size_t i = 0; i < args.size(); i += 2) {
      if (args[i].rfind(L"--", 0) != 0 || args[i].size() < 3) {
        *error = "unexpected argument \"" + guidriver::ToUtf8(args[i]) + "\"";
        return false;
      }
      if (i + 1 >= args.size()) {
        *error = "option " + guidriver::ToUtf8(args[i]) + " needs a value";
        return false;
      }
      values_[args[i].substr(2)] = args[i + 1];
    }
    return true;
  }
  bool Has(const wchar_t* name) const { return values_.count(name) != 0; }
  std::wstring Get(const wchar_t* name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::wstring() : it->second;
  }
  // Decimal or 0x hex; nullopt when absent or malformed.
  std::optional<long> Number(const wchar_t* name) const {
    if (!Has(name)) return std::nullopt;
    std::wstring text = Get(name);
    wchar_t* end = nullptr;
    long value = std::wcstol(text.c_str(), &end, 0);
    if (text.empty() || *end != L'\0') return std::nullopt;
    return value;
  }
  // Names given that `allowed` does not list.
  std::string Unknown(const std::vector<const wchar_t*>& allowed) const {
    for (const auto& [name, value] : values_) {
      bool known = false;
      for (const wchar_t* a : allowed) known = known || name == a;
      if (!known) return "--" + guidriver::ToUtf8(name);
    }
    return {};
  }

 private:
  std::map<std::wstring, std::wstring> values_;
};

struct Context {
  Options options;
  DWORD timeout_ms = kDefaultTimeoutMs;
};

std::optional<guidriver::WindowQuery> QueryFrom(const Options& o, const wchar_t* title_option,
                                                const wchar_t* class_option) {
  guidriver::WindowQuery q;
  q.title = o.Get(title_option);
  q.class_name = o.Get(class_option);
  if (auto pid = o.Number(L"pid")) q.process_id = static_cast<DWORD>(*pid);
  if (auto hidden = o.Number(L"hidden")) q.visible_only = *hidden == 0;
  if (q.title.empty() && q.class_name.empty()) return std::nullopt;
  return q;
}

// WINDOW, then CONTROL when `need_control` (or when given), else the window itself.
int Target(const Context& c, bool need_control, HWND* out) {
  std::optional<guidriver::WindowQuery> q = QueryFrom(c.options, L"title", L"class");
  if (!q) return Usage("give --title and/or --class");
  HWND top = guidriver::FindTopWindow(*q, c.timeout_ms);
  if (!top) return Failed(guidriver::LastError());
  if (c.options.Has(L"id")) {
    std::optional<long> id = c.options.Number(L"id");
    if (!id) return Usage("--id must be a number");
    *out = guidriver::FindChild(top, static_cast<int>(*id));
  } else if (c.options.Has(L"ctl-class") || c.options.Has(L"ctl-text")) {
    *out = guidriver::FindChild(top, c.options.Get(L"ctl-class"), c.options.Get(L"ctl-text"));
  } else if (need_control) {
    return Usage("give --id or --ctl-class/--ctl-text");
  } else {
    *out = top;
  }
  if (!*out) return Failed(guidriver::LastError());
  return 0;
}

#define ZN_WINDOW_OPTIONS L"title", L"class", L"pid", L"timeout", L"hidden"
#define ZN_CONTROL_OPTIONS L"id", L"ctl-class", L"ctl-text"

int Wait(const Context& c) {
  std::optional<guidriver::WindowQuery> q = QueryFrom(c.options, L"title", L"class");
  if (!q) return Usage("give --title and/or --class");
  HWND w = guidriver::FindTopWindow(*q, c.timeout_ms);
  if (!w) return Failed(guidriver::LastError());
  Write(stdout, HandleText(w) + "\n");
  return 0;
}

int Front(const Context& c) {
  std::optional<guidriver::WindowQuery> q = QueryFrom(c.options, L"title", L"class");
  if (!q) return Usage("give --title and/or --class");
  HWND w = guidriver::WaitForeground(*q, c.timeout_ms);
  if (!w) return Failed(guidriver::LastError());
  Write(stdout, HandleText(w) + "\n");
  return 0;
}

int Closed(const Context& c) {
  std::optional<guidriver::WindowQuery> q = QueryFrom(c.options, L"title", L"class");
  if (!q) return Usage("give --title and/or --class");
  if (!guidriver::WaitWindowGone(*q, c.timeout_ms)) return Failed(guidriver::LastError());
  return 0;
}

int GetTextVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, false, &w)) return rc;
  std::optional<std::wstring> text = guidriver::GetText(w);
  if (!text) return Failed(guidriver::LastError());
  Write(stdout, guidriver::ToUtf8(*text) + "\n");
  return 0;
}

int SetTextVerb(const Context& c) {
  if (!c.options.Has(L"text")) return Usage("settext needs --text");
  HWND w = nullptr;
  if (int rc = Target(c, false, &w)) return rc;
  if (!guidriver::SetText(w, c.options.Get(L"text"))) return Failed(guidriver::LastError());
  return 0;
}

int ClickVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  if (!guidriver::Click(w)) return Failed(guidriver::LastError());
  return 0;
}

int SelectVerb(const Context& c) {
  std::optional<long> index = c.options.Number(L"index");
  if (!index) return Usage("select needs --index N");
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  if (!guidriver::SelectComboItem(w, static_cast<int>(*index))) return Failed(guidriver::LastError());
  return 0;
}

int StateVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  Write(stdout, guidriver::ToUtf8(guidriver::DescribeState(w)) + "\n");
  return 0;
}

int MenuVerb(const Context& c) {
  if (c.options.Has(L"path") == c.options.Has(L"cmd")) return Usage("menu needs --path or --cmd");
  HWND top = nullptr;
  if (int rc = Target(c, false, &top)) return rc;
  bool ok = false;
  if (c.options.Has(L"path")) {
    ok = guidriver::ChooseMenu(top, c.options.Get(L"path"));
  } else {
    std::optional<long> id = c.options.Number(L"cmd");
    if (!id) return Usage("--cmd must be a number");
    ok = guidriver::ChooseMenuId(top, static_cast<UINT>(*id));
  }
  return ok ? 0 : Failed(guidriver::LastError());
}

int ClickAtVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  std::optional<long> x = c.options.Number(L"x"), y = c.options.Number(L"y");
  if (!x || !y) return Usage("clickat needs --x and --y");
  return guidriver::ClickAt(w, static_cast<int>(*x), static_cast<int>(*y)) ? 0 : Failed(guidriver::LastError());
}

int CommandVerb(const Context& c) {
  HWND top = nullptr;
  if (int rc = Target(c, false, &top)) return rc;
  std::optional<long> id = c.options.Number(L"cmd");
  if (!id) return Usage("command needs --cmd N");
  return guidriver::SendCommand(top, static_cast<UINT>(*id)) ? 0 : Failed(guidriver::LastError());
}

int ListDataVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  std::optional<std::vector<LPARAM>> data = guidriver::ReadListViewData(w);
  if (!data) return Failed(guidriver::LastError());
  std::string out;
  for (LPARAM d : *data) out += std::to_string(static_cast<long long>(d)) + "\n";
  Write(stdout, out);
  return 0;
}

int ListOpenVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  std::optional<long> index = c.options.Number(L"index");
  if (!index) return Usage("lvopen needs --index N");
  return guidriver::OpenListViewItem(w, static_cast<int>(*index)) ? 0 : Failed(guidriver::LastError());
}

std::string EscapeCell(const std::string& cell) {
  std::string out;
  for (char ch : cell) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += ch;
    }
  }
  return out;
}

int ListViewVerb(const Context& c) {
  HWND w = nullptr;
  if (int rc = Target(c, true, &w)) return rc;
  std::optional<guidriver::Rows> rows = guidriver::ReadListView(w);
  if (!rows) return Failed(guidriver::LastError());
  std::string out;
  for (const auto& row : *rows) {
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "\t" : "") + EscapeCell(guidriver::ToUtf8(row[i]));
    out += "\n";
  }
  Write(stdout, out);
  return 0;
}

int MsgBoxVerb(const Context& c) {
  std::optional<guidriver::WindowQuery> q = QueryFrom(c.options, L"owner-title", L"owner-class");
  if (!q) return Usage("msgbox needs --owner-title and/or --owner-class");
  int button = 0;
  if (c.options.Has(L"press")) {
    button = guidriver::ButtonIdFromName(c.options.Get(L"press"));
    if (!button) return Usage("unknown button \"" + guidriver::ToUtf8(c.options.Get(L"press")) + "\"");
  }
  // The owner is disabled while its box is up, but stays visible.
  HWND owner = guidriver::FindTopWindow(*q, c.timeout_ms);
  if (!owner) return Failed(guidriver::LastError());
  std::optional<guidriver::MessageBoxInfo> box = guidriver::WaitMessageBox(owner, c.timeout_ms);
  if (!box) return Failed(guidriver::LastError());
  Write(stdout, guidriver::ToUtf8(box->text) + "\n");
  std::fflush(stdout);
  if (button && !guidriver::PressMessageBoxButton(box->hwnd, button)) return Failed(guidriver::LastError());
  return 0;
}

BOOL CALLBACK ListWindow(HWND w, LPARAM lp) {
  if (!::IsWindowVisible(w)) return TRUE;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  wchar_t cls[256] = L"";
  wchar_t title[512] = L"";
  ::GetClassNameW(w, cls, 256);
  ::GetWindowTextW(w, title, 512);
  *reinterpret_cast<std::string*>(lp) += HandleText(w) + "\t" + std::to_string(pid) + "\t" +
                                          guidriver::ToUtf8(cls) + "\t" + guidriver::ToUtf8(title) + "\n";
  return TRUE;
}

int PopupVerb(const Context& c) {
  const DWORD pid = static_cast<DWORD>(c.options.Number(L"pid").value_or(0));
  HWND popup = nullptr;
  auto items = guidriver::ReadPopupMenu(pid, c.timeout_ms, &popup);
  if (!items) return Failed(guidriver::LastError());
  std::string out;
  for (const guidriver::PopupItem& i : *items) {
    if (i.separator) {
      out += "-\n";
      continue;
    }
    out += std::to_string(i.id) + "\t" + ((i.state & MFS_GRAYED) ? "grayed" : "enabled") +
           ((i.state & MFS_CHECKED) ? ",checked" : "") + "\t" + guidriver::ToUtf8(i.text) + "\n";
  }
  Write(stdout, out);
  if (c.options.Get(L"keep") != L"1" && !guidriver::ClosePopupMenu(popup, c.timeout_ms))
    return Failed(guidriver::LastError());
  return 0;
}

int WindowsVerb(const Context&) {
  std::string out;
  ::EnumWindows(&ListWindow, reinterpret_cast<LPARAM>(&out));
  Write(stdout, out);
  return 0;
}

int CaptureVerb(const Context& c) {
  if (!c.options.Has(L"out")) return Usage("capture needs --out FILE.png");
  HWND w = nullptr;
  const bool control = c.options.Has(L"id") || c.options.Has(L"ctl-class");
  if (int rc = Target(c, control, &w)) return rc;
  return guidriver::SaveClientArea(w, c.options.Get(L"out")) ? 0 : Failed(guidriver::LastError());
}

int ScreenshotVerb(const Context& c) {
  if (!c.options.Has(L"out")) return Usage("screenshot needs --out FILE.png");
  if (!guidriver::SaveScreenshot(c.options.Get(L"out"))) return Failed(guidriver::LastError());
  return 0;
}

int PostVerb(const Context& c) {
  const std::optional<long> msg = c.options.Number(L"msg");
  if (!msg) return Usage("post needs --msg N");
  HWND w = nullptr;
  if (int rc = Target(c, false, &w)) return rc;
  const long wp = c.options.Number(L"wparam").value_or(0), lp = c.options.Number(L"lparam").value_or(0);
  if (!::PostMessageW(w, static_cast<UINT>(*msg), static_cast<WPARAM>(wp), static_cast<LPARAM>(lp)))
    return Failed("PostMessage fails");
  return 0;
}

int CopyDataVerb(const Context& c) {
  const std::wstring hex = c.options.Get(L"hex");
  if (hex.size() % 2 != 0) return Usage("--hex needs pairs of hex digits");
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    wchar_t* end = nullptr;
    const std::wstring pair = hex.substr(i, 2);
    const unsigned long v = std::wcstoul(pair.c_str(), &end, 16);
    if (*end != L'\0') return Usage("--hex needs pairs of hex digits");
    bytes.push_back(static_cast<unsigned char>(v));
  }
  HWND w = nullptr;
  if (int rc = Target(c, false, &w)) return rc;
  // the sender: a window of this process, which the target knows nothing of
  znwin::unique_hwnd self(::CreateWindowExW(0, L"STATIC", L"zndriver", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                            ::GetModuleHandleW(nullptr), nullptr));
  if (!self) return Failed("cannot create the sending window");
  COPYDATASTRUCT cds{static_cast<ULONG_PTR>(c.options.Number(L"dwdata").value_or(0)),
                     static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(w, WM_COPYDATA, reinterpret_cast<WPARAM>(self.get()), reinterpret_cast<LPARAM>(&cds),
                             SMTO_NORMAL, c.timeout_ms, &result))
    return Failed("WM_COPYDATA not handled in time");
  Write(stdout, std::to_string(static_cast<unsigned long>(result)) + "\n");
  return 0;
}

// Keys typed as a user would (SendInput), to whichever window has the keyboard focus:
// space-separated strokes, each a key name with "ctrl+", "shift+" and "alt+" in front
// (held around the key). Names: a-z, 0-9, enter, tab, esc, space, back, delete, insert,
// home, end, pgup, pgdn, left, right, up, down, shift, ctrl, alt.
std::optional<WORD> KeyOf(const std::wstring& name) {
  if (name.size() == 1 && ((name[0] >= L'a' && name[0] <= L'z') || (name[0] >= L'0' && name[0] <= L'9')))
    return static_cast<WORD>(std::towupper(name[0]));
  static const std::pair<const wchar_t*, WORD> kNames[] = {
      {L"enter", VK_RETURN}, {L"tab", VK_TAB},     {L"esc", VK_ESCAPE}, {L"space", VK_SPACE},  {L"back", VK_BACK},
      {L"delete", VK_DELETE}, {L"insert", VK_INSERT}, {L"home", VK_HOME}, {L"end", VK_END},   {L"pgup", VK_PRIOR},
      {L"pgdn", VK_NEXT},    {L"left", VK_LEFT},   {L"right", VK_RIGHT}, {L"up", VK_UP},      {L"down", VK_DOWN},
      {L"shift", VK_SHIFT},  {L"ctrl", VK_CONTROL}, {L"alt", VK_MENU}};
  for (const auto& [n, vk] : kNames)
    if (name == n) return vk;
  return std::nullopt;
}

INPUT KeyInput(WORD vk, bool up) {
  INPUT i{};
  i.type = INPUT_KEYBOARD;
  i.ki.wVk = vk;
  i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, 0));
  i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return i;
}

int KeysVerb(const Context& c) {
  std::wstringstream strokes(c.options.Get(L"keys"));
  std::wstring stroke;
  std::vector<INPUT> inputs;
  while (strokes >> stroke) {
    std::vector<WORD> held;
    std::wstring rest = stroke;
    for (;;) {
      const size_t plus = rest.find(L'+');
      if (plus == std::wstring::npos || plus + 1 == rest.size()) break;
      const std::optional<WORD> m = KeyOf(rest.substr(0, plus));
      if (!m || (*m != VK_CONTROL && *m != VK_SHIFT && *m != VK_MENU))
        return Usage("unknown modifier in \"" + guidriver::ToUtf8(stroke) + "\"");
      held.push_back(*m);
      rest = rest.substr(plus + 1);
    }
    const std::optional<WORD> key = KeyOf(rest);
    if (!key) return Usage("unknown key \"" + guidriver::ToUtf8(rest) + "\"");
    for (WORD m : held) inputs.push_back(KeyInput(m, false));
    inputs.push_back(KeyInput(*key, false));
    inputs.push_back(KeyInput(*key, true));
    for (auto it = held.rbegin(); it != held.rend(); ++it) inputs.push_back(KeyInput(*it, true));
  }
  if (inputs.empty()) return Usage("keys needs --keys STROKES");
  if (::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
    return Failed("SendInput fails");
  return 0;
}

// Sets a named event another program waits on (an event that does not exist fails).
int SetEventVerb(const Context& c) {
  if (!c.options.Has(L"name")) return Usage("setevent needs --name NAME");
  znwin::unique_handle e(::OpenEventW(EVENT_MODIFY_STATE, FALSE, c.options.Get(L"name").c_str()));
  if (!e) return Failed("no such event");
  if (!::SetEvent(e.get())) return Failed("SetEvent fails");
  return 0;
}

struct Verb {
  const wchar_t* name;
  int (*run)(const Context&);
  std::vector<const wchar_t*> options;
};

const Verb kVerbs[] = {
    {L"wait", Wait, {ZN_WINDOW_OPTIONS}},
    {L"closed", Closed, {ZN_WINDOW_OPTIONS}},
    {L"front", Front, {ZN_WINDOW_OPTIONS}},
    {L"gettext", GetTextVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS}},
    {L"settext", SetTextVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS, L"text"}},
    {L"click", ClickVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS}},
    {L"select", SelectVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS, L"index"}},
    {L"state", StateVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS}},
    {L"menu", MenuVerb, {ZN_WINDOW_OPTIONS, L"path", L"cmd"}},
    {L"listview", ListViewVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS}},
    {L"clickat", ClickAtVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS, L"x", L"y"}},
    {L"command", CommandVerb, {ZN_WINDOW_OPTIONS, L"cmd"}},
    {L"lvdata", ListDataVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS}},
    {L"lvopen", ListOpenVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS, L"index"}},
    {L"msgbox", MsgBoxVerb, {L"owner-title", L"owner-class", L"pid", L"timeout", L"press"}},
    {L"popup", PopupVerb, {L"pid", L"timeout", L"keep"}},
    {L"windows", WindowsVerb, {}},
    {L"screenshot", ScreenshotVerb, {L"out"}},
    {L"capture", CaptureVerb, {ZN_WINDOW_OPTIONS, ZN_CONTROL_OPTIONS, L"out"}},
    {L"post", PostVerb, {ZN_WINDOW_OPTIONS, L"msg", L"wparam", L"lparam"}},
    {L"copydata", CopyDataVerb, {ZN_WINDOW_OPTIONS, L"hex", L"dwdata"}},
    {L"keys", KeysVerb, {L"keys"}},
    {L"setevent", SetEventVerb, {L"name"}},
};

int Run(const std::vector<std::wstring>& args) {
  if (args.empty()) return Usage("no verb given");
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs)
    if (args[0] == v.name) verb = &v;
  if (!verb) return Usage("unknown verb \"" + guidriver::ToUtf8(args[0]) + "\"");

  Context c;
  std::string error;
  if (!c.options.Parse({args.begin() + 1, args.end()}, &error)) return Usage(error);
  std::string unknown = c.options.Unknown(verb->options);
  if (!unknown.empty()) return Usage(guidriver::ToUtf8(args[0]) + " does not take " + unknown);
  if (c.options.Has(L"timeout")) {
    std::optional<long> ms = c.options.Number(L"timeout");
    if (!ms || *ms < 0) return Usage("--timeout must be a number of milliseconds");
    c.timeout_ms = static_cast<DWORD>(*ms);
  }
  if (c.options.Has(L"pid") && !c.options.Number(L"pid")) return Usage("--pid must be a number");
  return verb->run(c);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "x" and the hex of the UTF-8 bytes ("x" alone for an empty argument)
std::optional<std::wstring> FromHexUtf8(const std::string& token) {
  if (token.empty() || token[0] != 'x' || token.size() % 2 == 0) return std::nullopt;
  std::string hex = token.substr(1);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = Nibble(hex[i]), lo = Nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  if (bytes.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring text(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  return text;
}

int Serve() {
  _setmode(_fileno(stdin), _O_BINARY);
  std::string line;
  for (int ch; (ch = std::fgetc(stdin)) != EOF;) {
    if (ch != '\n') {
      line += static_cast<char>(ch);
      continue;
    }
    Captured captured;
    std::vector<std::wstring> args;
    bool ok = true;
    for (size_t at = 0; at < line.size();) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      std::optional<std::wstring> arg = FromHexUtf8(line.substr(at, end - at));
      if (!arg) ok = false;
      else args.push_back(*arg);
      at = end + 1;
    }
    g_captured = &captured;
    int rc = ok ? Run(args) : Usage("a request line must hold x-prefixed hex-encoded UTF-8 arguments");
    g_captured = nullptr;
    std::string head = "zndriver " + std::to_string(rc) + " " + std::to_string(captured.out.size()) + " " +
                       std::to_string(captured.err.size()) + "\n";
    Write(stdout, head + captured.out + captured.err);
    std::fflush(stdout);
    line.clear();
  }
  return 0;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int argc = 0;
  znwin::unique_hlocal argv_block(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  if (!argv_block) return Failed("cannot read the command line");
  auto** argv = static_cast<wchar_t**>(argv_block.get());
  std::vector<std::wstring> args(argv + 1, argv + argc);
  int rc = args.size() == 1 && args[0] == L"serve" ? Serve() : Run(args);
  std::fflush(stdout);
  return rc;
}
