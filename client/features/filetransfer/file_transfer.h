// The transfers the server asks for (download 142, upload 143): each runs on its own thread,
// reaches the host agent through AgentLink (directly, or through a relay the gateway opens),
// asks the browser for the local side by WM_USER+91 and shows the outcome there; an upload's
// outcome also goes back to the server (155). A transfer that runs longer than a second shows
// its bytes and rate with a Cancel, which stops the stream and removes the partial file.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filetransfer/transfer_rules.h"
#include "net/local_handover.h"

namespace znclient::filetransfer {

inline constexpr UINT WM_BROWSER_TRANSFER = WM_USER + 91;

// wParam of WM_USER+91.
enum transfer_request : WPARAM {
  kDownloadSucceeded = 1,
  kDownloadFailed = 2,
  kUploadSucceeded = 3,
  kUploadFailed = 4,
  kChooseSource = 5,   // lParam: transfer_choice*
  kChooseFolder = 6,   // lParam: transfer_choice*
};

// The user's choice for one transfer, filled on the browser's thread.
struct transfer_choice {
  zncore::filetransfer::kind what = zncore::filetransfer::kind::file;
  std::wstring path;
  bool chosen = false;
};

// The choices transfer threads are asking for: the browser fills one only while its thread
// offers it (any process can send WM_USER+91 with any lParam).
inline net::local_handover transfer_choices;

// How the client reaches the agents: directly, or through the gateway of the log-on.
struct transfer_route {
  bool gateway = false;
  std::string gateway_address;  // host name or dotted address
  std::uint16_t gateway_port = 0;
};

// Called on a transfer's thread with an upload's task id and result (1 or 0).
using report_fn = std::function<void(std::uint32_t task_id, std::uint32_t result)>;

class transfers {
 public:
  transfers();
  ~transfers();
  transfers(const transfers&) = delete;
  transfers& operator=(const transfers&) = delete;

  void set_browser(HWND browser, report_fn report);
  // Starts the transfer's thread; does not wait.
  void start(zncore::filetransfer::transfer_params params, const transfer_route& route);
  // Cancels every transfer and waits up to `ms` for their threads, serving the messages they
  // send to this thread meanwhile. No report reaches the server afterwards.
  void stop(DWORD ms);

  struct shared;

 private:
  std::shared_ptr<shared> shared_;
};

// CFileChoose (dialog 366), modal: IDOK with the choice's path and kind (an empty path when
// the path named nothing), or IDCANCEL.
INT_PTR show_file_choose(HWND owner, transfer_choice& choice);

// WM_USER+91 on the browser's thread: the outcome boxes and the two choices.
LRESULT handle_transfer_message(HWND browser, WPARAM wp, LPARAM lp);

// The source of an upload in the chooser's rules: a path ending in "\" or naming an existing
// folder is a folder (with a trailing "\"), an existing file a file; anything that matches
// nothing gives an empty path. False when the dialog should stay open (a folder path that
// matches nothing).
bool resolve_choice(std::wstring& path, zncore::filetransfer::kind& what);

}  // namespace znclient::filetransfer
