#include "logon_devices/fingerprint.h"

#include "app/ansi_text.h"
#include "app/language.h"
#include "log/znlog.h"
#include "logon_devices/del_finger_dialog.h"
#include "logondevices/finger_codes.h"
#include "string_ids.h"

namespace znclient::logondevices {

namespace fp = zncore::protocol;

bool FingerprintFeature::bind() {
  if (bound()) return true;
  // By plain name: the library may be installed with the reader's own software.
  znwin::unique_hmodule lib(::LoadLibraryW(L"FingerPrintDll.dll"));
  if (!lib) {
    znlog::log_syserr(L"FingerprintFeature::bind|FingerPrintDll.dll not loadable");
    return false;
  }
  auto reg = reinterpret_cast<GetRegisterFPDataFn>(reinterpret_cast<void*>(::GetProcAddress(lib.get(), "GetRegisterFPData")));
  auto auth = reinterpret_cast<GetAuthenFPDataFn>(reinterpret_cast<void*>(::GetProcAddress(lib.get(), "GetAuthenFPData")));
  if (!reg || !auth) {
    znlog::log("FingerprintFeature::bind|FingerPrintDll.dll lacks GetRegisterFPData or GetAuthenFPData");
    return false;
  }
  lib_ = std::move(lib);
  register_ = reg;
  authen_ = auth;
  return true;
}

void FingerprintFeature::start_logon(std::wstring user, std::string codes) {
  user_ = std::move(user);
  codes_ = std::move(codes);
}

int FingerprintFeature::take_samples(const std::string* registered, std::vector<fp::finger_sample>& out,
                                     bool& none) {
  std::vector<std::string> a, c;
  std::vector<std::uint32_t> b;
  const int result = register_(user_.c_str(), registered ? registered->c_str() : nullptr, 0, a, b, c);
  // The records stop at the end of the shortest sequence.
  const std::size_t n = std::min({a.size(), b.size(), c.size()});
  out.clear();
  for (std::size_t i = 0; i < n; ++i) out.push_back({a[i], b[i], c[i]});
  znlog::log("FingerprintFeature|registration data|result:%d|samples:%u|sequences:%u,%u,%u", result,
             static_cast<unsigned>(n), static_cast<unsigned>(a.size()), static_cast<unsigned>(b.size()),
             static_cast<unsigned>(c.size()));
  none = a.empty();
  return result;
}

bool FingerprintFeature::send_samples(const std::vector<fp::finger_sample>& samples) {
  fp::FingerRegisterRecord r;
  r.user_name = wide_to_ansi(user_);
  r.samples.items = samples;
  return host_.send_device_record(r);
}

void FingerprintFeature::fail_logon() { host_.end_client(); }

void FingerprintFeature::logon_step() {
  if (!bound()) {
    fail_logon();
    return;
  }
  host_.show_logon_progress(false);
  bool ok = false;
  if (codes_.empty()) {
    std::vector<fp::finger_sample> samples;
    bool none = false;
    take_samples(nullptr, samples, none);
    if (none) {
      host_.device_box(load_text(IDS_ZNBROWSER_FP_REGI_FAIL), MB_OK | MB_ICONWARNING);
    } else {
      ok = true;
      if (!send_samples(samples)) znlog::log("FingerprintFeature::logon_step|not connected; registration lost");
    }
  } else {
    std::string data;
    authen_(data);
    if (data.empty()) {
      host_.device_box(load_text(IDS_ZNBROWSER_FP_AUTH_FAIL), MB_OK | MB_ICONWARNING);
    } else {
      ok = true;
      fp::FingerAuthRecord r;
      r.text = wide_to_ansi(user_);
      r.data.assign(data.begin(), data.end());
      if (!host_.send_device_record(r)) znlog::log("FingerprintFeature::logon_step|not connected; authentication lost");
    }
  }
  if (ok) host_.show_logon_progress(true);
  else fail_logon();
}

void FingerprintFeature::auth_result(std::uint32_t result) {
  if (host_.browser_logged_on()) return;  // an answer nobody waits for
  znlog::log("FingerprintFeature|authentication result:%u", static_cast<unsigned>(result));
  if (result != 0) host_.complete_logon();
  else ::PostMessageW(browser_, net::WM_BROWSER_ERROR, IDS_CONNECT_ERROR_2_28_REASON, 0);
}

void FingerprintFeature::register_result(const std::vector<fp::finger_result>& results, bool whole) {
  const bool ok = zncore::logondevices::apply_registration(codes_, results) && whole;
  znlog::log("FingerprintFeature|registration result|records:%u|ok:%d|codes:%s", static_cast<unsigned>(results.size()),
             ok ? 1 : 0, codes_.c_str());
  if (host_.browser_logged_on()) {
    ::PostMessageW(browser_, WM_BROWSER_DEVICE_NOTICE, kNoticeRegistration, ok ? 1 : 0);
    return;
  }
  if (!codes_.empty()) {
    ::PostMessageW(browser_, net::WM_BROWSER_FINGERPRINT, 0, 0);  // now the authentication
    return;
  }
  if (host_.device_box(load_text(IDS_ZNBROWSER_REGISTERFP_FAIL), MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
    ::PostMessageW(browser_, net::WM_BROWSER_FINGERPRINT, 0, 0);
  else
    fail_logon();
}

void FingerprintFeature::delete_result(std::uint32_t result, const std::string& remaining, bool whole) {
  // A record cut short gives no list to trust: the codes stay and the outcome is a failure.
  if (whole) codes_ = remaining;
  znlog::log("FingerprintFeature|deletion result:%u|codes:%s", static_cast<unsigned>(result), codes_.c_str());
  ::PostMessageW(browser_, WM_BROWSER_DEVICE_NOTICE, kNoticeDeletion, whole && result != 0 ? 1 : 0);
}

void FingerprintFeature::menu_register() {
  if (!bound()) return;
  std::vector<fp::finger_sample> samples;
  bool none = false;
  if (take_samples(codes_.empty() ? nullptr : &codes_, samples, none) != 0) return;  // the library ended it
  if (!send_samples(samples)) znlog::log("FingerprintFeature::menu_register|not connected; registration lost");
}

void FingerprintFeature::menu_delete(HINSTANCE resources, HWND owner, SkinEngine* skin) {
  CDlgDelFinger dlg(codes_, skin);
  if (dlg.DoModal(resources, IDD_DELFINGER, owner) != IDOK) return;
  if (dlg.chosen().empty()) return;
  fp::DelFingerRecord r;
  r.text = wide_to_ansi(user_);
  r.data.assign(dlg.chosen().begin(), dlg.chosen().end());
  if (!host_.send_device_record(r)) znlog::log("FingerprintFeature::menu_delete|not connected; deletion lost");
}

bool FingerprintFeature::notice(WPARAM code, LPARAM success) {
  if (code != kNoticeRegistration && code != kNoticeDeletion) return false;
  if (code == kNoticeRegistration) {
    if (success) {
      host_.device_box(load_text(IDS_ZNBROWSER_REGISTERFP_SUCC), MB_OK | MB_ICONINFORMATION);
    } else if (host_.device_box(load_text(IDS_ZNBROWSER_REGISTERFP_FAIL), MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
      menu_register();
    }
  } else {
    host_.device_box(load_text(success ? IDS_ZNBROWSER_DELFP_SUCC : IDS_ZNBROWSER_DELFP_FAIL),
                     MB_OK | (success ? MB_ICONINFORMATION : MB_ICONERROR));
  }
  return true;
}

}  // namespace znclient::logondevices
