// A minimal host for one ActiveX control inside a window of ours, written from the
// documented OLE embedding interfaces (mingw brings no kit for it). The host gives the
// control a client site and an in-place site (with a frame that offers no menus or tool
// space), activates it in place as a child of the parent window, and advises one event
// sink on the control's connection point. Events reach the caller's function on the thread
// that created the host: the control is apartment-threaded, so it calls the sink on that
// thread. The caller initialises COM (OleInitialize or CoInitialize) first.
//
// The automation helpers call properties and methods by dispatch identifier, which is how the
// product drives the controls it hosts (no type library is read).
#pragma once
#include "win/handles/handles.h"

#include <ocidl.h>
#include <oleidl.h>

#include <functional>
#include <string>
#include <utility>

namespace znwin {

// Owning COM pointer. Copies AddRef; moves transfer the reference.
template <class T>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  com_ptr(std::nullptr_t) noexcept {}
  // Takes over a reference the caller already holds.
  static com_ptr attach(T* p) noexcept {
    com_ptr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own to a borrowed pointer.
  static com_ptr borrow(T* p) noexcept {
    if (p) p->AddRef();
    return attach(p);
  }
  com_ptr(const com_ptr& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  com_ptr& operator=(const com_ptr& o) noexcept {
    if (this != &o) {
      if (o.p_) o.p_->AddRef();
      reset(o.p_);
    }
    return *this;
  }
  com_ptr& operator=(com_ptr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~com_ptr() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  // Releases what is held and takes over `p` (whose reference the caller hands over).
  void reset(T* p = nullptr) noexcept {
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // For out-parameters: releases what was held first.
  T** put() noexcept {
    reset();
    return &p_;
  }
  // QueryInterface into another owning pointer.
  template <class U>
  HRESULT query(const IID& iid, com_ptr<U>* out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(out->put()));
  }

 private:
  T* p_ = nullptr;
};

class ax_host {
 public:
  using event_fn = std::function<void(DISPID id, const DISPPARAMS& params)>;

  ax_host();
  ~ax_host();
  ax_host(const ax_host&) = delete;
  ax_host& operator=(const ax_host&) = delete;

  // Creates the control (in-process), makes it a child of `parent` covering `rect` (client
  // coordinates) and advises `events` on its connection point for `events_iid`. On failure
  // nothing is left: the control is closed and released again. A class registered only for
  // the current user (HKCU\Software\Classes), which Wine's COM does not see, is loaded from
  // that registration.
  HRESULT create(HWND parent, const RECT& rect, const CLSID& clsid, const IID& events_iid,
                 event_fn events);
  void move(const RECT& rect);
  // The control's own window; null when it has none.
  HWND window() const;
  // The control's automation interface (borrowed; null before create).
  IDispatch* dispatch() const;
  // Unadvise, deactivate, close and release; safe to call twice.
  void destroy();

  class site;
  class sink;

 private:
  com_ptr<IOleObject> object_;
  com_ptr<IOleInPlaceObject> in_place_;
  com_ptr<IDispatch> dispatch_;
  com_ptr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  site* site_ = nullptr;  // own reference
  sink* sink_ = nullptr;  // own reference
  unique_hmodule server_;  // a server loaded from the user's registration (see create)
};

HRESULT put_long(IDispatch* d, DISPID id, long value);
// A BSTR property.
HRESULT put_text(IDispatch* d, DISPID id, const std::wstring& value);
HRESULT get_long(IDispatch* d, DISPID id, long* value);
// A BSTR property (added for tests and logs).
HRESULT get_text(IDispatch* d, DISPID id, std::wstring* value);
HRESULT get_dispatch(IDispatch* d, DISPID id, com_ptr<IDispatch>* out);
// A method without arguments.
HRESULT call(IDispatch* d, DISPID id);
// Event argument `index` (0 = the first as declared) as long; 0 when absent or not a number.
long event_long(const DISPPARAMS& params, unsigned index);

}  // namespace znwin
