// The browser's side of the tray (features/tray): the owner window lives as long as the
// browser, the icon from the first completed logon (or the first input-language report).
// UI thread only.
#include "browser/browser_dialog.h"

#include "app/client_app.h"
#include "app/language.h"
#include "log/znlog.h"
#include "skin_engine.h"

namespace znclient {

void CZNBrowser::open_tray() {
  auto tray = std::make_unique<tray::CDlgTray>(static_cast<tray::tray_host&>(*this), app_.ini_path(),
                                               app_.skin && app_.skin->on() ? app_.skin.get() : nullptr);
  if (tray->Open()) tray_ = std::move(tray);
}

void CZNBrowser::add_tray_icon() {
  if (tray_) tray_->AddIcon();
}

bool CZNBrowser::ask_once(int box, UINT text) {
  OpenDialogSet::Mark mark(boxes_, box);
  if (!mark) return false;
  return ::MessageBoxW(nullptr, load_text(text).c_str(), app_.client_title.c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST) == IDOK;
}

void CZNBrowser::connectors_abandoned() {
  for (std::uint32_t w : connectors_.windows()) {
    connectors_.erase_window(w);
    languages_.erase(w);
  }
  current_connector_ = nullptr;
  if (session_) session_->forget_logon();
  znlog::log("CZNBrowser|tray|connector table emptied");
}

}  // namespace znclient
