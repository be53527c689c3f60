#include "browser/browser_dialog.h"

#include "ZNPublic.h"
#include "app/cipher_library.h"
#include "app/client_app.h"
#include "app/deploy_keys.h"
#include "app/language.h"
#include "browser/browser_ids.h"
#include "log/znlog.h"
#include "logon/logon_dialog.h"
#include "net/adapters.h"
#include "skin_engine.h"
#include "starterror/start_error_dialog.h"
#include "startup/start_records.h"

namespace znclient {

namespace {

constexpr UINT_PTR kLogonTimer = 1;

// Passwords are never shown or logged; a digest lets a test check that one arrived intact.
std::wstring digest(const std::u16string& secret) {
  if (secret.empty()) return L"-";
  std::uint32_t h = 2166136261u;  // FNV-1a over the UTF-16LE bytes
  for (char16_t u : secret) {
    for (std::uint8_t b : {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)}) {
      h ^= b;
      h *= 16777619u;
    }
  }
  wchar_t text[16];
  swprintf(text, 16, L"#%08x", h);
  return text;
}

class Lines {
 public:
  void add(const wchar_t* name, const std::u16string& v) { add(name, to_w(v)); }
  void add(const wchar_t* name, std::uint32_t v) { add(name, std::to_wstring(v)); }
  void add(const wchar_t* name, const std::wstring& v) { text_ += name + (L"=" + v) + L"\r\n"; }
  const std::wstring& text() const { return text_; }

 private:
  std::wstring text_;
};

std::string ansi(const std::u16string& s) { return CZNString::WideToMultiByte(to_w(s)); }

}  // namespace

CZNBrowser::~CZNBrowser() { stop_close_watch(); }

INT_PTR CZNBrowser::Run() {
  // a language library may carry its own template; ours is the fallback
  HINSTANCE from = resource_module();
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_ZNBROWSER), MAKEINTRESOURCEW(5)))
    from = ::GetModuleHandleW(nullptr);
  return DoModal(from, IDD_ZNBROWSER, nullptr);
}

CZNBrowser::Result CZNBrowser::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), app_.browser_title.c_str());
  if (app_.skin) app_.skin->skin_dialog(hwnd());
  publish_window();
  if (app_.start_mode == zncore::EClientStartMode_Web) start_close_watch();
  else ::SetTimer(hwnd(), kLogonTimer, 1, nullptr);  // the logon dialog once the browser shows
  return NotHandled();
}

CZNBrowser::Result CZNBrowser::OnTimer(UINT_PTR id) {
  if (id != kLogonTimer) return NotHandled();
  ::KillTimer(hwnd(), kLogonTimer);
  logon_step();
  return 0;
}

void CZNBrowser::logon_step() {
  CZNClientDlg dialog(app_, proxy_slot_);
  logon_ = &dialog;
  const INT_PTR result = dialog.Show(hwnd());
  logon_ = nullptr;
  if (closing_) return;  // the browser ended while the dialog was up
  if (result == IDOK) {
    start_network(dialog.values());
    return;
  }
  if (result < 0) znlog::log_syserr(L"CZNBrowser::logon_step|logon dialog fails");
  app_.final_exit = 1;  // Cancel ends the client
  End(IDCANCEL);
}

void CZNBrowser::End(INT_PTR result) {
  closing_ = true;
  if (logon_) logon_->End(IDCANCEL);
  Dialog::End(result);
}

// The logon dialog's values; the rest from Config.ini.
void CZNBrowser::start_network(const logon_values& values) {
  const int mode = values.connection_kind;
  net::net_settings net;
  net.server = ansi(to_u16(values.server_address));
  net.kind = mode == 1 ? net::connection_kind::gateway : net::connection_kind::direct;
  const int port = static_cast<int>(values.port & 0xFFFFu);
  net.port = static_cast<std::uint16_t>(port);
  // the send thread's wake-up period; tests shorten it
  const int heartbeat = app_.GetProfileInt(kSection, L"HeartbeatInterval", 20000);
  net.heartbeat_ms = static_cast<DWORD>(heartbeat < 50 ? 50 : heartbeat);
  net.proxy_type = app_.GetProfileInt(L"STProxy", L"Type", 0);
  const int delay = app_.GetProfileInt(L"STProxy", L"Delay", 20000);
  net.proxy_wait_ms = static_cast<DWORD>(delay < 0 ? 20000 : delay);
  const net::adapter_macs adapters = net::read_adapter_macs();
  net.macs = adapters.by_ip;
  if (!adapters.in_order.empty()) net.first_mac = adapters.in_order.front();
  if (app_.debug == 2) net.test_address = ansi(to_u16(app_.test_address));

  zncore::protocol::exchange_settings logon;
  logon.logon_way = static_cast<std::uint16_t>(values.logon_way);
  logon.user_name = ansi(to_u16(values.user));
  logon.password = ansi(to_u16(values.password));
  logon.second_credential = ansi(to_u16(values.second_credential));
  const std::string version = ansi(to_u16(app_.GetProfileString(kSection, L"Version", L"")));
  logon.version = version.empty() ? "6.1" : version;
  logon.logon_version = version.empty() ? "6.0" : version;
  logon.adapter_macs = adapters.in_order;
  const std::string key = platform_password_key(app_.program_folder + L"\\Config.ini");
  logon.encipher = [key](std::string_view plain) {
    const std::wstring wide = CZNString::MultiByteToWide(std::string(plain));
    return encipher_password(wide, key);
  };
  server_ = values.server_address;
  port_ = net.port;
  session_ = std::make_unique<net::net_session>(hwnd(), static_cast<net::session_view&>(*this));
  znlog::log("CZNBrowser::start_network|server:%s|port:%d|mode:%d", net.server.c_str(), port, mode);
  session_->start(std::move(net), std::move(logon));
}

CZNBrowser::Result CZNBrowser::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 25) {
    // Log-off and end; the full log-off sequence comes with the session shutdown.
    End(IDCANCEL);
    return 0;
  }
  if (msg == net::WM_NET_OPEN_PROXY) {
    OnConnStatByStp();
    return 0;
  }
  LRESULT result = 0;
  if (session_ && session_->on_message(msg, wp, lp, result)) return result;
  if (msg == net::WM_NET_PACKET && wp) {
    // a packet that arrived after the session ended
    zncore::release_chain(net::buckets(), reinterpret_cast<zncore::bucket*>(wp));
    return 0;
  }
  return NotHandled();
}

void CZNBrowser::OnConnStatByStp() {
  // Closing: nothing is offered, so the connection code fails at once.
  if (closing_ || !session_) return;
  proxy::proxied_connection& c =
      proxy_slot_.open(nullptr, app_.ini_path(), server_, port_);
  std::shared_ptr<proxy::proxied_outcome> outcome = c.shared();
  session_->transport().offer_proxy_socket([outcome](DWORD ms, HANDLE stop) {
    return proxy::wait_for_proxied_socket(*outcome, ms, stop);
  });
}

void CZNBrowser::show_error_view(const std::wstring& title, const std::wstring& detail) {
  CDlgErrorView view(title, detail);
  view.Show(hwnd());
}

void CZNBrowser::set_status(const std::wstring& text) { SetItemText(IDC_BROWSER_STATUS, text.c_str()); }

void CZNBrowser::restore_status() { set_status(status_text_); }

void CZNBrowser::catalogue_replaced(bool at_logon) {
  if (!session_) return;
  if (at_logon) {
    status_text_ = session_->facts().display_text;
    set_status(status_text_);
  }
  std::wstring lines;
  for (const zncore::protocol::catalogue_entry& e : session_->apps().entries) {
    const std::wstring name = CZNString::MultiByteToWide(e.name);
    if (e.tag == zncore::protocol::kSectionGroup) {
      for (const auto& a : e.apps) lines += name + L"/" + CZNString::MultiByteToWide(a.name) + L"\r\n";
    } else {
      lines += name + L"\r\n";
    }
  }
  SetItemText(IDC_BROWSER_APPS, lines.c_str());
}

void CZNBrowser::end_session(int final_exit, WPARAM wparam) {
  app_.final_exit = final_exit;
  ::PostMessageW(hwnd(), WM_USER + 25, wparam, 0);
}

void CZNBrowser::set_final_exit(int value) { app_.final_exit = value; }

bool CZNBrowser::ask(const std::wstring& text) {
  return ::MessageBoxW(hwnd(), text.c_str(), app_.client_title.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
}

void CZNBrowser::message(const std::wstring& text, UINT icon) {
  ::MessageBoxW(hwnd(), text.c_str(), app_.client_title.c_str(), MB_OK | icon | MB_TOPMOST);
}

void CZNBrowser::publish_window() {
  // open to everyone: a client started elevated or as another user must find it too
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  main_wnd_mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 4,
                                               kMainWndMappingName));
  if (!main_wnd_mapping_) {
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|CreateFileMapping fails");
    return;
  }
  znwin::unique_view view(::MapViewOfFile(main_wnd_mapping_.get(), FILE_MAP_WRITE, 0, 0, 4));
  if (!view) {
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|MapViewOfFile fails");
    return;
  }
  *static_cast<volatile DWORD*>(view.get()) =
      static_cast<DWORD>(reinterpret_cast<UINT_PTR>(hwnd()));
}

void CZNBrowser::start_close_watch() {
  close_event_.reset(::CreateEventW(nullptr, FALSE, FALSE, kCloseClientEventName));
  stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!close_event_ || !stop_event_) {
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|CreateEvent fails");
    return;
  }
  watch_thread_.reset(::CreateThread(nullptr, 0, &CZNBrowser::close_watch, this, 0, nullptr));
}

DWORD WINAPI CZNBrowser::close_watch(void* p) noexcept {
  auto* self = static_cast<CZNBrowser*>(p);
  const HANDLE events[2] = {self->stop_event_.get(), self->close_event_.get()};
  while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    ::PostMessageW(self->hwnd(), WM_CLOSE, 0, 0);
  return 0;
}

void CZNBrowser::stop_close_watch() {
  if (watch_thread_) {
    ::SetEvent(stop_event_.get());
    ::WaitForSingleObject(watch_thread_.get(), INFINITE);
    watch_thread_.reset();
  }
}

CZNBrowser::Result CZNBrowser::OnCommand(int id, int, HWND) {
  switch (id) {
    case IDC_BROWSER_EXIT:
      app_.final_exit = 1;
      End(IDOK);
      return 0;
    case IDCANCEL:
      End(IDCANCEL);
      return 0;
    case IDC_BROWSER_REFRESH:
      if (session_) session_->refresh_apps();
      return 0;
    default:
      return NotHandled();
  }
}

CZNBrowser::Result CZNBrowser::OnClose() {
  End(IDCANCEL);  // the final-exit flag stays as it is
  return 0;
}

CZNBrowser::Result CZNBrowser::OnDestroy() {
  stop_close_watch();
  closing_ = true;
  proxy_slot_.reset();  // wakes a connection code waiting for a proxied socket
  session_.reset();  // ends the network threads while the window still takes their messages
  main_wnd_mapping_.reset();
  return NotHandled();
}

CZNBrowser::Result CZNBrowser::OnCopyData(HWND, const COPYDATASTRUCT* data) {
  if (!data || data->dwData != 0 || !data->lpData || data->cbData == 0 ||
      data->cbData > zncore::kMaxStartRecordBytes)
    return FALSE;
  try {
    const bool ok = receive_record(
        std::span(static_cast<const std::uint8_t*>(data->lpData), data->cbData));
    return ok ? TRUE : FALSE;
  } catch (...) {
    znlog::log("CZNBrowser::OnCopyData|decoding fails");
    return FALSE;
  }
}

bool CZNBrowser::receive_record(std::span<const std::uint8_t> block) {
  const std::optional<std::uint16_t> type = zncore::start_record_type(block);
  Lines out;
  if (type == zncore::kShortcutStartRecordType) {
    const auto r = zncore::decode_shortcut_record(block);
    if (!r) {
      znlog::log("CZNBrowser::OnCopyData|type:41|decode fails");
      return false;
    }
    znlog::log("CZNBrowser::OnCopyData|type:41|app:%s|user:%s|code:%d", ansi(r->app_name).c_str(),
               ansi(r->user_name).c_str(), static_cast<int>(r->type_code));
    out.add(L"records", static_cast<std::uint32_t>(++records_));
    out.add(L"type", 41u);
    out.add(L"type_code", static_cast<std::uint32_t>(r->type_code));
    out.add(L"app", r->app_name);
    out.add(L"user", r->user_name);
    out.add(L"password", digest(r->password));
  } else if (type == zncore::kWebStartRecordType) {
    const auto r = zncore::decode_web_record(block);
    if (!r) {
      znlog::log("CZNBrowser::OnCopyData|type:42|decode fails");
      return false;
    }
    znlog::log("CZNBrowser::OnCopyData|type:42|server:%s|port:%u|mode:%d|user:%s",
               ansi(r->server).c_str(), static_cast<unsigned>(r->port),
               static_cast<int>(r->connection_mode), ansi(r->user).c_str());
    out.add(L"records", static_cast<std::uint32_t>(++records_));
    out.add(L"type", 42u);
    out.add(L"server", r->server);
    out.add(L"port", r->port);
    out.add(L"connection_mode", r->connection_mode);
    out.add(L"mode2", r->mode2);
    out.add(L"color_depth", r->color_depth);
    out.add(L"user", r->user);
    out.add(L"password", digest(r->password));
    out.add(L"app_value", r->app_value);
    out.add(L"number11", r->number11);
    out.add(L"number12", r->number12);
    out.add(L"text13", r->text13);
    out.add(L"text14", r->text14);
    out.add(L"system_password", digest(r->system_password));
    for (int i = 0; i < 3; ++i)
      out.add((L"flag" + std::to_wstring(16 + i)).c_str(), r->flags16[i]);
    out.add(L"app_text", r->app_text);
    out.add(L"number20", r->number20);
    for (int i = 0; i < 6; ++i)
      out.add((L"text" + std::to_wstring(21 + i)).c_str(), r->texts21[i]);
    for (int i = 0; i < 3; ++i)
      out.add((L"flag" + std::to_wstring(27 + i)).c_str(), r->flags27[i]);
    out.add(L"mac_address", r->mac_address);
  } else {
    znlog::log("CZNBrowser::OnCopyData|unknown block|%u bytes",
               static_cast<unsigned>(block.size()));
    return false;
  }
  SetItemText(IDC_BROWSER_RECEIVED, out.text().c_str());
  return true;
}

}  // namespace znclient
