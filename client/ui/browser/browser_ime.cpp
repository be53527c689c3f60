// The browser's side of the local input method (features/ime): the input window lives as
// long as the browser, and the browser gives it the connectors it tracks. UI thread only.
#include "browser/browser_dialog.h"

#include "app/client_app.h"
#include "features/ime/im_setup.h"
#include "features/ime/ime_window.h"
#include "log/znlog.h"
#include "skin_engine.h"

namespace znclient {

namespace {
HWND window_of(std::uint32_t v) { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(v)); }
std::uint32_t handle_value(HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(h)); }
}  // namespace

void CZNBrowser::open_input_window() {
  if (!ime_) {
    ime::ime_host& host = *this;
    auto ime = std::make_unique<ime::CDlgIme>(host, app_.ini_path(), app_.skin && app_.skin->on() ? app_.skin.get() : nullptr);
    if (!ime->Open()) return;
    ime_ = std::move(ime);
  }
  ime_->ShowAndPlace();
}

void CZNBrowser::open_im_setup() {
  if (im_setup_open_) return;
  im_setup_open_ = true;
  ime::ime_host& host = *this;
  ime::CDlgIMSetup setup(host, ime_.get(), app_.ini_path());
  if (setup.Show(nullptr) == -1) znlog::log_syserr(L"CZNBrowser::open_im_setup|DialogBox fails");
  im_setup_open_ = false;
}

HWND CZNBrowser::current_connector() const {
  // only a window of the table that is still there
  if (!current_connector_ || !::IsWindow(current_connector_) || !connectors_.has_window(handle_value(current_connector_)))
    return nullptr;
  return current_connector_;
}

std::vector<HWND> CZNBrowser::connector_windows() const {
  std::vector<HWND> out;
  for (std::uint32_t w : connectors_.windows()) out.push_back(window_of(w));
  return out;
}

}  // namespace znclient
