// Resource ids of guidemo.exe; the GUI driver's tests use the control and command ids too.
#pragma once

#define IDD_GUIDEMO 100
#define IDR_GUIDEMO_MENU 101

#define IDC_GUIDEMO_EDIT 1001
#define IDC_GUIDEMO_ECHO 1002
#define IDC_GUIDEMO_LIST 1003

#define IDM_GUIDEMO_ADD_ROW 40001
#define IDM_GUIDEMO_EXIT 40002
