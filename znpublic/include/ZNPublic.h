// ZNPublic.dll: helpers that every program of the platform shares.
//
// Classes are exported by their decorated names, so callers must be built with the same
// compiler and runtime. Apart from CZNNetCardInfo (and the XML wrapper in ZNXml.h) none of
// them is ever instantiated: every operation is static.
// Wide strings are UTF-16; narrow strings are in the ANSI code page (GetACP) unless a
// comment says otherwise. Buffers handed out through out-parameters come from the local
// heap (LocalAlloc) and the caller frees them with LocalFree.
#pragma once

// winsock2.h must precede windows.h, and programs of the platform that include this header
// also use sockets.
#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#ifdef ZNPUBLIC_EXPORTS
#define ZNPUBLIC_API __declspec(dllexport)
#else
#define ZNPUBLIC_API __declspec(dllimport)
#endif

// UTF-16 / ANSI conversions and small string tools.
class ZNPUBLIC_API CZNString {
 public:
  CZNString(const CZNString&);
  CZNString& operator=(const CZNString&);

  // Conversions stop at the first zero; a failed conversion gives an empty string.
  static std::string WideToMultiByte(const std::wstring& text);
  static std::wstring MultiByteToWide(const std::string& text);

  // Convert with the C runtime's current locale (wcstombs / mbstowcs) into a buffer of
  // `size` elements. False when the conversion fails or leaves no room for the terminator.
  static bool ustrncpy(char* target, const wchar_t* source, std::size_t size);
  static bool ustrncpy(wchar_t* target, const char* source, std::size_t size);

  // _vsnwprintf into 1024 characters; longer output is cut to 1023.
  static std::wstring strformat(const wchar_t* format, ...);

  // Strips trailing, then leading blanks (code 32 only) from `text` and returns a copy.
  static std::wstring trim(std::wstring& text);

  // Pieces between separators; an empty piece is replaced by `placeholder`. An empty text
  // or separator gives an empty list.
  static std::vector<std::wstring> split(const std::wstring& text, std::wstring separator,
                                         std::wstring placeholder);

  // Null becomes a shared empty text.
  static const wchar_t* SafeBSTR(const wchar_t* text);
  static std::wstring BstrToTString(const wchar_t* text);
  // Stores text.c_str() (no copy) when `out` is not null; always true.
  static bool TStringToBstr(const std::wstring& text, const wchar_t** out);

 protected:
  CZNString();
  virtual ~CZNString();
};

// One-call profile (INI) file access; the file path goes to the system unchanged.
class ZNPUBLIC_API CZNIni {
 public:
  CZNIni(const CZNIni&);
  CZNIni& operator=(const CZNIni&);

  // Values longer than 1023 characters are cut.
  static std::wstring GetString(const std::wstring& section, const std::wstring& key,
                                const std::wstring& defaultValue, const std::wstring& file);
  static int GetInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                    const std::wstring& file);
  static void WriteString(const std::wstring& section, const std::wstring& key,
                          const std::wstring& value, const std::wstring& file);
  static void WriteInt(const std::wstring& section, const std::wstring& key, int value,
                       const std::wstring& file);

 protected:
  CZNIni();
  virtual ~CZNIni();
};

// One-call registry value access. Each call opens the subkey, does one read or write and
// closes it. Results are 1 on success, 0 otherwise; writers never create a key.
class ZNPUBLIC_API CZNReg {
 public:
  CZNReg(const CZNReg&);
  CZNReg& operator=(const CZNReg&);

  // Copies the value's data as the registry returns it (UTF-16 for a string value), at
  // most 260 bytes, into `buffer`. On failure the buffer is left as it was.
  static int ReadRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       char* buffer);
  static int ReadRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       DWORD* value);
  // Stores the ANSI text, terminator included, as a REG_SZ value.
  static int WriteRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        const char* text);
  static int WriteRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        DWORD value);

 protected:
  CZNReg();
  virtual ~CZNReg();
};

// The platform's two reversible ciphers (ZNr, ZNl) and the byte/text encodings around
// them. They hide values from plain sight; they are not meant to resist an attacker.
// Byte operations return the number of elements handed out through `out` (0 and nothing
// handed out on failure or for a count of 0 or less). The _str forms return an empty
// text whenever a step fails.
class ZNPUBLIC_API CZNDEncrypt {
 public:
  CZNDEncrypt(const CZNDEncrypt&);
  CZNDEncrypt& operator=(const CZNDEncrypt&);

  // `count` random key bytes, each 0..31; reseeds the C runtime's generator with the time.
  static int GetKey(BYTE** out, int count);
  // ANSI bytes of the text without terminator; fails when a character needs two bytes.
  static int StrToByte(const wchar_t* text, BYTE** out);
  // Characters written including the terminator; a zero byte ends the text.
  static int ByteToStr(const BYTE* bytes, wchar_t** out, int count);
  // Lower-case hexadecimal, high nibble first; returns 2 * count + 1 (with terminator).
  static int ByteToHexStr(const BYTE* bytes, wchar_t** out, int count);
  // Accepts only an even number of lower-case hexadecimal digits.
  static int HexStrToByte(const wchar_t* hex, BYTE** out);

  static int ZNr_Encrypt(const BYTE* plain, BYTE** out, const BYTE* key, int plainLen,
                         int keyLen);
  static int ZNr_Decrypt(const BYTE* cipher, BYTE** out, int cipherLen);
  static std::wstring ZNr_Encrypt_str(const std::wstring& text, int keyLen);
  static std::wstring ZNr_Decrypt_str(const std::wstring& hex);

  static int ZNl_Encrypt(const BYTE* plain, BYTE** out, int count);
  static int ZNl_Decrypt(const BYTE* cipher, BYTE** out, int count);
  static std::wstring ZNl_Encrypt_str(const std::wstring& text);
  static std::wstring ZNl_Decrypt_str(const std::wstring& hex);

 protected:
  CZNDEncrypt();
  virtual ~CZNDEncrypt();
};

// File and folder helpers. Paths are zero-terminated wide texts; results are Windows truth
// values.
class ZNPUBLIC_API CZNFileOperation {
 public:
  CZNFileOperation(const CZNFileOperation&);
  CZNFileOperation& operator=(const CZNFileOperation&);

  // Called for every file of a folder; 0 goes on, 1 stops with success, anything else stops
  // and becomes the error.
  typedef DWORD(CALLBACK* EnumFileProc)(const WIN32_FIND_DATAW* data, void* userData);

  // Clears read-only and the other attributes first.
  static BOOL DeleteFileW(const wchar_t* file);
  // Overwrites the target.
  static BOOL CopyFileW(const wchar_t* from, const wchar_t* to);
  // The file opens for reading with read and write sharing; a folder gives false.
  static BOOL IsFileExist(const wchar_t* file);
  // Deletes the files directly in the folder (not subfolders) except the one named `keep`
  // (may be null). Stops at the first file that cannot be deleted.
  static BOOL DeleteDirFile(const wchar_t* folder, const wchar_t* keep);
  // Calls `callback` for each file directly in the folder. `error`: 0, the callback's value,
  // 10 when the search cannot start, 13 when it ends on a failure.
  static BOOL EnumDirFile(const wchar_t* folder, EnumFileProc callback, void* userData,
                          DWORD* error);
  // Cuts at the last backslash (removing it); without one the path becomes empty.
  static void CutPathEx(wchar_t* path);
  // The part after the last backslash; the whole path when there is none.
  static const wchar_t* GetFileName(const wchar_t* path);
  // Folder of the running program, without trailing backslash; `buffer` holds MAX_PATH
  // characters. False (and an empty buffer) when the path does not fit.
  static BOOL GetModuleFilePath(wchar_t* buffer);

 protected:
  CZNFileOperation();
  virtual ~CZNFileOperation();
};

// Program icons as icon files.
class ZNPUBLIC_API CZNIcon {
 public:
  CZNIcon(const CZNIcon&);
  CZNIcon& operator=(const CZNIcon&);

  // Writes the first icon group of `module` (a program or library file, loaded as data) to
  // "WebClient\AppIcon\<iconFileName>" under the folder of ZNPublic.dll (the folder must exist).
  static BOOL CreateIcon(const wchar_t* module, const wchar_t* iconFileName);

 protected:
  CZNIcon();
  virtual ~CZNIcon();
};

// The machine's network adapters, read once at construction.
class ZNPUBLIC_API CZNNetCardInfo {
 public:
  CZNNetCardInfo();
  CZNNetCardInfo(const CZNNetCardInfo&) = delete;
  CZNNetCardInfo& operator=(const CZNNetCardInfo&) = delete;
  virtual ~CZNNetCardInfo();

  // 0 success, 2 no adapter, 3 adapter information not supported, 4 any other failure.
  DWORD GetLastError() const;
  // Physical address of every adapter as 12 lower-case hexadecimal digits -> "1".
  std::map<std::wstring, std::wstring> GetNetCardMACAddress() const;

 private:
  void GetInfo();

  HLOCAL adapters_ = nullptr;  // IP_ADAPTER_INFO list from the local heap, owned
  DWORD error_ = 0;
};

struct ZNUserInfo {
  std::wstring displayName;
  std::wstring accountName;
};

// Credentials, domains and user lists.
class ZNPUBLIC_API CZNUser {
 public:
  CZNUser(const CZNUser&);
  CZNUser& operator=(const CZNUser&);

  // Network logon as user@domain when `domain` names another machine or a domain
  // (`isDomainUser` set); otherwise, with `check`, a logon with the user name alone (not on
  // Windows 2000, which accepts without one). Non-zero when accepted.
  static BOOL ValidUser(const std::wstring& domain, const std::wstring& user,
                        const std::wstring& password, bool& isDomainUser, bool check);
  // The joined domain, when there is one, and the computer name.
  static BOOL GetDomains(std::vector<std::wstring>& domains);
  // Users of the directory's global catalogue, bound with these credentials (the caller's own
  // when both are empty). `domain` is not used by the search. S_OK or the failing HRESULT;
  // rows read before a failure stay in `users`.
  static HRESULT GetDomainUsers(const std::wstring& domain, const std::wstring& user,
                                const std::wstring& password, std::vector<ZNUserInfo>& users);
  static HRESULT GetDomainUsers(const std::wstring& domain, std::vector<ZNUserInfo>& users);
  // Every local account, its name as both display and account name.
  static BOOL GetLocalUsers(std::vector<ZNUserInfo>& users);

 protected:
  CZNUser();
  virtual ~CZNUser();
};

class ZNPUBLIC_API CZNPublic {
 public:
  CZNPublic(const CZNPublic&);
  CZNPublic& operator=(const CZNPublic&);

  // Terminal sessions of the local machine whose window station begins with "ZNP#" (any
  // case); -1 when the sessions cannot be listed.
  static int GetSessionCount();

 protected:
  CZNPublic();
  virtual ~CZNPublic();
};
