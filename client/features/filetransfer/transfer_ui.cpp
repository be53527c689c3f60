// WM_USER+91 on the browser's thread: the outcome boxes, CFileChoose (dialog 366) for an
// upload's source and the system's folder browser for a download's folder.
#include "features/filetransfer/file_transfer.h"

#include <shellapi.h>
#include <shlobj.h>

#include "app/language.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "features/filetransfer/file_transfer_ids.h"
#include "win/dialog/dialog.h"
#include "win/handles/handles.h"
#include "string_ids.h"

namespace znclient::filetransfer {

namespace ft = zncore::filetransfer;

namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\vant";
constexpr wchar_t kLastFolderValue[] = L"TransferFolder";

// The first call returns the length with the terminator, which is cut off again: "C:\a\" needs 6
// bytes and leaves 5 characters. A failed conversion gives an empty string. Characters the ANSI
// code page lacks are lost, so use it for log text and not for paths that are opened.
std::string narrow(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return out;
}

// The folder the user saved to last, where the folder browser opens.
std::wstring last_folder() {
  return znwin::reg_text(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, MAX_PATH - 1).value_or(L"");
}

// Only a convenience for the next download: when the key cannot be opened, the transfer goes on
// and the old folder stays. The size is in bytes and includes the terminator, so "D:\" is stored
// as (3 + 1) * 2 = 8 bytes.
void remember_folder(const std::wstring& folder) {
  HKEY raw = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                        nullptr) != ERROR_SUCCESS)
    return;
  znwin::unique_hkey key(raw);
  ::RegSetValueExW(key.get(), kLastFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

// The start folder can be selected only once the browser window exists, hence the wait for
// BFFM_INITIALIZED. TRUE says that data is a path string and not an item list.
int CALLBACK browse_callback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED && data)
    ::SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

// The system's folder browser (file-system folders only); the path ends in "\"; empty when
// the user cancelled.
std::wstring browse_folder(HWND owner, const std::wstring& start) {
  // Kept in a local because BROWSEINFOW holds only a pointer to the text, which must stay valid
  // until the browser closes. The same goes for the caller's start string passed in lParam.
  const std::wstring title = load_text(IDS_CHOOSE_SAVE_PATH);
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = &browse_callback;
  // Zero makes browse_callback leave the selection alone, so the browser opens at its own default.
  info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
  if (!list) return {};
  wchar_t path[MAX_PATH] = {};
  const BOOL ok = ::SHGetPathFromIDListW(list, path);
  ::CoTaskMemFree(list);
  // Also guarantees that the string below is not empty, which back() needs.
  if (!ok || !path[0]) return {};
  // A drive root already ends in "\"; every other folder gets one.
  std::wstring folder(path);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

// Lets the user type, browse for or drop the source of an upload. All three ways end in the path
// field, and OK alone judges what stands there, through resolve_choice(). The choice is written
// only when OK is accepted, so a cancelled dialog leaves it as it was.
class CFileChoose : public znwin::Dialog {
 public:
  explicit CFileChoose(transfer_choice& choice) : choice_(choice) {}

  INT_PTR Show(HWND owner) { return DoModal(::GetModuleHandleW(nullptr), IDD_FILE_CHOOSE, owner); }

 protected:
  Result OnInitDialog(HWND) override {
    ::SetWindowTextW(hwnd(), load_text(IDS_CHOOSE_FILE_CAPTION).c_str());
    const std::pair<int, UINT> texts[] = {
        {IDC_FC_TYPE_LABEL, IDS_STC_CHOOSE_TYPE}, {IDC_FC_FILE, IDS_CHOOSE_TYPE_FILE},
        {IDC_FC_FOLDER, IDS_CHOOSE_TYPE_DIR},     {IDC_FC_PATH_LABEL, IDS_STC_CHOOSE_PATHF},
        {IDC_FC_BROWSE, IDS_CHOOSE_BTN_BROWSER},  {IDOK, IDS_TRANSFER_OK},
        {IDCANCEL, IDS_CANCEL},
    };
    for (const auto& [id, text] : texts) SetItemText(id, load_text(text).c_str());
    ::CheckRadioButton(hwnd(), IDC_FC_FILE, IDC_FC_FOLDER, IDC_FC_FILE);
    ::DragAcceptFiles(hwnd(), TRUE);
    ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return NotHandled();
  }

  Result OnCommand(int id, int code, HWND) override {
    // BN_CLICKED is 0, the code that Enter and Escape also arrive with, so the keys pass this test
    // like clicks; edit notifications do not.
    if (code != BN_CLICKED) return NotHandled();
    if (id == IDCANCEL) {  // Cancel, Escape or the close box: no choice
      End(IDCANCEL);
      return TRUE;
    }
    if (id == IDC_FC_BROWSE) {
      browse();
      return TRUE;
    }
    if (id == IDOK) {
      std::wstring path = ItemText(IDC_FC_PATH);
      // The kind follows from the path, not from the radio buttons, which only decide which
      // browser the Browse button opens.
      ft::kind what = ft::kind::file;
      // False clears the field and keeps the dialog open for another try. A path that names
      // nothing can also return true with an empty path: the dialog then ends with IDOK and
      // handle_transfer_message() shows the failure box.
      if (!resolve_choice(path, what)) {
        SetItemText(IDC_FC_PATH, L"");
        return TRUE;
      }
      choice_.path = path;
      choice_.what = what;
      End(IDOK);
      return TRUE;
    }
    return NotHandled();
  }

  Result OnMessage(UINT msg, WPARAM wp, LPARAM) override {
    if (msg != WM_DROPFILES) return NotHandled();
    HDROP drop = reinterpret_cast<HDROP>(wp);
    wchar_t path[MAX_PATH] = {};
    // Index 0 takes the first item of the drop; further items are ignored. The path only fills the
    // field, and OK still has to confirm it.
    if (::DragQueryFileW(drop, 0, path, MAX_PATH)) SetItemText(IDC_FC_PATH, path);
    ::DragFinish(drop);
    return TRUE;
  }

 private:
  void browse() {
    if (::IsDlgButtonChecked(hwnd(), IDC_FC_FOLDER) == BST_CHECKED) {
      std::wstring folder = browse_folder(hwnd(), std::wstring());
      if (!folder.empty()) SetItemText(IDC_FC_PATH, folder.c_str());
      return;
    }
    // Must start empty, since the dialog takes the buffer's content as the initial file name.
    wchar_t path[MAX_PATH] = {};
    OPENFILENAMEW open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = hwnd();
    open.lpstrFile = path;
    open.nMaxFile = MAX_PATH;
    open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    if (::GetOpenFileNameW(&open)) SetItemText(IDC_FC_PATH, path);
  }

  transfer_choice& choice_;
};

// The browser stays above other windows while a transfer asks or tells something.
class topmost_while {
 public:
  explicit topmost_while(HWND w) : w_(w) {
    ::SetWindowPos(w_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // Runs on every way out of the handler, so no break in its switch can leave the browser above
  // other windows.
  ~topmost_while() {
    ::SetWindowPos(w_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // A copy would take the browser out of the topmost band when it died, while the first object
  // still counts on it.
  topmost_while(const topmost_while&) = delete;
  topmost_while& operator=(const topmost_while&) = delete;

 private:
  HWND w_;
};

void box(HWND owner, UINT text) {
  ::MessageBoxW(owner, load_text(text).c_str(), load_text(IDS_CHOOSE_INFO_WARNING).c_str(),
                MB_OK | MB_TOPMOST);
}

}  // namespace

INT_PTR show_file_choose(HWND owner, transfer_choice& choice) {
  CFileChoose dialog(choice);
  return dialog.Show(owner);
}

// The answer travels in the choice and not in the return value, which is 0 in every case. A choice
// has to be claimed before a field of it is touched, because lParam is just a number until the
// claim confirms it. The outcome requests do not read lParam and so need no claim.
LRESULT handle_transfer_message(HWND browser, WPARAM wp, LPARAM lp) {
  auto* choice = reinterpret_cast<transfer_choice*>(lp);
  if ((wp == kChooseSource || wp == kChooseFolder) && !transfer_choices.claim(choice)) {
    znlog::log("file transfer|WM_USER+91 no transfer thread sent; ignored");
    return 0;
  }
  topmost_while above(browser);
  switch (wp) {
    case kDownloadSucceeded: box(browser, IDS_FILE_DOWNLOAD_SUCCEED); break;
    case kDownloadFailed: box(browser, IDS_FILE_DOWNLOAD_FAILED); break;
    case kUploadSucceeded: box(browser, IDS_FILE_UPLOAD_SUCCEED); break;
    case kUploadFailed: box(browser, IDS_FILE_UPLOAD_FAILED); break;
    case kChooseSource: {
      if (!choice) break;
      if (show_file_choose(browser, *choice) != IDOK) break;
      if (choice->path.empty()) {
        box(browser, IDS_FILE_CHOOSE_FAILED);
        break;
      }
      // Set last and only with a usable path; on the other ways out chosen keeps the value the
      // sender gave it.
      choice->chosen = true;
      break;
    }
    case kChooseFolder: {
      if (!choice) break;
      const std::wstring start = last_folder();
      std::wstring folder = browse_folder(browser, start);
      znlog::log("file transfer|folder browser|from:%s|chosen:%s", narrow(start).c_str(),
                 narrow(folder).c_str());
      if (folder.empty()) break;  // cancelled: no choice
      remember_folder(folder);
      choice->what = ft::kind::folder;
      choice->path = folder;
      choice->chosen = true;
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace znclient::filetransfer
