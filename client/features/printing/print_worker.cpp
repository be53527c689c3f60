/*
 * Runs one background thread that takes packets from a queue and, by their command, either prints
 * a received document or downloads a reader package. A print job is checked, inflated, written to
 * disk and given to the reader; without a reader it is parked and the browser window is asked to
 * offer a download. A download goes from the file list through one request per file to an answer
 * per file, with run_ deciding when the run is over. The UI thread shares the two queues, the stop
 * flag, the progress window handle and the start lock with the worker. Packets are handled
 * strictly one after another, so the inflate buffer and the run state need no lock.
 */
#include "features/printing/print_worker.h"

#include <algorithm>
#include <exception>

#include <commctrl.h>

#include "app/language.h"
#include "features/printing/printer_setup.h"
#include "log/znlog.h"
#include "progress/progress_ids.h"
#include "protocol/packet.h"
#include "string_ids.h"

namespace znclient::printing {

using zncore::bucket;
using zncore::bucket_stream;
using zncore::stream_mode;
namespace proto = zncore::protocol;
namespace pr = zncore::printing;

namespace {

// write_whole appends this to the target path, and the renames and deletes in this file must build
// the same name to find the file again.
constexpr const wchar_t* kStagingSuffix = L".zndownload";

// Creates the folders above a file, not the file itself: the loop stops before the last component.
// For "a", "b", "c.dll" it makes root\a and then root\a\b. A folder that already exists counts as
// made, so files of one package can share folders.
bool make_folders(const std::wstring& root, const std::vector<std::string>& components) {
  std::wstring path = root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    path += L"\\" + widen(components[i]);
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

// Carries the process to look for into the EnumWindows callback and brings back whether a window
// was hidden.
struct reader_search {
  DWORD pid;
  bool hidden;
};

// Returning TRUE lets the enumeration go on, FALSE ends it, so at most one window is hidden per
// pass. Invisible windows and those with an empty rectangle are passed over, since hiding them
// would end the search before the window the user sees is found.
BOOL CALLBACK hide_reader_window(HWND w, LPARAM l) {
  auto* s = reinterpret_cast<reader_search*>(l);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(w, &owner);
  RECT rc{};
  if (owner != s->pid || !::IsWindowVisible(w) || !::GetWindowRect(w, &rc) || ::IsRectEmpty(&rc)) return TRUE;
  ::ShowWindow(w, SW_HIDE);
  s->hidden = true;
  return FALSE;
}

}  // namespace

// Only stores its arguments; the event and the thread are made by the first post, so a client that
// gets no print packet runs no extra thread.
PrintWorker::PrintWorker(zncore::bucket_pool& pool, HWND browser, print_setup setup, request_sink sink,
                         std::function<std::uint32_t()> session)
    : pool_(pool), browser_(browser), setup_(std::move(setup)), sink_(std::move(sink)), session_(std::move(session)) {}

PrintWorker::~PrintWorker() {
  {
    // Held while stopping, so a post on another thread cannot start a worker or queue a chain once
    // the shutdown has begun.
    std::lock_guard<std::mutex> g(start_lock_);
    stop_ = true;
    if (thread_) {
      ::SetEvent(event_.get());
      // The worker may be inside a SendMessage to this (the UI) thread: serve sent messages
      // while waiting, or both would wait for ever.
      HANDLE h = thread_.get();
      // A result of WAIT_OBJECT_0 + 1 means a sent message is waiting. PeekMessageW delivers it to
      // its window procedure as a side effect, and PM_NOREMOVE leaves posted messages in the
      // queue. The loop ends when the thread handle is signalled; after that the queues can be
      // emptied without the worker.
      while (::MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG m;
        ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
      }
    }
  }
  while (bucket* p = queue_.pop()) zncore::release_chain(pool_, zncore::chain_head(p));
  while (bucket* p = parked_.pop()) zncore::release_chain(pool_, zncore::chain_head(p));
}

// The caller gives up the chain whatever happens: it is queued, or released here when the worker
// is stopping, cannot start or the push fails. A null packet is ignored.
void PrintWorker::post(bucket* packet) noexcept {
  if (!packet) return;
  packet = zncore::chain_head(packet);
  std::lock_guard<std::mutex> g(start_lock_);
  // A failed start leaves thread_ empty, so the next post tries again; an event that was already
  // made is reused.
  if (!stop_ && !thread_) {
    if (!event_) event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (event_) thread_.reset(::CreateThread(nullptr, 0, &PrintWorker::threadproc_lt_task, this, 0, nullptr));
    if (!thread_) znlog::log_syserr(L"threadproc_lt_task|start fails");
  }
  if (stop_ || !thread_ || !queue_.push(packet)) {
    znlog::log("threadproc_lt_task|packet dropped|worker not running");
    zncore::release_chain(pool_, packet);
    return;
  }
  ::SetEvent(event_.get());
}

// Each chain goes through post, which releases it if it cannot be queued, so no job is lost track
// of between the two queues. A job that still finds no reader is parked again by print_data.
void PrintWorker::release_parked() noexcept {
  std::size_t moved = 0;
  while (bucket* p = parked_.pop()) {
    post(p);
    ++moved;
  }
  znlog::log("threadproc_lt_task|parked jobs released|%u", static_cast<unsigned>(moved));
}

void PrintWorker::drop_oldest_parked() noexcept {
  if (bucket* p = parked_.pop()) {
    znlog::log("threadproc_lt_task|oldest parked job dropped");
    zncore::release_chain(pool_, p);
  }
}

// Sends the package type and the configured language under the current session. An exception while
// building or sending the packet becomes false, so the caller sees one kind of failure.
bool PrintWorker::request_package(std::uint32_t type) {
  proto::DownPdfRdRecord r;
  r.session = session_();
  r.first = type;
  r.second = static_cast<std::uint32_t>(setup_.language);
  try {
    return sink_(proto::build_packet(pool_, r));
  } catch (...) {
    znlog::log("threadproc_lt_task|building a packet fails");
    return false;
  }
}

DWORD WINAPI PrintWorker::threadproc_lt_task(void* self) {
  static_cast<PrintWorker*>(self)->run();
  return 0;
}

void PrintWorker::run() {
  // Read once per thread, so a change of ToTestVp in the ini file has no effect on a worker
  // already running.
  test_mode_ = profile_int(setup_, L"ToTestVp", 0);
  for (;;) {
    if (::WaitForSingleObject(event_.get(), INFINITE) == WAIT_FAILED) {
      znlog::log_syserr(L"threadproc_lt_task|ret_wait == WAIT_FAILED");
      return;
    }
    // The auto-reset event can merge several posts into one wake-up, so the queue is emptied
    // before waiting again; taking one packet per wake-up could leave others lying. stop_ is
    // checked between jobs, and what is still queued then is released by the destructor.
    while (!stop_) {
      bucket* p = queue_.pop();
      if (!p) break;
      // An exception must not leave the thread function, as that would end the process. A failed
      // job is logged and the next one goes on; its chain has already been released by the guard
      // in handle.
      try {
        handle(p);
      } catch (const std::exception& e) {
        znlog::log("threadproc_lt_task|job fails|%s", e.what());
      } catch (...) {
        znlog::log("threadproc_lt_task|job fails|unknown exception");
      }
    }
    if (stop_) return;
  }
}

void PrintWorker::handle(bucket* packet) {
  // The chain goes back to the pool on every path unless print_data parked it.
  struct give_back {
    zncore::bucket_pool& pool;
    bucket* p;
    ~give_back() {
      if (p) zncore::release_chain(pool, p);
    }
  } guard{pool_, packet};
  const auto h = proto::peek_header(pool_, packet);
  // A header that cannot be read counts as command 0 and takes the default branch, where the guard
  // releases the chain.
  switch (h ? h->command : 0) {
    case proto::eCmdSendPrintData:
      // After parking, the chain belongs to parked_; clearing the guard keeps it from being
      // released a second time.
      if (print_data(packet)) guard.p = nullptr;
      break;
    case proto::eCmdDownPdfRdList:
      file_list(packet);
      break;
    case proto::eCmdDownPdfRdSucc:
      package_file(packet);
      break;
    case proto::eCmdDownPdfRdFail:
      package_failure(packet);
      break;
    default:
      break;
  }
}

// On success the data lies under the staging name only, and the caller does the move: print_data
// at once, package files in end_of_run. On failure false is returned and a partly written file is
// deleted.
bool PrintWorker::write_whole(const std::wstring& path, const std::uint8_t* data, std::size_t n) {
  // Written under a temporary name and moved into place only when complete, so a reader never
  // sees half a file.
  const std::wstring part = path + kStagingSuffix;
  {
    // CREATE_ALWAYS empties a staged file left from before, and share mode 0 keeps other processes
    // from opening it while it is being written.
    znwin::unique_file f(::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
      znlog::log_syserr(L"threadproc_lt_task|create fails|%ls", part.c_str());
      return false;
    }
    std::size_t done = 0;
    while (done < n) {
      // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 16,777,216
      // bytes. 40,000,000 bytes make two full pieces and one of 6,445,568.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 24));
      DWORD put = 0;
      if (!::WriteFile(f.get(), data + done, chunk, &put, nullptr) || put != chunk) {
        znlog::log_syserr(L"threadproc_lt_task|write fails|%ls", part.c_str());
        // The handle shares nothing, so it must be closed before the file can be deleted.
        f.reset();
        ::DeleteFileW(part.c_str());
        return false;
      }
      done += put;
    }
  }
  return true;
}

// True means the chain was parked and must not be released; every other outcome, printed or not,
// returns false. The cheap checks of reader and printer come before the decoding and inflating.
bool PrintWorker::print_data(bucket* packet) {
  const reader rd = find_reader(setup_);
  if (rd.path.empty()) {
    // If the push fails the job is given up, and false lets handle release the chain.
    if (!parked_.push(packet)) return false;
    znlog::log("eCmdSendPrintData|no reader|job parked");
    // Only the job that makes the count 1 raises the question; later ones wait for the same
    // answer. The flag is set before the message is posted, so the UI thread finds it when it
    // handles the message.
    if (parked_.count() == 1) {
      download_by_print_job = true;
      ::PostMessageW(browser_, WM_BROWSER_DOWNPDFRD, 1, 0);
    }
    return true;
  }
  // Mode 0 prints silently to the default printer. In any other mode the reader just opens the
  // document, so the printer checks below are skipped.
  const int print_mode = profile_int(setup_, L"PrintMode", 0);
  std::wstring printer = default_printer();
  if (print_mode == 0 && printer.empty()) {
    znlog::log("eCmdSendPrintData|GetDefaultPrinter fails");
    ::PostMessageW(browser_, WM_BROWSER_PRINT_WARN, 10, 0);
    return false;
  }
  if (print_mode == 0 && is_platform_printer(printer)) {
    ::PostMessageW(browser_, WM_BROWSER_PRINT_WARN, 10, 0);
    return false;
  }
  proto::SendPrintDataRecord r;
  if (!pr::read_print_data(pool_, packet, r)) {
    znlog::log("eCmdSendPrintData|decode fails");
    return false;
  }
  // Test mode stops after decoding: nothing is inflated, written or printed.
  if (test_mode_) {
    znlog::log("testing of the virtual print:%s", r.file_name.value.c_str());
    return false;
  }
  const auto& data = r.data.bytes;
  znlog::log("eCmdSendPrintData|FileName:%s; FileSize:%d; CompressedLen:%d|PaperSize:%d; Orientation:%d; Copies:%d",
             r.file_name.value.c_str(), static_cast<int>(r.file_size), static_cast<int>(data.size()), r.paper_size,
             r.orientation, r.copies);
  std::uint32_t produced = 0;
  // document_ is reused from job to job and only grows, so it may be longer than this document.
  // The later write therefore takes r.file_size and not the size of the buffer.
  const pr::inflate_result ir = pr::inflate_document(data.data(), data.size(), r.file_size, document_, produced);
  if (ir != pr::inflate_result::ok) {
    // Printing what did not inflate would print garbage or an older document's tail.
    znlog::log("eCmdSendPrintData|uncomp_len(%d) != FileSize(%d)|%s|not printed", static_cast<int>(produced),
               static_cast<int>(r.file_size), pr::inflate_result_text(ir));
    return false;
  }
  const std::wstring folder = setup_.program_folder + L"\\tempdoc";
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    znlog::log_syserr(L"eCmdSendPrintData|tempdoc cannot be made");
    return false;
  }
  const std::wstring path = folder + L"\\" + widen(pr::tempdoc_name(++counter_, r.file_name.value));
  if (!write_whole(path, document_.data(), r.file_size)) return false;
  if (!::MoveFileExW((path + kStagingSuffix).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    znlog::log_syserr(L"eCmdSendPrintData|move into place fails");
    ::DeleteFileW((path + kStagingSuffix).c_str());
    return false;
  }
  znlog::log("eCmdSendPrintData|written|%s", narrow(path).c_str());

  znwin::unique_handle process;
  DWORD pid = 0;
  if (print_mode != 0) {
    start_reader(rd, path, false, process, pid);
    return false;
  }
  // The send returns only when the browser window has dealt with it. prepare_default_printer reads
  // the default printer afresh afterwards, so a change made during the dialog is honoured.
  if (profile_int(setup_, L"NoSelPrinter", 0) == 0) ::SendMessageW(browser_, WM_BROWSER_DEFPRINTER, 0, 0);
  print_request req;
  req.paper_mode = r.paper_mode;
  req.form_name = r.form_name.value;
  req.paper_size = r.paper_size;
  req.orientation = r.orientation;
  req.copies = r.copies;
  req.geometry = {r.paper_mode, widen(r.form_name.value), r.form_width, r.form_height, r.area_left,
                  r.area_top, r.area_right, r.area_bottom};
  // False comes back only when the user cancelled the form dialog; a printer whose settings cannot
  // be changed does not stop the job.
  if (!prepare_default_printer(setup_, req, browser_)) return false;
  if (!start_reader(rd, path, true, process, pid) || rd.kind != 1) return false;
  // The Adobe-type reader shows a window even when told to print: hide the first one it opens.
  reader_search sr{pid, false};
  // Looks up to ten times with half a second before each look, about five seconds in all, and
  // stops early when the reader exits. reader_hidden_ keeps its value between jobs, so after one
  // success later jobs skip the wait.
  for (int attempt = 0; attempt < 10 && !reader_hidden_; ++attempt) {
    if (::WaitForSingleObject(process.get(), 500) != WAIT_TIMEOUT) break;
    ::EnumWindows(&hide_reader_window, reinterpret_cast<LPARAM>(&sr));
    reader_hidden_ = sr.hidden;
  }
  return false;
}

void PrintWorker::file_list(bucket* packet) {
  proto::DownPdfRdListRecord r;
  bucket_stream s(pool_, packet, stream_mode::read);
  if (!proto::decode_packet(s, r)) {
    znlog::log("eCmdDownPdfRdList|decode fails");
    return;
  }
  // A run left unfinished leaves no staged file behind.
  for (const std::string& name : run_.take_staged())
    ::DeleteFileW((setup_.program_folder + L"\\" + widen(name) + kStagingSuffix).c_str());
  std::vector<std::string> paths;
  // Each name from the server is turned into a path below the program folder or refused; refused
  // names show up below as the difference between the two sizes.
  for (const std::string& name : r.file_names.items) {
    const auto c = pr::package_file_components(r.package_type, r.language, name);
    if (c.empty()) {
      znlog::log("eCmdDownPdfRdList|name refused|%s", name.c_str());
      continue;
    }
    paths.push_back(pr::join_components(c));
  }
  // Kept for end_of_run, which must know the package type when the last file is answered.
  run_type_ = r.package_type;
  run_.begin(paths);
  progress_text(0, load_text(IDS_DIALOG_LINK_DOWNPDFRD3));
  // Each file is worth 20 units, matching the step set next: three files give a range of 0 to 60,
  // and each answered file moves the bar by 20.
  progress_bar(PBM_SETRANGE32, 0, static_cast<LPARAM>(20 * r.file_names.items.size()));
  progress_bar(PBM_SETSTEP, 20, 0);
  progress_bar(PBM_SETPOS, 0, 0);
  znlog::log("eCmdDownPdfRdList|type:%u|files:%u|refused:%u", static_cast<unsigned>(r.package_type),
             static_cast<unsigned>(paths.size()), static_cast<unsigned>(r.file_names.items.size() - paths.size()));
  // One refusal is enough: with five names and one refused, paths holds four, the run is reset and
  // failure is posted before any file is requested. An empty list ends the same way.
  if (paths.size() != r.file_names.items.size() || paths.empty()) {
    // A package with a refused name is incomplete: it is never put in place.
    run_.begin({});
    ::PostMessageW(browser_, WM_BROWSER_DOWNPDFRD_END, 0, 0);
    return;
  }
  // The text sent is the same joined path that was given to run_.begin, so the name in the answer
  // can be compared directly.
  for (const std::string& p : paths) {
    proto::DownPdfRdFileRecord q;
    q.session = session_();
    q.text = p;
    try {
      sink_(proto::build_packet(pool_, q));
    } catch (...) {
      znlog::log("eCmdDownPdfRdList|building a packet fails");
    }
  }
}

void PrintWorker::package_file(bucket* packet) {
  proto::DownPdfRdSuccRecord r;
  bucket_stream s(pool_, packet, stream_mode::read);
  if (!proto::decode_packet(s, r)) {
    znlog::log("eCmdDownPdfRdSucc|decode fails");
    return;
  }
  znlog::log("eCmdDownPdfRdSucc|FileName:%s; FileSize:%d; CompressedLen:%d", r.file_name.c_str(),
             static_cast<int>(r.file_size), static_cast<int>(r.compressed_len));
  const auto c = pr::confined_components(r.file_name);
  bool ok = false;
  // The name must be confined to the program folder, belong to the current run and already be in
  // joined form, because it is used as a path below.
  if (c.empty() || !run_.expects(r.file_name) || pr::join_components(c) != r.file_name) {
    // Never asked for, or not a name below the program folder: nothing is written.
    znlog::log("eCmdDownPdfRdSucc|name refused|%s", r.file_name.c_str());
    // An unexpected name leaves the run untouched. An expected one in another form falls through
    // with ok still false and counts as a failed file, so the run can still end.
    if (c.empty() || !run_.expects(r.file_name)) return;
  } else {
    std::uint32_t produced = 0;
    const pr::inflate_result ir =
        pr::inflate_document(r.data.bytes.data(), r.data.bytes.size(), r.file_size, document_, produced);
    if (ir != pr::inflate_result::ok) {
      znlog::log("eCmdDownPdfRdSucc|uncomp_len(%d) != FileSize(%d)|%s", static_cast<int>(produced),
                 static_cast<int>(r.file_size), pr::inflate_result_text(ir));
    } else {
      // Folders come first, as CreateFileW does not make them. The file stays staged until
      // end_of_run.
      ok = make_folders(setup_.program_folder, c) &&
           write_whole(setup_.program_folder + L"\\" + widen(r.file_name), document_.data(), r.file_size);
    }
  }
  progress_file(ok ? IDS_DIALOG_LINK_DOWNPDFRD4 : IDS_DIALOG_LINK_DOWNPDFRD5, r.file_name);
  end_of_run(run_.answer(r.file_name, ok));
}

void PrintWorker::package_failure(bucket* packet) {
  proto::DownPdfRdFailRecord r;
  bucket_stream s(pool_, packet, stream_mode::read);
  if (!proto::decode_packet(s, r)) return;
  // Tests for a prefix. find_reader accepts the downloaded mini reader only when this value is 1,
  // so writing 2 shuts it out.
  if (r.text.rfind("minipdfreader", 0) == 0) write_profile_int(setup_, L"PdfRdDownCmpl", 2);
  progress_file(IDS_DIALOG_LINK_DOWNPDFRD5, r.text);
  end_of_run(run_.answer(r.text, false));
}

// Called after every answer, but does nothing until the run has succeeded or failed.
void PrintWorker::end_of_run(pr::download_run::state st) {
  using state = pr::download_run::state;
  if (st != state::succeeded && st != state::failed) return;
  const std::vector<std::string> staged = run_.take_staged();
  bool ok = st == state::succeeded;
  // The whole package or nothing: only now do the files take their real names.
  for (const std::string& name : staged) {
    const std::wstring path = setup_.program_folder + L"\\" + widen(name);
    // After one failed move the remaining files are no longer moved. The delete that follows
    // removes their staged copies; for a file already moved it finds nothing.
    if (ok && !::MoveFileExW((path + kStagingSuffix).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      znlog::log_syserr(L"eCmdDownPdfRdSucc|move into place fails|%ls", path.c_str());
      ok = false;
    }
    ::DeleteFileW((path + kStagingSuffix).c_str());
  }
  // Written after the moves and before the end message, so print jobs released by that message
  // already find the mini reader enabled.
  if (ok && run_type_ == pr::kAdobeMini) write_profile_int(setup_, L"PdfRdDownCmpl", 1);
  znlog::log("threadproc_lt_task|download run ends|%s", ok ? "complete" : "failed");
  ::PostMessageW(browser_, WM_BROWSER_DOWNPDFRD_END, ok ? 1 : 0, 0);
}

// The window belongs to the UI thread: texts go by a bounded send (the UI thread may be
// waiting for this worker), the bar's values by posting.
void PrintWorker::progress_text(int control, const std::wstring& text) noexcept {
  // The UI thread can change the handle at any time, so it is read once and that copy is used
  // throughout.
  const HWND w = progress_.load();
  if (!w) return;
  // Control 0 stands for the window itself, whose text is its title.
  const HWND target = control ? ::GetDlgItem(w, control) : w;
  DWORD_PTR ignored = 0;
  if (target)
    ::SendMessageTimeoutW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000,
                          &ignored);
}

// These messages carry plain numbers and no pointers, so nothing has to outlive the post.
void PrintWorker::progress_bar(UINT msg, WPARAM w, LPARAM l) noexcept {
  const HWND dlg = progress_.load();
  if (const HWND bar = dlg ? ::GetDlgItem(dlg, IDC_PROGRESS_BAR) : nullptr) ::PostMessageW(bar, msg, w, l);
}

void PrintWorker::progress_file(UINT format, const std::string& name) noexcept {
  if (!progress_.load()) return;
  try {
    std::wstring line = load_text(format);
    // The name is put in by replacement and not by a format function, so percent signs in it do no
    // harm. A text without the marker is shown unchanged.
    const auto at = line.find(L"%s");
    if (at != std::wstring::npos) line.replace(at, 2, widen(name));
    progress_text(IDC_PROGRESS_TEXT, line);
    progress_bar(PBM_STEPIT, 0, 0);
  } catch (...) {
    // no memory for a status line: the download goes on without it
  }
}

}  // namespace znclient::printing
