// Printing on the browser's UI thread: the status window of each document (141), the hand-over
// of print and package packets to the worker, and the browser messages of the feature
// (WM_USER+74 settings, +75 reader question, +76 end of a download, +77 warning, +85 a status
// window closed, +90 printer choice and +94 paper set-up on behalf of the worker).
//
// Threads: everything here runs on the UI thread except the worker it owns (print_worker.h).
// The status map has a mutex as the feature asks, although only this thread touches it.
#pragma once
#include "win/handles/handles.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "features/printing/print_worker.h"
#include "progress/progress_dialog.h"
#include "win/dialog/dialog.h"

namespace znclient::printing {

// CDlgVpStatus: one per document while the server works on it.
class CDlgVpStatus : public znwin::Dialog {
 public:
  CDlgVpStatus(HWND browser, std::wstring document) : browser_(browser), document_(std::move(document)) {}
  void set_state(std::uint32_t state);

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnClose() override;

 private:
  HWND browser_;
  std::wstring document_;
};

// CDlgDefPrinter: the user picks the printer the job goes to.
class CDlgDefPrinter : public znwin::Dialog {
 public:
  explicit CDlgDefPrinter(const print_setup& s) : setup_(s) {}

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  const print_setup& setup_;
};

// CDlgPms: the paper of a form the printer does not know yet.
class CDlgPms : public znwin::Dialog {
 public:
  CDlgPms(const print_setup& s, HWND browser, std::wstring printer, const form_geometry& g)
      : setup_(s), browser_(browser), printer_(std::move(printer)), geometry_(g) {}

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  bool form_passes() const;
  const print_setup& setup_;
  HWND browser_;
  std::wstring printer_;
  form_geometry geometry_;
};

// CDlgPdfRdSelector: confirms the package DefPdfRd selects; the type, or -1 when cancelled.
class CDlgPdfRdSelector : public znwin::Dialog {
 public:
  CDlgPdfRdSelector(const print_setup& s, bool retry, bool by_print_job)
      : setup_(s), retry_(retry), by_print_job_(by_print_job) {}

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  const print_setup& setup_;
  bool retry_, by_print_job_;
};

// CDlgVPSetup: print mode, printer binding and preferred reader.
class CDlgVPSetup : public znwin::Dialog {
 public:
  CDlgVPSetup(const print_setup& s, HWND browser, PrintWorker* worker) : setup_(s), browser_(browser), worker_(worker) {}

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  void enable_binding(bool on);
  const print_setup& setup_;
  HWND browser_;
  PrintWorker* worker_;
};

class PrintFeature {
 public:
  PrintFeature(HWND browser, zncore::bucket_pool& pool, request_sink sink, std::function<std::uint32_t()> session);
  ~PrintFeature();
  void set_setup(print_setup s) { setup_ = std::move(s); }

  // 135, 137, 139, 140: to the worker (a 135 first closes its document's status window).
  void post(zncore::bucket* packet, const std::string& document_for_135);
  // 141
  void status(const std::string& document, std::uint32_t state);
  // The feature's browser messages; false for any other.
  bool on_message(UINT msg, WPARAM w, LPARAM l, LRESULT& result);
  std::size_t status_windows() const;

 private:
  PrintWorker& worker();
  void ask_download(WPARAM mode);
  void end_download(bool ok);
  void close_download_progress();
  void remove_status(const std::wstring& doc);

  HWND browser_;
  zncore::bucket_pool& pool_;
  request_sink sink_;
  std::function<std::uint32_t()> session_;
  print_setup setup_;
  std::unique_ptr<PrintWorker> worker_;
  mutable std::mutex status_lock_;
  std::map<std::wstring, std::unique_ptr<CDlgVpStatus>> status_;
  bool setup_open_ = false;
  std::unique_ptr<CProgressDlg> download_progress_;
};

}  // namespace znclient::printing
