#pragma once
#define IDD_DLGERROR_VIEW 228
// the system tests read the text by this id
#define IDC_DLGERROR_TEXT 4101

#define IDD_DLGERRVIEW2 243
#define IDC_ERRVIEW2_SUMMARY 4110
#define IDC_ERRVIEW2_DETAILS 4111
#define IDC_ERRVIEW2_TOGGLE 4112
