#include "logon_devices/del_finger_dialog.h"

#include <array>

#include "app/language.h"
#include "logondevices/finger_codes.h"
#include "skin_engine.h"
#include "string_ids.h"

namespace znclient::logondevices {

namespace codes = zncore::logondevices;

namespace {
constexpr UINT kFingerTexts[5] = {IDS_DLGDELFINGER_CHK_FINGER1, IDS_DLGDELFINGER_CHK_FINGER2,
                                  IDS_DLGDELFINGER_CHK_FINGER3, IDS_DLGDELFINGER_CHK_FINGER4,
                                  IDS_DLGDELFINGER_CHK_FINGER5};
}  // namespace

CDlgDelFinger::Result CDlgDelFinger::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLGDELFINGER_TITLE).c_str());
  SetItemText(IDC_DELFINGER_GRP_LH, load_text(IDS_DLGDELFINGER_GRP_LH).c_str());
  SetItemText(IDC_DELFINGER_GRP_RH, load_text(IDS_DLGDELFINGER_GRP_RH).c_str());
  SetItemText(IDOK, load_text(IDS_DLGDELFINGER_BTN_OK).c_str());
  SetItemText(IDCANCEL, load_text(IDS_CANCEL).c_str());
  for (int i = 0; i < 10; ++i) {
    const int id = IDC_DELFINGER_L1 + i;
    SetItemText(id, load_text(kFingerTexts[i % 5]).c_str());
    if (codes::has_code(registered_, codes::kFingerCodes[static_cast<std::size_t>(i)])) continue;
    HWND box = Item(id);
    if (skin_ && skin_->on()) skin_->skin_window(box);
    ::EnableWindow(box, FALSE);
  }
  return NotHandled();
}

CDlgDelFinger::Result CDlgDelFinger::OnCommand(int id, int, HWND) {
  if (id == IDOK) {
    std::array<bool, 10> checked{};
    for (int i = 0; i < 10; ++i)
      checked[static_cast<std::size_t>(i)] = ::IsDlgButtonChecked(hwnd(), IDC_DELFINGER_L1 + i) == BST_CHECKED;
    chosen_ = codes::deletion_text(checked);
    End(IDOK);
    return 0;
  }
  if (id == IDCANCEL) {
    End(IDCANCEL);
    return 0;
  }
  return NotHandled();
}

}  // namespace znclient::logondevices
