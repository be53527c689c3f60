// The print and reader-download worker (`threadproc_lt_task`): writes each received document
// into "tempdoc", prepares the default printer and hands the document to the PDF reader;
// stages the files of a reader package and puts them in place when the whole package came.
//
// Threads: the user-interface thread (the dispatcher) hands each 135/137/139/140 packet over
// with post(); the first call starts the worker thread. Chains cross through a pointer queue
// and an auto-reset event; from then on the worker owns them. The worker alone touches the
// work buffers, the document counter and the reader's process data. It talks to the browser
// by posting (WM_USER+75, +76, +77) and by sending (WM_USER+90, +94, which wait for a modal
// dialog, so jobs are handled strictly one after another). Parked jobs (no reader yet) wait
// in their own queue; the UI thread moves them back or drops the oldest.
#pragma once
#include "win/handles/handles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "buffers/bucket_stream.h"
#include "buffers/ptr_queue.h"
#include "net/local_handover.h"
#include "printing/print_rules.h"

namespace znclient::printing {

// Browser messages of printing (WM_USER + n).
inline constexpr UINT WM_BROWSER_VPSETUP = WM_USER + 74;
inline constexpr UINT WM_BROWSER_DOWNPDFRD = WM_USER + 75;       // wParam 1 print job, 0 button, 2 retry
inline constexpr UINT WM_BROWSER_DOWNPDFRD_END = WM_USER + 76;   // wParam 1 success
inline constexpr UINT WM_BROWSER_PRINT_WARN = WM_USER + 77;      // wParam 10
inline constexpr UINT WM_BROWSER_VPSTATUS_CLOSED = WM_USER + 85; // wParam the status window
inline constexpr UINT WM_BROWSER_DEFPRINTER = WM_USER + 90;
inline constexpr UINT WM_BROWSER_PMS = WM_USER + 94;             // wParam printer name, lParam form_geometry*
// WM_USER+94's answer when the user gave the form up (Cancel, Escape, close box): the job ends.
inline constexpr LRESULT kPmsCancelled = 2;
// The form records the worker is asking about: the browser reads the two pointers of
// WM_USER+94 only while the worker offers them (any process can send that message).
inline net::local_handover pms_requests;

// What CDlgPms is given.
struct form_geometry {
  std::uint32_t paper_mode = 0;
  std::wstring form_name;
  std::int32_t width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0;
};

struct print_setup {
  std::wstring program_folder;  // no trailing separator
  std::wstring ini_path;        // Config.ini
  int language = 0;
};

// Takes a request chain (136, 138): queues it while connected, otherwise gives it back.
using request_sink = std::function<bool(zncore::bucket* chain)>;

class PrintWorker {
 public:
  PrintWorker(zncore::bucket_pool& pool, HWND browser, print_setup setup, request_sink sink,
              std::function<std::uint32_t()> session);
  ~PrintWorker();
  PrintWorker(const PrintWorker&) = delete;
  PrintWorker& operator=(const PrintWorker&) = delete;

  // Takes the chain in every case; starts the thread on the first call.
  void post(zncore::bucket* packet) noexcept;

  // UI thread. A download succeeded: the parked jobs go back to the worker. The user
  // cancelled: the oldest parked job is dropped.
  void release_parked() noexcept;
  void drop_oldest_parked() noexcept;
  std::size_t parked() const { return parked_.count(); }
  // The download was asked for by a print job (cleared by the settings' download button).
  std::atomic<bool> download_by_print_job{false};

  // UI thread: asks the server for a package (136); false when not sent.
  bool request_package(std::uint32_t type);
  // UI thread: the download progress window the worker reports files in (nullptr: none).
  void set_progress_window(HWND w) noexcept { progress_.store(w); }

 private:
  static DWORD WINAPI threadproc_lt_task(void* self);
  void run();
  void handle(zncore::bucket* packet);
  // true when the packet was parked (the worker no longer owns it)
  bool print_data(zncore::bucket* packet);
  void file_list(zncore::bucket* packet);
  void package_file(zncore::bucket* packet);
  void package_failure(zncore::bucket* packet);
  void end_of_run(zncore::printing::download_run::state s);
  // The progress window's title or status line and its bar; nothing when none is open.
  void progress_text(int control, const std::wstring& text) noexcept;
  void progress_bar(UINT msg, WPARAM w, LPARAM l) noexcept;
  void progress_file(UINT format, const std::string& name) noexcept;
  bool write_whole(const std::wstring& path, const std::uint8_t* data, std::size_t n);

  zncore::bucket_pool& pool_;
  const HWND browser_;
  const print_setup setup_;
  const request_sink sink_;
  const std::function<std::uint32_t()> session_;
  zncore::ptr_queue<zncore::bucket> queue_;
  zncore::ptr_queue<zncore::bucket> parked_;
  zncore::printing::download_run run_;
  std::uint32_t run_type_ = 0;                // worker thread only
  std::vector<std::uint8_t> document_;        // worker thread only; only grows
  std::uint32_t counter_ = 0;                 // worker thread only
  bool reader_hidden_ = false;                // worker thread only
  int test_mode_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<HWND> progress_{nullptr};
  mutable std::mutex start_lock_;
  znwin::unique_handle event_;
  znwin::unique_handle thread_;
};

}  // namespace znclient::printing
