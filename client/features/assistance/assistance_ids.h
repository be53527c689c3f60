#pragma once
// The assistance question (dialog 298), the screen viewer (303) and its drawing surface (308)
#define IDD_DLGADDFRIEND 298
#define IDD_DLGREMOTEDESKTOP 303
#define IDD_DLGDRAWINGTABLE 308
#define IDC_AF_QUESTION 2981
#define IDC_AF_REMARK 2982
