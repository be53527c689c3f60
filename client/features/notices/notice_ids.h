#pragma once
// The notice window (dialog 309)
#define IDD_DLGNOTICE 309
#define IDC_NOTICE_TEXT 3091
