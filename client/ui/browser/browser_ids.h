#pragma once
// The browser window (template 235), its menu (239) and the About box (100)
#define IDD_ZNBROWSER 235
#define IDR_BROWSER_MENU 239
#define IDD_ABOUTBOX 100
#define IDC_BROWSER_FRAME 2350
#define IDC_BROWSER_STATUS 2354  // the status bar
#define IDC_ABOUT_TEXT 1001
#define IDC_ABOUT_ICON 1002

// Commands of the menu bar and the context menu
#define IDC_BROWSER_EXIT 2352
#define IDC_BROWSER_REFRESH 2355
#define IDM_BROWSER_ICON 2370
#define IDM_BROWSER_SMALLICON 2371
#define IDM_BROWSER_LIST 2372
#define IDM_BROWSER_REPORT 2373
#define IDM_BROWSER_ABOUT 2374
#define IDM_BROWSER_OPEN 2375
#define IDM_BROWSER_BACK 2376
#define IDM_SHORTCUT_DESKTOP 2377
#define IDM_SHORTCUT_STARTMENU 2378
#define IDM_BROWSER_MODIFYPWD 2380
#define IDM_BROWSER_ADDFRIEND 2381
#define IDM_BROWSER_NOTICE 2382
#define IDM_BROWSER_REGFP 2383
#define IDM_BROWSER_DELFP 2384
#define IDM_BROWSER_SNDONLINEINFO 2385
#define IDM_BROWSER_REMOVEUSER 2386

// Icons. client.exe's icon groups are numbered so that a shortcut can name them by index
// (desktops 12, folders 15, web links 16): the groups below 282 and 283/284 keep those
// places and show the program's icon.
#define IDI_CLIENT 128
#define IDI_CLIENT_2 129
#define IDI_CLIENT_3 130
#define IDI_APP 273
#define IDI_CLIENT_4 274
#define IDI_FILE 275
#define IDI_CLIENT_5 276
#define IDI_CLIENT_6 277
#define IDI_CLIENT_7 278
#define IDI_CLIENT_8 279
#define IDI_CLIENT_9 280
#define IDI_GROUP 281
#define IDI_DESKTOP 282
#define IDI_CLIENT_10 283
#define IDI_CLIENT_11 284
#define IDI_FOLDER 285
#define IDI_WEBLINK 286
#define IDI_GROUP_EMPTY 363
