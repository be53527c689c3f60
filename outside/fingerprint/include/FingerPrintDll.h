// Interface of the fingerprint library FingerPrintDll.dll: the client loads it by plain name
// (the system's library search order) and keeps it for the life of the process. Both
// functions are __stdcall and exported by their plain names ("GetRegisterFPData",
// "GetAuthenFPData"). The sequences are the runtime's own containers, so the library is built
// with the client's compiler and runtime, as the platform's other libraries that export
// classes. The library talks to the user and the reader itself; the client passes what it
// returns to the server unread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Registration: `user` as UTF-16, `registered` the codes registered so far (null when none),
// `reserved` always 0; a, b and c come empty and are filled with one entry per sample.
// The menu path takes 0 as success.
typedef int(__stdcall* GetRegisterFPDataFn)(const wchar_t* user, const char* registered, int reserved,
                                            std::vector<std::string>& a, std::vector<std::uint32_t>& b,
                                            std::vector<std::string>& c);
// Authentication: the data of the finger taken; empty when none was taken.
typedef void(__stdcall* GetAuthenFPDataFn)(std::string& data);

#ifdef ZN_FINGERPRINT_BUILD
extern "C" __declspec(dllexport) int __stdcall GetRegisterFPData(const wchar_t* user, const char* registered,
                                                                 int reserved, std::vector<std::string>& a,
                                                                 std::vector<std::uint32_t>& b,
                                                                 std::vector<std::string>& c);
extern "C" __declspec(dllexport) void __stdcall GetAuthenFPData(std::string& data);
#endif
