#pragma once
// The tab container and its pages
#define IDD_TABSUB 4400
#define IDD_TABPAGE 4401
#define IDC_TABPAGE_LIST 4402
#define IDC_TABSTRIP 4403
// the list of page k gets IDC_TABPAGE_LIST_FIRST + k once created
#define IDC_TABPAGE_LIST_FIRST 4430

// Tab pictures (magenta is transparent): 96 DPI, then the same at 144 DPI
#define IDB_TAB_NORMAL 4410
#define IDB_TAB_HOT 4411
#define IDB_TAB_SELECTED 4412
#define IDB_TAB_NORMAL_144 4415
#define IDB_TAB_HOT_144 4416
#define IDB_TAB_SELECTED_144 4417

// Tab icons, each 24x24 and 36x36, in tab order
#define IDI_TAB_APPS 4420
#define IDI_TAB_GROUPS 4421
#define IDI_TAB_FILES 4422
#define IDI_TAB_FOLDERS 4423
#define IDI_TAB_WEB 4424
#define IDI_TAB_DESKTOPS 4425
#define IDI_TAB_MESSAGES 4426
