// Stand-in PDF reader, answering the command lines the client uses:
//   FoxitReader.exe "doc.pdf"                    open the document for the user
//   FoxitReader.exe /p [/h] [/pt "printer"] "doc.pdf"   print it silently
// Printing is real: the document's bytes go to the named (else the default) printer through
// the spooler as one RAW job, so the job reaches the print system as a reader's would. Each
// start appends one line to pdfreader-calls.txt beside the program (ZN_PDFREADER_LOG names
// another file): "open|PATH|BYTES", "print|PRINTER|PATH|BYTES|job N" or "...|fails N".
// Exit status 0 when done, 1 when the document could not be read or printed, 2 bad usage.
#include <windows.h>
#include <winspool.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring log_path() {
  wchar_t env[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"ZN_PDFREADER_LOG", env, MAX_PATH) > 0) return env;
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring p(self);
  return p.substr(0, p.find_last_of(L'\\') + 1) + L"pdfreader-calls.txt";
}

void record(const std::wstring& line) {
  const std::wstring text = line + L"\r\n";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  HANDLE f = ::CreateFileW(log_path().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(f);
}

bool read_all(const std::wstring& path, std::vector<char>& out) {
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = ::GetFileSizeEx(f, &size) && size.QuadPart < (1LL << 30);
  if (ok) {
    out.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (::ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
  }
  ::CloseHandle(f);
  return ok;
}

// One RAW job of the bytes; the job id, or 0 with GetLastError set.
DWORD print_raw(const std::wstring& printer, const std::wstring& title, const std::vector<char>& bytes) {
  HANDLE h = nullptr;
  if (!::OpenPrinterW(const_cast<wchar_t*>(printer.c_str()), &h, nullptr)) return 0;
  DOC_INFO_1W doc{const_cast<wchar_t*>(title.c_str()), nullptr, const_cast<wchar_t*>(L"RAW")};
  DWORD job = ::StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc));
  bool ok = job != 0 && ::StartPagePrinter(h);
  DWORD put = 0;
  ok = ok && ::WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &put) &&
       put == bytes.size();
  const DWORD err = ::GetLastError();
  if (job) {
    ::EndPagePrinter(h);
    ::EndDocPrinter(h);
  }
  ::ClosePrinter(h);
  ::SetLastError(err);
  return ok ? job : 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 2;
  bool print = false;
  std::wstring printer, document;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"/p") print = true;
    else if (a == L"/h") continue;
    else if (a == L"/pt" && i + 1 < argc) { print = true; printer = argv[++i]; }
    else document = a;
  }
  ::LocalFree(argv);
  if (document.empty()) return 2;
  std::vector<char> bytes;
  if (!read_all(document, bytes)) {
    record((print ? L"print||" : L"open|") + document + L"|unreadable");
    return 1;
  }
  const std::wstring size = std::to_wstring(bytes.size());
  if (!print) {
    record(L"open|" + document + L"|" + size);
    return 0;
  }
  if (printer.empty()) {
    wchar_t name[512] = {};
    DWORD n = 512;
    if (::GetDefaultPrinterW(name, &n)) printer = name;
  }
  const std::wstring slash = document.substr(document.find_last_of(L"\\/") + 1);
  const DWORD job = printer.empty() ? 0 : print_raw(printer, slash, bytes);
  const DWORD err = job ? 0 : ::GetLastError();
  record(L"print|" + printer + L"|" + document + L"|" + size + L"|" +
         (job ? L"job " + std::to_wstring(job) : L"fails " + std::to_wstring(err)));
  return job ? 0 : 1;
}
