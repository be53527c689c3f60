/* install-deps' smoke check: "console" prints a line; "window" opens a window on the display
   and checks that it is shown. Says what went wrong on standard output. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static int window_check(void) {
  HWND w = CreateWindowExA(0, "STATIC", "smoke", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                           100, NULL, NULL, GetModuleHandleA(NULL), NULL);
  if (!w) {
    printf("no window (error %lu)\n", GetLastError());
    return 2;
  }
  MSG m;
  while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  RECT r;
  int shown = IsWindowVisible(w) && GetClientRect(w, &r) && r.right > 0;
  HDC dc = GetDC(w);
  int painted = dc && PatBlt(dc, 0, 0, 10, 10, BLACKNESS);
  if (dc) ReleaseDC(w, dc);
  DestroyWindow(w);
  if (!shown || !painted) {
    printf("window not shown (visible %d, drawn %d)\n", shown, painted);
    return 3;
  }
  printf("window ok\n");
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "window") == 0) return window_check();
  printf("console ok\n");
  return 0;
}
