#pragma once
// The tray owner window (template 345), the tray icon (66) and the commands of its two menus
#define IDD_DLGTRAY 345
#define IDI_TRAY 66

// main menu (right click)
#define IDM_TRAY_SHBROWSER 30
#define IDM_TRAY_ADDPRINTERDRIVER 40
#define IDM_TRAY_CANCELAUTOLOGON 60
#define IDM_TRAY_DISCONNECT 70
#define IDM_TRAY_LOGOFF 80
#define IDM_TRAY_EXIT 90
#define IDM_TRAY_IMSETUP 91
#define IDM_TRAY_CNTRTIMEOUT 92
#define IDM_TRAY_FORECONNECT 93
#define IDM_TRAY_VPRINT 94
#define IDM_TRAY_VPMONITOR 95

// language menu (left click); a remote language's entry is its language id
#define IDM_TRAY_SHLANGBAR 25
#define IDM_TRAY_LANGSETUP 26
#define IDM_TRAY_IM_S2L 33
