#pragma once
// The input window (310), the language bar (368), the input method settings (343) and the
// menu icon's pictures of the four skins (335-342, normal and hovered).
#define IDD_DLGIME 310
#define IDD_DUMMYIME 368
#define IDD_IMSETUP 343
#define IDB_IME_SKIN0 335
#define IDB_IME_SKIN0_HOT 336
#define IDB_IME_SKIN2 337
#define IDB_IME_SKIN2_HOT 338
#define IDB_IME_SKIN1 339
#define IDB_IME_SKIN1_HOT 340
#define IDB_IME_SKIN3 341
#define IDB_IME_SKIN3_HOT 342

#define IDC_IME_ICON 3101
#define IDC_IME_INPUT 3102
#define IDC_IME_LABEL 3103
#define IDC_DUMMYIME_LABEL 3110
#define IDC_IMSETUP_GRP_HOTKEY 3120
#define IDC_IMSETUP_DESC 3121
#define IDC_IMSETUP_FIXED 3122
#define IDC_IMSETUP_KEY 3123
#define IDC_IMSETUP_STATUS 3124
#define IDC_IMSETUP_GRP_OTHERS 3125
#define IDC_IMSETUP_CLIPBOARD 3126

// Commands of the icon menu and the language menu
#define IDM_IME_NORMAL 3130
#define IDM_IME_PERCEPTION 3131
#define IDM_IME_DISABLELIM 3132
#define IDM_IME_OSK 3133
#define IDM_IME_SKIN_FIRST 3134  // + skin index 0..3
#define IDM_IME_LANG_SETUP 3140
#define IDM_IME_LANG_L2S 3141
#define IDM_IME_LANG_FIRST 3150  // + position in the language list
