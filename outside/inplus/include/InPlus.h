// InPlus.dll, the skin engine: its entry points have no names and are found by ordinal
// (GetProcAddress(module, MAKEINTRESOURCEA(n))). All are __stdcall; texts are 8-bit.
//
// Start-up calls 1, 4, 8 in that order, each only after the previous one returned 1, and
// 2 at program end or after a failed 4 or 8. The others are meaningful only after 8.
#pragma once
// winsock2.h must come before windows.h (see platform/win/handles)
#include <winsock2.h>
#include <windows.h>

namespace inplus {

enum Ordinal : WORD {
  kInitialise = 1,
  kShutDown = 2,
  kLoadSkin = 4,
  kSetFrameClass = 5,
  kSkinWindow = 7,
  kApplyToClass = 8,
  kSkinDialog = 9,
  kTrackPopupMenu = 13,
};

// 1: result 1 = ready. The two trailing arguments are reserved (0).
using InitialiseFn = int(__stdcall*)(HINSTANCE program, const char* dialog_class, int, int);
// 4: the skin is the resource (type, id) of `program`; result 1 = loaded.
using LoadSkinFn = int(__stdcall*)(HINSTANCE program, UINT resource_id, const char* type);
// 8: result 1 = windows of this class are skinned from now on.
using ApplyToClassFn = int(__stdcall*)(const char* window_class);
// 2
using ShutDownFn = void(__stdcall*)();
// 7
using SkinWindowFn = int(__stdcall*)(HWND window);
// 5: marks `window` as the main frame (class "MainFrame").
using SetFrameClassFn = int(__stdcall*)(HWND window, const char* frame_class);
// 9
using SkinDialogFn = int(__stdcall*)(HWND dialog, const char* dialog_class);
// 13: like TrackPopupMenu; the chosen command reaches `owner` as WM_COMMAND. Returns it.
using TrackPopupMenuFn = int(__stdcall*)(HMENU menu, UINT flags, int x, int y, HWND owner);

}  // namespace inplus
