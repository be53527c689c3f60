#include "rdp_control.h"

#include <string>

#include "log/znlog.h"
#include "text_forms.h"

namespace znconnector {

namespace {

// The platform's Remote Desktop client control and its event interface.
constexpr CLSID kControlClsid = {0x7584C670, 0x2274, 0x4EFB, {0xB0, 0x0B, 0xD6, 0xAA, 0xBA, 0x6D, 0x38, 0x50}};
constexpr IID kControlEvents = {0x336D5562, 0xEFA8, 0x482E, {0x8C, 0xB3, 0xC5, 0xC0, 0xFC, 0x7A, 0x7D, 0xB6}};


}  // namespace

bool RdpControl::Create(HWND dialog, const RECT& rect, event_fn events) {
  const HRESULT hr = host_.create(dialog, rect, kControlClsid, kControlEvents,
                                  [events = std::move(events)](DISPID id, const DISPPARAMS& params) {
                                    // The handler gets the event's identifier and its argument 0
                                    // as a number, such as the reason of a disconnection.
                                    events(static_cast<std::int32_t>(id),
                                           static_cast<std::int32_t>(znwin::event_long(params, 0)));
                                  });
  if (FAILED(hr)) {
    znlog::log("RdpControl::Create|the Remote Desktop control cannot be created|0x%08lX", static_cast<unsigned long>(hr));
    return false;
  }
  created_ = true;
  return true;
}

bool RdpControl::Connect(zncore::rdp::SessionPlan plan) {
  IDispatch* control = host_.dispatch();
  if (!control) return false;
  znwin::com_ptr<IDispatch> advanced, secured;
  HRESULT hr = znwin::get_dispatch(control, zncore::rdp::kDispAdvancedSettings, &advanced);
  if (FAILED(hr)) znlog::log("RdpControl::Connect|no advanced settings|0x%08lX", static_cast<unsigned long>(hr));
  long enabled = 0;
  if (SUCCEEDED(znwin::get_long(control, zncore::rdp::kDispSecuredSettingsEnabled, &enabled)) && enabled != 0) {
    hr = znwin::get_dispatch(control, zncore::rdp::kDispSecuredSettings, &secured);
    if (FAILED(hr)) znlog::log("RdpControl::Connect|no secured settings|0x%08lX", static_cast<unsigned long>(hr));
  }
  plan.secured_settings_enabled = static_cast<bool>(secured);

  // The values set go to the log in a few long lines rather than one line each: with the log
  // on, every line opens and closes the file, and these lie on the way to the connection.
  std::string listing;
  const auto flush = [&listing] {
    if (!listing.empty()) znlog::log("RdpControl::Connect%s", listing.c_str());
    listing.clear();
  };
  const auto note = [&listing, &flush](const char* name, const std::string& value) {
    std::string item = std::string("|") + name + ":" + value;
    if (listing.size() + item.size() > 900) flush();
    listing += item;
  };
  for (const zncore::rdp::Property& p : zncore::rdp::session_properties(plan)) {
    using on = zncore::rdp::Property::on;
    IDispatch* target = p.target == on::control ? control : p.target == on::advanced ? advanced.get() : secured.get();
    if (!target) continue;
    if (const auto* n = std::get_if<std::int32_t>(&p.value)) {
      hr = znwin::put_long(target, p.dispid, *n);
      note(p.name, std::to_string(*n));
    } else {
      const std::u16string& text = std::get<std::u16string>(p.value);
      hr = znwin::put_text(target, p.dispid, wide(text));
      if (p.secret) note(p.name, text.empty() ? "(empty)" : "(given)");
      else note(p.name, ansi(wide(text)));
    }
    if (FAILED(hr)) {
      flush();
      znlog::log("RdpControl::Connect|%s refused|0x%08lX", p.name, static_cast<unsigned long>(hr));
    }
  }
  hr = znwin::call(control, zncore::rdp::kDispConnect);
  flush();
  if (FAILED(hr)) {
    znlog::log("RdpControl::Connect|Connect fails|0x%08lX", static_cast<unsigned long>(hr));
    return false;
  }
  return true;
}

void RdpControl::Destroy() {
  host_.destroy();
  created_ = false;
}

}  // namespace znconnector
