#include "ime/shared_block.h"

#include <cstring>

#include "log/znlog.h"
#include "win/handles/handles.h"

namespace znclient::ime {

namespace {
constexpr wchar_t kName[] = L"Local\\ClntSharedData{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}";

struct block {
  bool tried = false;
  znwin::unique_handle mapping;
  znwin::unique_view view;
};

block& the_block() {
  static block b;  // UI thread only
  return b;
}
}  // namespace

bool open_shared_block() {
  block& b = the_block();
  if (b.tried) return static_cast<bool>(b.view);
  b.tried = true;
  znwin::unique_handle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kName));
  // A block that already exists is another client's: its connectors read that one.
  if (!mapping || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    znlog::log("CDlgIme::OnInitDialog|g_mapping_csd == NULL|CreateFileMapping fails");
    return false;
  }
  znwin::unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 4));
  if (!view) {
    znlog::log("CDlgIme::OnInitDialog|g_lp_csd == NULL|MapViewOfFile fails");
    return false;
  }
  b.mapping = std::move(mapping);
  b.view = std::move(view);
  return true;
}

void write_shared_flag(std::uint32_t value) {
  block& b = the_block();
  if (b.view) std::memcpy(b.view.get(), &value, sizeof value);
}

std::uint32_t shared_flag() {
  block& b = the_block();
  std::uint32_t v = 0;
  if (b.view) std::memcpy(&v, b.view.get(), sizeof v);
  return v;
}

}  // namespace znclient::ime
