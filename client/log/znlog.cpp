/*
 * Formats each log call into one line and appends it to a file, with an optional copy to standard
 * output. The logging calls check the level first, then hand the message to ansi_entry or
 * wide_entry, which hold the lock while the line is numbered and written. Path and line counters
 * are shared under that lock; the level and echo switches are atomics read without it. Wide text
 * becomes ANSI before writing, so both kinds share one file.
 */
#include "log/znlog.h"

// before <windows.h>: it brings <winsock2.h> first
#include "win/handles/handles.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "buffers/diag.h"

namespace znlog {

namespace {

class critical_section {
 public:
  critical_section() { ::InitializeCriticalSection(&cs_); }
  ~critical_section() { ::DeleteCriticalSection(&cs_); }
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;
  void enter() { ::EnterCriticalSection(&cs_); }
  void leave() { ::LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

struct log_state {
  critical_section lock;
  std::wstring path;  // empty: the program folder's "znclient.log"
  std::uint32_t ansi_lines = 0;
  std::uint32_t wide_lines = 0;
};

// Made on first use, which is thread-safe, and gone only at process end.
log_state& state() {
  static log_state s;
  return s;
}

// Holds the lock for its whole lifetime, so numbering, writing and moving the file aside form one
// step and numbers appear in file order.
class state_guard {
 public:
  state_guard() : s_(state()) { s_.lock.enter(); }
  ~state_guard() { s_.lock.leave(); }
  log_state* operator->() { return &s_; }
  log_state& get() { return s_; }

 private:
  log_state& s_;
};

std::atomic<int> g_debug{0};
std::atomic<bool> g_echo{true};

bool enabled() { return g_debug.load(std::memory_order_relaxed) != 0; }

std::wstring program_folder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return L".";
    // A result equal to the buffer size means the path was cut, so the loop doubles the buffer,
    // 260 to 520 and on, until it fits.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  const auto slash = buf.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : buf.substr(0, slash);
}

std::string to_ansi(std::wstring_view w) {
  if (w.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // needed.
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring from_ansi(std::string_view a) {
  if (a.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), w.data(), n);
  return w;
}

// The system's text for `code` without its line end; empty when the system has none.
std::wstring system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  znwin::unique_hlocal owner(text);
  if (n == 0 || !text) return {};
  std::wstring s(text, n);
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n')) s.pop_back();
  return s;
}

// with_year must match the format: seven numbers with the year, six without.
std::string stamp(const char* format, const SYSTEMTIME& t, bool with_year) {
  char buf[64];
  if (with_year)
    std::snprintf(buf, sizeof buf, format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
  else
    std::snprintf(buf, sizeof buf, format, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

// The counter is printed as signed, so 2147483647 is followed by -2147483648.
std::string line_prefix(std::uint32_t number) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return "[" + std::to_string(static_cast<std::int32_t>(number)) + ":" +
         stamp("%02d_%02d %02d_%02d_%02d_%03d", now, false) + "][thread: " +
         std::to_string(static_cast<int>(::GetCurrentThreadId())) + "]";
}

std::wstring backup_path(const std::wstring& path) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  // Drops the last four characters as the extension: "znclient.log" becomes "znclient" plus the
  // time and ".log". A path of four characters or fewer is kept whole.
  const std::wstring base = path.size() > 4 ? path.substr(0, path.size() - 4) : path;
  return base + from_ansi(stamp("%4d_%02d_%02d %02d_%02d_%02d_%03d", now, true)) + L".log";
}

// Appends one line (ending in "\n") to the console and the file; called under the lock.
void write_line(log_state& s, const std::string& line) {
  if (g_echo.load(std::memory_order_relaxed)) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  std::string bytes;
  bytes.reserve(line.size() + 8);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Only a bare "\n" gains a "\r", so "a\r\nb\n" becomes "a\r\nb\r\n".
    if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) bytes += '\r';
    bytes += line[i];
  }

  if (s.path.empty()) s.path = program_folder() + L"\\znclient.log";
  LARGE_INTEGER size{};
  {
    // Append-only access puts each write at the current end of the file, even if another process
    // has added to it since.
    znwin::unique_file f(::CreateFileW(s.path.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return;
    DWORD written = 0;
    ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Measured after the write, so the line that passes the limit stays in the old file: 2097152
    // bytes stay, 2097153 are moved.
    if (!::GetFileSizeEx(f.get(), &size)) return;
  }
  // Moved after the close: an open file cannot be renamed. A failed move keeps the file.
  if (size.QuadPart > kRotateAbove) ::MoveFileW(s.path.c_str(), backup_path(s.path).c_str());
}

void ansi_entry(std::string_view message) {
  state_guard s;
  std::string line = line_prefix(s->ansi_lines++);
  line.append(message.substr(0, kMessageChars));
  line += '\n';
  write_line(s.get(), line);
  ::SetLastError(0);
}

// The error comes as a parameter because locking and allocating here could change the thread's
// last error. The cut applies to the message alone; the error suffix is added after it.
void wide_entry(DWORD error, std::wstring_view message) {
  state_guard s;
  const std::string prefix = line_prefix(s->wide_lines++);
  std::wstring body(message.substr(0, kMessageChars));
  if (error != 0) body += L" ###### " + std::to_wstring(static_cast<int>(error)) + L" - " + system_text(error);
  write_line(s.get(), prefix + to_ansi(body) + "\n");
  ::SetLastError(0);
}

void core_sink(std::string_view message, bool with_system_error) {
  if (!enabled()) return;
  // Read before from_ansi, whose system calls could replace the code.
  const DWORD error = ::GetLastError();
  if (with_system_error)
    wide_entry(error, from_ansi(message.substr(0, kMessageChars)));
  else
    ansi_entry(message);
}

}  // namespace

void set_path(const std::wstring& path) {
  state_guard s;
  s->path = path;
}

void set_file_in_program_folder(const wchar_t* file_name) { set_path(program_folder() + L"\\" + file_name); }

// Settles the default path just as write_line does, so the answer is the file the next line goes
// to unless set_path comes between.
std::wstring path() {
  state_guard s;
  if (s->path.empty()) s->path = program_folder() + L"\\znclient.log";
  return s->path;
}

void set_debug(int level) { g_debug.store(level, std::memory_order_relaxed); }
int debug_level() { return g_debug.load(std::memory_order_relaxed); }
void set_echo(bool on) { g_echo.store(on, std::memory_order_relaxed); }

void log(const char* format, ...) {
  if (!enabled()) return;
  char buf[kMessageChars + 1];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) buf[0] = '\0';
  buf[kMessageChars] = '\0';
  ansi_entry(buf);
}

void log_syserr(const wchar_t* format, ...) {
  if (!enabled()) return;
  // Taken first: nothing of ours may run between the caller's failure and this read.
  const DWORD error = ::GetLastError();
  wchar_t buf[kMessageChars + 1];
  buf[0] = L'\0';
  va_list ap;
  va_start(ap, format);
  // The runtime's own wide formatter, for the Windows meaning of %s; it leaves a cut
  // message unterminated.
  ::_vsnwprintf(buf, kMessageChars, format, ap);
  va_end(ap);
  // The formatter was given 1023 characters, so index 1023 is free for the terminator, and a
  // shorter message keeps its own earlier one.
  buf[kMessageChars] = L'\0';
  wide_entry(error, buf);
}

// Reports from the core obey the level too, since core_sink checks it on each call.
void install_core_sink() { zncore::diag::set_sink(&core_sink); }

}  // namespace znlog
