/* Interface of the USB-key library UKRLib.dll: the client loads it from its own folder for
 * each check and releases it afterwards. Both functions are __stdcall and exported by their
 * plain names ("VerifyOel", "VerifyUk"). Texts are zero-terminated, in the ANSI code page. */
#ifndef ZN_UKRLIB_H
#define ZN_UKRLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the key's components are present. */
typedef int(__stdcall* VerifyOelFn)(void);
/* Non-zero when the key confirms the user. */
typedef int(__stdcall* VerifyUkFn)(const char* user, const char* password);

#ifdef ZN_UKRLIB_BUILD
__declspec(dllexport) int __stdcall VerifyOel(void);
__declspec(dllexport) int __stdcall VerifyUk(const char* user, const char* password);
#endif

#ifdef __cplusplus
}
#endif

#endif
