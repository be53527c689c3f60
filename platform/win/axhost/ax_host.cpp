// The control host: one site object (client site, in-place site, in-place frame and the
// ambient properties) and one event sink, both reference-counted COM objects of our own that
// the control may keep while it lives. The host drops its pointer into them on destroy(), so
// a control that calls them late finds a site with no window and a sink with no function.
//
// Threads: everything runs on the thread that created the host (the control's apartment).
#include "win/axhost/ax_host.h"

#include <olectl.h>

#include "win/compat/compat.h"

#include <atomic>
#include <optional>
#include <string>

namespace znwin {

namespace {

// Reference counting shared by the site and the sink.
class ref_count {
 public:
  ULONG add() noexcept { return ++n_; }
  ULONG drop() noexcept { return --n_; }

 private:
  std::atomic<ULONG> n_{1};
};

}  // namespace

class ax_host::site final : public IOleClientSite,
                            public IOleInPlaceSite,
                            public IOleInPlaceFrame,
                            public IDispatch {
 public:
  site(HWND parent, const RECT& rect) : parent_(parent), rect_(rect) {}

  void set_rect(const RECT& r) { rect_ = r; }
  // The host is going: nothing of it may be handed out any more.
  void detach() { parent_ = nullptr; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (iid == IID_IDispatch)
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.add(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = refs_.drop();
    if (n == 0) delete this;
    return n;
  }

  // IOleClientSite: nothing is saved and there is no container document.
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** m) override {
    if (m) *m = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** c) override {
    if (c) *c = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (for the in-place site and the frame alike)
  STDMETHODIMP GetWindow(HWND* w) override {
    if (!w) return E_POINTER;
    *w = parent_;
    return parent_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return parent_ ? S_OK : S_FALSE; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (!frame || !doc || !pos || !clip || !info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;
    *pos = rect_;
    *clip = rect_;
    info->fMDIApp = FALSE;
    info->hwndFrame = parent_ ? ::GetAncestor(parent_, GA_ROOT) : nullptr;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return S_OK; }
  STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
  STDMETHODIMP OnPosRectChange(LPCRECT r) override {
    // The control asks for another size; the host's rectangle stays the authority.
    return r ? S_OK : E_POINTER;
  }

  // IOleInPlaceUIWindow / IOleInPlaceFrame: no tool space, no menus, no accelerators.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return OLE_E_INVALIDRECT; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the ambient properties. Controls ask whether they run for a user (not in a
  // designer); everything else takes the control's own default.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (id == DISPID_AMBIENT_USERMODE && result) {
      ::VariantInit(result);
      result->vt = VT_BOOL;
      result->boolVal = VARIANT_TRUE;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~site() = default;
  ref_count refs_;
  HWND parent_;
  RECT rect_;
};

class ax_host::sink final : public IDispatch {
 public:
  sink(const IID& iid, event_fn fn) : iid_(iid), fn_(std::move(fn)) {}

  void detach() { fn_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != iid_) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.add(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = refs_.drop();
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    if (result) ::VariantInit(result);
    // A copy, so a handler that destroys the host (and with it this function) stays valid.
    const event_fn fn = fn_;
    if (!fn) return S_OK;
    static const DISPPARAMS none{};
    // Nothing may unwind into the control, which has a runtime of its own.
    try {
      fn(id, params ? *params : none);
    } catch (...) {
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }

 private:
  ~sink() = default;
  ref_count refs_;
  IID iid_;
  event_fn fn_;
};

namespace {

// Windows merges classes registered for the current user (HKCU\Software\Classes) into what
// COM reads; Wine reads only the machine's. A control registered for this user alone is then
// loaded as COM would load it: the class object of the in-process server registered for it.
HRESULT create_for_user(const CLSID& clsid, unique_hmodule* module, IOleObject** out) {
  *out = nullptr;
  wchar_t id[64] = {};
  if (!::StringFromGUID2(clsid, id, 64)) return E_INVALIDARG;
  const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + id + L"\\InprocServer32";
  const std::optional<std::wstring> path = reg_text(HKEY_CURRENT_USER, key.c_str(), nullptr, MAX_PATH - 1);
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  unique_hmodule m(::LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!m) return HRESULT_FROM_WIN32(::GetLastError());
  using get_class_object = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<get_class_object>(
      reinterpret_cast<void*>(::GetProcAddress(m.get(), "DllGetClassObject")));
  if (!get) return CO_E_ERRORINDLL;
  com_ptr<IClassFactory> factory;
  HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.put()));
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(out));
  if (FAILED(hr)) return hr;
  *module = std::move(m);
  return S_OK;
}

// Unloads a server loaded by create_for_user once it says nothing of it is in use; otherwise
// it stays loaded, as COM keeps a server until it is asked to free unused ones.
void unload_if_unused(unique_hmodule* module) {
  if (!*module) return;
  using can_unload = HRESULT(__stdcall*)();
  auto ask = reinterpret_cast<can_unload>(
      reinterpret_cast<void*>(::GetProcAddress(module->get(), "DllCanUnloadNow")));
  if (ask && ask() == S_OK)
    module->reset();
  else
    module->release();
}

}  // namespace

ax_host::ax_host() = default;

ax_host::~ax_host() { destroy(); }

HRESULT ax_host::create(HWND parent, const RECT& rect, const CLSID& clsid, const IID& events_iid,
                        event_fn events) {
  destroy();
  if (!parent) return E_INVALIDARG;

  HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(object_.put()));
  if (hr == REGDB_E_CLASSNOTREG && SUCCEEDED(create_for_user(clsid, &server_, object_.put())))
    hr = S_OK;
  if (FAILED(hr)) return hr;

  site_ = new site(parent, rect);
  hr = object_->SetClientSite(static_cast<IOleClientSite*>(site_));
  if (SUCCEEDED(hr)) {
    // Controls that keep state ask to be told it is a new one; the others lack the interface.
    com_ptr<IPersistStreamInit> persist;
    if (SUCCEEDED(object_.query(IID_IPersistStreamInit, &persist))) persist->InitNew();
    hr = object_.query(IID_IDispatch, &dispatch_);
  }
  if (SUCCEEDED(hr)) {
    // Advised before activation, so nothing the control says from then on is missed.
    com_ptr<IConnectionPointContainer> points;
    hr = object_.query(IID_IConnectionPointContainer, &points);
    if (SUCCEEDED(hr)) hr = points->FindConnectionPoint(events_iid, point_.put());
    if (SUCCEEDED(hr)) {
      sink_ = new sink(events_iid, std::move(events));
      hr = point_->Advise(static_cast<IDispatch*>(sink_), &cookie_);
      if (FAILED(hr)) cookie_ = 0;
    }
  }
  if (SUCCEEDED(hr)) {
    RECT r = rect;
    hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site_), 0,
                         parent, &r);
  }
  if (SUCCEEDED(hr)) hr = object_.query(IID_IOleInPlaceObject, &in_place_);
  if (SUCCEEDED(hr)) {
    RECT r = rect;
    in_place_->SetObjectRects(&r, &r);
  }
  if (FAILED(hr)) destroy();
  return hr;
}

void ax_host::move(const RECT& rect) {
  if (site_) site_->set_rect(rect);
  if (in_place_) in_place_->SetObjectRects(&rect, &rect);
}

HWND ax_host::window() const {
  HWND w = nullptr;
  if (!in_place_ || FAILED(in_place_->GetWindow(&w))) return nullptr;
  return w;
}

IDispatch* ax_host::dispatch() const { return dispatch_.get(); }

void ax_host::destroy() {
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_.reset();
  if (in_place_) in_place_->InPlaceDeactivate();
  in_place_.reset();
  dispatch_.reset();
  if (object_) {
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
  }
  object_.reset();
  if (sink_) {
    sink_->detach();
    std::exchange(sink_, nullptr)->Release();
  }
  if (site_) {
    site_->detach();
    std::exchange(site_, nullptr)->Release();
  }
  unload_if_unused(&server_);
}

namespace {

// Runs one Invoke and frees what a failing control may have put into the exception record.
HRESULT invoke(IDispatch* d, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (!d) return E_POINTER;
  EXCEPINFO ex{};
  UINT bad_arg = 0;
  const HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, &ex, &bad_arg);
  ::SysFreeString(ex.bstrSource);
  ::SysFreeString(ex.bstrDescription);
  ::SysFreeString(ex.bstrHelpFile);
  if (hr == DISP_E_EXCEPTION && ex.scode != 0) return ex.scode;
  return hr;
}

HRESULT put_variant(IDispatch* d, DISPID id, VARIANT* value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  return invoke(d, id, DISPATCH_PROPERTYPUT, &params, nullptr);
}

// Reads a property into `out` converted to `vt`; `out` holds VT_EMPTY on failure.
HRESULT get_as(IDispatch* d, DISPID id, VARTYPE vt, VARIANT* out) {
  VARIANT raw;
  ::VariantInit(&raw);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = invoke(d, id, DISPATCH_PROPERTYGET, &none, &raw);
  ::VariantInit(out);
  if (SUCCEEDED(hr)) hr = ::VariantChangeType(out, &raw, 0, vt);
  ::VariantClear(&raw);
  if (FAILED(hr)) ::VariantClear(out);
  return hr;
}

}  // namespace

HRESULT put_long(IDispatch* d, DISPID id, long value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return put_variant(d, id, &v);
}

HRESULT put_text(IDispatch* d, DISPID id, const std::wstring& value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (!v.bstrVal) return E_OUTOFMEMORY;
  const HRESULT hr = put_variant(d, id, &v);
  ::VariantClear(&v);
  return hr;
}

HRESULT get_long(IDispatch* d, DISPID id, long* value) {
  if (!value) return E_POINTER;
  VARIANT v;
  const HRESULT hr = get_as(d, id, VT_I4, &v);
  if (SUCCEEDED(hr)) *value = v.lVal;
  return hr;
}

HRESULT get_text(IDispatch* d, DISPID id, std::wstring* value) {
  if (!value) return E_POINTER;
  VARIANT v;
  const HRESULT hr = get_as(d, id, VT_BSTR, &v);
  if (SUCCEEDED(hr)) value->assign(v.bstrVal ? v.bstrVal : L"", ::SysStringLen(v.bstrVal));
  ::VariantClear(&v);
  return hr;
}

HRESULT get_dispatch(IDispatch* d, DISPID id, com_ptr<IDispatch>* out) {
  if (!out) return E_POINTER;
  out->reset();
  VARIANT v;
  ::VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = invoke(d, id, DISPATCH_PROPERTYGET, &none, &v);
  if (SUCCEEDED(hr)) {
    if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal)
      hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out->put()));
    else
      hr = DISP_E_TYPEMISMATCH;
  }
  ::VariantClear(&v);
  return hr;
}

HRESULT call(IDispatch* d, DISPID id) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  ::VariantInit(&result);
  const HRESULT hr = invoke(d, id, DISPATCH_METHOD, &none, &result);
  ::VariantClear(&result);
  return hr;
}

long event_long(const DISPPARAMS& params, unsigned index) {
  // Arguments arrive last first.
  if (!params.rgvarg || index >= params.cArgs) return 0;
  VARIANT v;
  ::VariantInit(&v);
  long r = 0;
  if (SUCCEEDED(::VariantChangeType(&v, &params.rgvarg[params.cArgs - 1 - index], 0, VT_I4)))
    r = v.lVal;
  ::VariantClear(&v);
  return r;
}

}  // namespace znwin
