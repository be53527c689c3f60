#include "features/printing/printer_setup.h"

#include <winspool.h>

#include <cstdio>
#include <memory>

#include "app/ansi_text.h"
#include "log/znlog.h"
#include "win/compat/compat.h"

namespace znclient::printing {

namespace pr = zncore::printing;

namespace {

// Lets unique_ptr close printer handles, which need ClosePrinter and not CloseHandle.
struct printer_closer {
  void operator()(HANDLE h) const noexcept { ::ClosePrinter(h); }
};
using unique_printer = std::unique_ptr<void, printer_closer>;

// Asks for full access first and falls back to the default rights, so a user who may not
// administer the printer still gets a handle. The result is empty when both attempts fail.
unique_printer open_printer(const std::wstring& name) {
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (::OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &h, &access)) return unique_printer(h);
  if (::OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &h, nullptr)) return unique_printer(h);
  return nullptr;
}

// A folder of that name, or a path whose attributes cannot be read, counts as no file.
bool file_exists(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring user_value(const wchar_t* key) {
  return znwin::reg_text(HKEY_CURRENT_USER, key, nullptr, MAX_PATH - 1).value_or(L"");
}

// Creates the key if it is missing, including the levels above it, and opens it otherwise. A null
// name sets the key's default value.
bool set_user_value(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
  HKEY raw = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
      ERROR_SUCCESS)
    return false;
  znwin::unique_hkey k(raw);
  return ::RegSetValueExW(k.get(), name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
}

bool set_user_text(const wchar_t* key, const wchar_t* name, const std::wstring& v) {
  // The registry wants the length in bytes with the closing zero: ten characters give 22 bytes.
  return set_user_value(key, name, REG_SZ, v.c_str(), static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}

// The per-user settings of step "level 9", or the driver's defaults when there are none yet;
// `apply` changes them; stored back as the per-user defaults when `store`.
template <typename F>
void with_settings(const std::wstring& printer, bool store, F apply) {
  // apply runs at most once, before this function returns, and not at all when the printer cannot
  // be opened or its settings cannot be read. Callers must therefore give the variables it fills a
  // sensible start value.
  unique_printer h = open_printer(printer);
  if (!h) return;
  const std::string n = narrow(printer);
  DWORD needed = 0;
  ::GetPrinterW(h.get(), 9, nullptr, 0, &needed);
  const DWORD err = ::GetLastError();
  // The sizing call is meant to fail for lack of a buffer; any other error means there is no size
  // to work with.
  if (err != ERROR_INSUFFICIENT_BUFFER) return;
  // PRINTER_INFO_9W holds a single pointer, 4 bytes in a 32-bit process and 8 in a 64-bit one. A
  // size of 4, or one below the structure, leaves no room for a DEVMODE behind it.
  if (needed == 4 || needed < sizeof(PRINTER_INFO_9W)) {
    // no per-user settings yet: the driver's defaults
    const LONG size = ::DocumentPropertiesW(nullptr, h.get(), const_cast<wchar_t*>(printer.c_str()), nullptr,
                                            nullptr, 0);
    // With mode 0 the call returns the bytes needed, which include the driver's private data
    // behind the public DEVMODEW. A plain DEVMODEW variable could be too small.
    if (size <= 0) {
      znlog::log("DocumentProperties fail|default printer:%s", n.c_str());
      return;
    }
    znwin::unique_hlocal block(::LocalAlloc(LPTR, static_cast<SIZE_T>(size)));
    auto* dm = static_cast<DEVMODEW*>(block.get());
    if (!dm || ::DocumentPropertiesW(nullptr, h.get(), const_cast<wchar_t*>(printer.c_str()), dm, nullptr,
                                     DM_OUT_BUFFER) != IDOK) {
      znlog::log("DocumentProperties fail|default printer:%s", n.c_str());
      return;
    }
    apply(*dm);
    if (!store) return;
    // info only points into block, so block has to live until SetPrinterW has returned.
    PRINTER_INFO_9W info{dm};
    if (::SetPrinterW(h.get(), 9, reinterpret_cast<BYTE*>(&info), 0))
      znlog::log("SetPrinter success(DocumentProperties)|default printer:%s", n.c_str());
    else
      znlog::log("SetPrinter fail(DocumentProperties)|default printer:%s", n.c_str());
    return;
  }
  znwin::unique_hlocal block(::LocalAlloc(LPTR, needed));
  if (!block) {
    znlog::log("eCmdSendPrintData|LocalAlloc fails");
    return;
  }
  auto* info = static_cast<PRINTER_INFO_9W*>(block.get());
  // pDevMode points into the same block, so apply changes the settings in place and the whole
  // block can be handed back to SetPrinterW.
  if (!::GetPrinterW(h.get(), 9, static_cast<BYTE*>(block.get()), needed, &needed) || !info->pDevMode) {
    znlog::log("GetPrinter fail|pPrinterInfo->pDevMode == NULL|default printer:%s", n.c_str());
    return;
  }
  apply(*info->pDevMode);
  if (!store) return;
  if (::SetPrinterW(h.get(), 9, static_cast<BYTE*>(block.get()), 0))
    znlog::log("SetPrinter success|default printer:%s", n.c_str());
  else
    znlog::log("SetPrinter fail|default printer:%s", n.c_str());
}

}  // namespace

std::wstring widen(const std::string& s) { return ansi_to_wide(s); }

std::string narrow(const std::wstring& w) { return wide_to_ansi(w); }

// The fallback applies when the key or the file is missing; text that is not a number reads as 0.
// The file is asked on every call, so changed settings count from the next call on.
int profile_int(const print_setup& s, const wchar_t* key, int fallback) {
  return static_cast<int>(::GetPrivateProfileIntW(L"ZNClient", key, fallback, s.ini_path.c_str()));
}

void write_profile_int(const print_setup& s, const wchar_t* key, int value) {
  const std::wstring v = std::to_wstring(value);
  if (!::WritePrivateProfileStringW(L"ZNClient", key, v.c_str(), s.ini_path.c_str()))
    znlog::log_syserr(L"printing|writing a profile value fails");
}

std::wstring default_printer() {
  wchar_t name[261] = {};
  // Counts characters with the closing zero, so names of up to 260 fit. A longer name fails like a
  // missing default printer and gives an empty string.
  DWORD n = 261;
  if (!::GetDefaultPrinterW(name, &n)) return {};
  return name;
}

bool set_default_printer(const std::wstring& name) { return ::SetDefaultPrinterW(name.c_str()) != FALSE; }

std::vector<std::wstring> printer_names() {
  std::vector<std::wstring> out;
  DWORD needed = 0, count = 0;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  ::EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
  if (needed == 0) return out;
  // The buffer holds the records and, behind them, the strings they point to. The names are copied
  // into out before it goes away.
  std::vector<BYTE> buf(needed);
  if (!::EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count)) return out;
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
  for (DWORD i = 0; i < count; ++i)
    if (info[i].pPrinterName) out.emplace_back(info[i].pPrinterName);
  return out;
}

// Yields no forms when the file is missing, unreadable or over 1,048,576 bytes; callers then treat
// the form as unbound.
std::vector<pr::user_form> read_user_forms(const print_setup& s) {
  znwin::unique_file f(::CreateFileW((s.program_folder + L"\\userform.ini").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return {};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.get(), &size) || size.QuadPart > (1 << 20)) return {};
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!text.empty() && !::ReadFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) return {};
  // Cuts the text to what was really read, so no zero bytes reach the parser if the file shrank in
  // between. For an empty file the read is skipped and got stays 0.
  text.resize(got);
  return pr::parse_user_forms(text);
}

bool append_user_form(const print_setup& s, const pr::user_form& form) {
  std::string line = pr::format_user_form(form);
  // An empty line means the form could not be formatted; nothing is written then.
  if (line.empty()) return false;
  std::string crlf;
  // Turns each line feed into a carriage return and line feed, since WriteFile does no
  // translation: "a\n" grows from two bytes to three.
  for (char c : line) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // FILE_APPEND_DATA puts the write at the end whatever the file holds, and OPEN_ALWAYS creates
  // the file for the first form.
  znwin::unique_file f(::CreateFileW((s.program_folder + L"\\userform.ini").c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
  DWORD put = 0;
  if (!f || !::WriteFile(f.get(), crlf.data(), static_cast<DWORD>(crlf.size()), &put, nullptr) || put != crlf.size()) {
    znlog::log_syserr(L"printing|userform.ini|append fails");
    return false;
  }
  return true;
}

// Reads without storing; 0 means the settings could not be read.
int current_paper(const std::wstring& printer) {
  int paper = 0;
  with_settings(printer, false, [&](DEVMODEW& dm) { paper = dm.dmPaperSize; });
  return paper;
}

// False only when the user cancelled the form dialog. A missing printer, or one that cannot be
// opened, gives true, and the job goes on with the settings as they are.
bool prepare_default_printer(const print_setup& s, const print_request& r, HWND browser) {
  const std::wstring printer = default_printer();
  if (printer.empty() || !open_printer(printer)) return true;
  const std::string printer_narrow = narrow(printer);
  int bound = 0;
  if (pr::paper_by_form(r.paper_mode)) {
    // Looks up the paper bound to this printer and form name; 0 or less means none is recorded,
    // and the user is asked.
    if (!r.form_name.empty()) bound = pr::find_user_form(read_user_forms(s), printer_narrow, r.form_name);
    if (r.form_name.empty() || bound <= 0) {
      // Both pointers are offered only for the length of this block. The send waits for the
      // answer, so the printer name and the geometry stay valid while the browser window reads
      // them.
      net::handover_scope name(pms_requests, printer.c_str()), form(pms_requests, &r.geometry);
      if (::SendMessageW(browser, WM_BROWSER_PMS, reinterpret_cast<WPARAM>(printer.c_str()),
                         reinterpret_cast<LPARAM>(&r.geometry)) == kPmsCancelled) {
        znlog::log("eCmdSendPrintData|CDlgPms cancelled|the job ends");
        return false;
      }
    }
  }
  // Stays false if with_settings never calls the lambda, so no form is recorded from settings that
  // were not read.
  bool record = false;
  int recorded_paper = 0;
  with_settings(printer, true, [&](DEVMODEW& dm) {
    // dm is fetched after the dialog has closed, so the current paper given here already includes
    // a change stored there.
    const pr::paper_change c = pr::decide_paper(r.paper_mode, r.paper_size, bound, dm.dmPaperSize, r.form_name.empty());
    // The driver heeds only members whose bit is set in dmFields. The paper bit is therefore set
    // or cleared below to match the decision, while orientation and copies always apply.
    dm.dmFields |= DM_ORIENTATION | DM_COPIES;
    if (c.set_paper) {
      dm.dmFields |= DM_PAPERSIZE;
      dm.dmPaperSize = static_cast<short>(c.paper);
    } else {
      dm.dmFields &= ~DM_PAPERSIZE;
    }
    record = c.record_form;
    // Taken after the change above, so it is the paper the job will use, whether newly set or left
    // as it was.
    recorded_paper = dm.dmPaperSize;
    dm.dmOrientation = r.orientation;
    dm.dmCopies = r.copies;
  });
  // Binds the form name to the paper for later jobs on this printer. A failed append is only
  // logged there and does not hold up this job.
  if (record) append_user_form(s, {printer_narrow, r.form_name, recorded_paper});
  return true;
}

// Returns the path with kind 1 for the Adobe type and 0 for the Foxit type; start_reader and
// print_data choose their behaviour by it. An empty path means no reader, which makes print_data
// park the job.
reader find_reader(const print_setup& s) {
  auto foxit = [&]() -> std::wstring {
    for (const wchar_t* sub : {L"\\foxitpdfrd_enu\\FoxitReader.exe", L"\\foxitpdfrd_chs\\FoxitReader.exe"})
      if (file_exists(s.program_folder + sub)) return s.program_folder + sub;
    return {};
  };
  auto adobe = [&]() -> std::wstring {
    for (const wchar_t* key : {L"software\\adobe\\acrobat reader\\7.0\\installpath",
                               L"software\\adobe\\acrobat reader\\8.0\\installpath",
                               L"software\\adobe\\acrobat reader\\9.0\\installpath"}) {
      HKEY raw = nullptr;
      if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &raw) != ERROR_SUCCESS) continue;
      ::RegCloseKey(raw);
      const std::wstring path = user_value(key) + L"\\AcroRd32.exe";
      if (file_exists(path)) return path;
      // The first key that opens decides. If the 7.0 key exists but its program is gone, 8.0 and
      // 9.0 are not tried, and the search goes on with the downloaded mini reader.
      break;
    }
    // end_of_run writes 1 once a mini reader package is in place; a missing value or the 2 of a
    // failed download ends the search here.
    if (profile_int(s, L"PdfRdDownCmpl", 0) != 1) return {};
    // the downloaded mini reader, registered for this user at its first use
    const std::wstring folder = s.program_folder + L"\\minipdfreader";
    const DWORD one = 1;
    // The writes are chained, so the first failure skips the rest, and the mini reader is then not
    // offered.
    const bool ok =
        set_user_value(L"software\\adobe\\acrobat reader\\7.0\\AdobeViewer", L"EULA", REG_DWORD, &one, sizeof one) &&
        set_user_text(L"software\\adobe\\acrobat reader\\7.0\\installpath", nullptr, folder) &&
        set_user_text(L"software\\adobe\\acrobat reader\\7.0\\Language\\next", nullptr,
                      s.language == 1 ? L"RdLang32.CHS" : L"AcroRd32.dll");
    const std::wstring path = folder + L"\\AcroRd32.exe";
    return ok && file_exists(path) ? path : std::wstring();
  };
  // DefPdfRd 0 leaves out the Adobe type. Any other value, or none, tries it first and still falls
  // back to Foxit.
  if (profile_int(s, L"DefPdfRd", 1) != 0) {
    if (std::wstring p = adobe(); !p.empty()) return {p, 1};
  }
  if (std::wstring p = foxit(); !p.empty()) return {p, 0};
  return {};
}

// On success the caller owns the process handle, which print_data waits on. On failure both output
// parameters stay as they were.
bool start_reader(const reader& r, const std::wstring& document, bool silent, znwin::unique_handle& process,
                  DWORD& process_id) {
  // Both paths are quoted because they may contain spaces. A silent job of kind 1 gives
  // "C:\r\AcroRd32.exe" /p /h "C:\t\a.pdf", while kind 0 gets /p alone.
  std::wstring cmd = L"\"" + r.path + L"\"";
  if (silent) cmd += r.kind == 0 ? L" /p " : L" /p /h ";
  else cmd += L" ";
  cmd += L"\"" + document + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = silent ? SW_HIDE : SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant. The program path is also passed separately, so it is not guessed from the command
  // line.
  if (!::CreateProcessW(r.path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    znlog::log_syserr(L"eCmdSendPrintData|CreateProcess fails");
    return false;
  }
  ::CloseHandle(pi.hThread);
  process.reset(pi.hProcess);
  process_id = pi.dwProcessId;
  return true;
}

}  // namespace znclient::printing
