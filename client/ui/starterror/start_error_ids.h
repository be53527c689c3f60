/*
 * Resource numbers of the start error dialog and its text control.
 */
#pragma once
#define IDD_START_ERROR 4100
#define IDC_START_ERROR_TEXT 4101
