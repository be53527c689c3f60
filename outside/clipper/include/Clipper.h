/* Interface of the session plug-in "clipper.dll" that the connector loads from its program
 * folder at start-up. The plug-in reaches into the remote session; the connector forwards
 * most of the browser's requests to it and takes each entry point by its plain name, so a
 * missing one only turns its request into nothing.
 *
 * Plain C, __stdcall, exported undecorated. Texts are zero-terminated UTF-16, valid only
 * during the call: the plug-in is another module with its own runtime, so no C++ object
 * crosses the boundary. No function may let an exception or a fault escape.
 */
#ifndef ZN_CLIPPER_H
#define ZN_CLIPPER_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void(__stdcall* ClipperSetWindowFn)(HWND window);
/* type, full name, parameter, working directory, platform user, value, network-card address,
 * flags, width, height */
typedef void(__stdcall* ClipperStartupAppFn)(int app_type, const wchar_t* full_name,
                                             const wchar_t* parameter, const wchar_t* working_dir,
                                             const wchar_t* platform_user, unsigned long value,
                                             const wchar_t* mac_address, long flags, int width,
                                             int height);
typedef void(__stdcall* ClipperVoidFn)(void);
typedef int(__stdcall* ClipperIsEmptySessionFn)(HWND connector_dialog);
typedef void(__stdcall* ClipperFocusMessageFn)(unsigned long message, unsigned long wparam,
                                               unsigned long lparam, const wchar_t* text,
                                               unsigned short v1, unsigned short v2,
                                               unsigned short v3);
typedef void(__stdcall* ClipperTextFn)(const wchar_t* text);
typedef void(__stdcall* ClipperValueFn)(unsigned long value);

#ifdef __cplusplus
}
#endif

#endif
