// Process-wide language state. Any thread may load texts, so the state sits behind a mutex
// that load_text also holds: a language change cannot free a library under a running load.
#include "app/language.h"

#include <mutex>

namespace {

struct language_state {
  std::mutex lock;
  znwin::unique_hmodule library;
  std::wstring path;  // of the loaded library, to keep it when the same language is asked again
};

language_state& state() {
  static language_state s;
  return s;
}

HINSTANCE program_module() { return ::GetModuleHandleW(nullptr); }

HINSTANCE current_locked(const language_state& s) {
  return s.library ? s.library.get() : program_module();
}

std::wstring join(const std::wstring& folder, const std::wstring& relative) {
  if (folder.empty()) return relative;
  const wchar_t last = folder.back();
  return (last == L'\\' || last == L'/') ? folder + relative : folder + L"\\" + relative;
}

}  // namespace

std::wstring language_library_path(int languageIndex) {
  switch (languageIndex) {
    case 1: return L"languages\\znresource_cn.dll";
    case 2: return L"languages\\znresource_hk.dll";
    default: return L"languages\\znresource_en.dll";
  }
}

HMODULE load_language_library(const std::wstring& programFolder, int languageIndex) {
  const std::wstring path = join(programFolder, language_library_path(languageIndex));
  language_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.library && _wcsicmp(s.path.c_str(), path.c_str()) == 0) return s.library.get();
  // No code runs from these libraries, but dialogs need a real module handle, so it is
  // mapped as an image rather than as a data file.
  znwin::unique_hmodule loaded(::LoadLibraryW(path.c_str()));
  if (!loaded) return nullptr;
  s.library = std::move(loaded);  // frees the previous language
  s.path = path;
  return s.library.get();
}

HINSTANCE resource_module() {
  language_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return current_locked(s);
}

void unload_language_library() {
  language_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.library.reset();
  s.path.clear();
}

std::wstring load_text_from(HINSTANCE module, UINT id) {
  if (!module) return {};
  // With a zero buffer size LoadStringW hands out a pointer into the resource itself, so a
  // text of any length comes back whole.
  const wchar_t* text = nullptr;
  const int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return {};
  return std::wstring(text, static_cast<size_t>(n));
}

std::wstring load_text(UINT id) {
  language_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  std::wstring text = load_text_from(current_locked(s), id);
  if (text.empty() && s.library) text = load_text_from(program_module(), id);
  return text;
}
