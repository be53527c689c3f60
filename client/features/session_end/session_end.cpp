#include "features/session_end/session_end.h"

#include <mutex>

namespace znclient::session_end {
namespace {
std::mutex g_moved_mu;
std::wstring g_moved_text;

DWORD period(const std::wstring& ini, const wchar_t* section, const wchar_t* key, DWORD def, int least) {
  const int v = static_cast<int>(::GetPrivateProfileIntW(section, key, static_cast<INT>(def), ini.c_str()));
  if (v < 0) return def;
  return static_cast<DWORD>(v < least ? least : v);
}
}  // namespace

timings read_timings(const std::wstring& ini_path) {
  timings t;
  if (ini_path.empty()) return t;
  t.logoff_wait_ms = period(ini_path, L"ZNClient", L"TimeOut_Logoff", t.logoff_wait_ms, 0);
  t.idle_check_ms = period(ini_path, L"Temp", L"Test_IdleCheck", t.idle_check_ms, 20);
  t.countdown_step_ms = period(ini_path, L"Temp", L"Test_CountdownStep", t.countdown_step_ms, 20);
  return t;
}

void keep_moved_session_text(const std::wstring& text) {
  std::lock_guard g(g_moved_mu);
  g_moved_text = text;
}

std::wstring moved_session_text() {
  std::lock_guard g(g_moved_mu);
  return g_moved_text;
}

}  // namespace znclient::session_end
