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
/* A command for a remote window (its identifier): 7 when the user clicked its taskbar button,
 * else the system command chosen on it (SC_SIZE, SC_MOVE, SC_CLOSE, SC_MAXIMIZE, ...). */
typedef void(__stdcall* ClipperSysCommandFn)(unsigned long window_id, unsigned long command);

/* Objects the plug-in posts to the connector window; wParam points to one. The object stays
 * the plug-in's: the connector reads it on its window thread and then gives it back through
 * `release`, also when it refuses its content. `size` is the size of the structure and `tag`
 * CLIPPER_OBJECT_TAG, so the connector can tell a plug-in object from a stray pointer. */
#define CLIPPER_OBJECT_TAG 0x4F504C43ul

/* WM_USER+14 (1038): the session's input languages. lParam non-zero: `languages` holds the
 * list; zero: only `active` is meant (the language now active in the session). Only the low
 * 16 bits of an identifier name the language. */
typedef struct ClipperInputLanguage {
  unsigned long language;
  const wchar_t* name;
  unsigned char flag;
} ClipperInputLanguage;

typedef struct ClipperLanguageReport {
  unsigned long size;
  unsigned long tag;
  void(__stdcall* release)(struct ClipperLanguageReport* self);
  unsigned long active;
  unsigned long count;
  const ClipperInputLanguage* languages;
} ClipperLanguageReport;

/* WM_USER+39 (1063): a report for the browser's local input method, block type 132 or 133,
 * whose fields the plug-in has already encoded; the connector frames and sends them as they
 * are. */
typedef struct ClipperReport {
  unsigned long size;
  unsigned long tag;
  void(__stdcall* release)(struct ClipperReport* self);
  unsigned short type;
  unsigned long field_bytes;
  const unsigned char* fields;
} ClipperReport;

/* WM_USER+11 (create), +12 (destroy), +13 (rename), +17 (restyle): a top-level window of the
 * remote application. Destroy reads only the identifier, rename also the title, restyle also
 * the style. Texts are zero-terminated and may be null. */
typedef struct ClipperWindowRecord {
  unsigned long size;
  unsigned long tag;
  void(__stdcall* release)(struct ClipperWindowRecord* self);
  unsigned long window_id;
  const wchar_t* title;
  unsigned long style;
  const wchar_t* exe_name;
} ClipperWindowRecord;

#ifdef __cplusplus
}
#endif

#endif
