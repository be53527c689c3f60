// The declarations below are written from the published description of AgentLink's classes
// (fields in order, members with their argument types), not from our headers: if the library
// drifts from them (a const added, a field of another size) this program fails to link or
// its guard bytes change.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

// An incomplete type is enough here, because ZConfig holds just a pointer to it and the pointer's
// size does not depend on the entries.
struct CONF_T;

class __declspec(dllimport) ZLog {
 public:
  ZLog();
  ZLog(const char* name);
  ZLog(const ZLog& other);
  ZLog& operator=(const ZLog& other);
  ~ZLog();
  void SetLogInfo(std::string* baseName, int* backupCount, int* sizeLimit);
  int SetLogLevel(int level);
  int SetMsgLevel(int level);
  int SetMsgType(int type);
  void SetLogPara(int a, int b, int c);
  bool OpenLog();
  void CloseLog();
  bool BackupCheck();
  bool WriteLog(const std::string& text);
  bool WriteLog(const char* data, int length);

 private:
  // The tests don't read these private fields. They are here for sizeof, which decides how much
  // storage Guarded sets aside, so their order and types matter as much as the member signatures.
  char directory_[256];
  char name_[256];
  int backups_;
  int limit_;
  HANDLE file_;
  int logLevel_;
  int msgLevel_;
  int msgType_;
  int para_[3];
  std::string host_;
};

class __declspec(dllimport) ZConfig {
 public:
  ZConfig();
  ~ZConfig();
  void SetConfigFile(const std::string& name, std::string* previous);
  bool ReadKeyValue(const std::string& section, const std::string& key, std::string& value);

 private:
  int loaded_;
  char directory_[256];
  char file_[256];
  CONF_T* entries_;
};

class __declspec(dllimport) ZAgent {
 public:
  ZAgent();
  ZAgent(int workEnv, const std::string& host, const std::string& port);
  ZAgent(const ZAgent& other);
  ZAgent& operator=(const ZAgent& other);
  ~ZAgent();
  int SetAgentSite(const std::string& host, const std::string& port);
  int GetAgentSite(std::string& host, std::string& port);
  int SetWorkEnv(int value, int* old);
  int GetWorkEnv();
  int SetFilesCopySite(std::string& host, int port);
  DWORD GetErrorCode();
  DWORD SetErrorCode(DWORD code);
  int GetErrorMessage(std::string& text);
  static int IsComputer(int& result);
  int GetImageDirectory(std::string& directory);

 private:
  char host_[24];
  char port_[6];
  int workEnv_;
  std::string root_;
  DWORD error_;
  std::string copySite_;
  int copyPort_;
};

class __declspec(dllimport) ZAgentW {
 public:
  ZAgentW();
  ZAgentW(int workEnv, const std::wstring& host, const std::wstring& port);
  ~ZAgentW();
  int SetAgentSite(const std::wstring& host, const std::wstring& port);
  int GetAgentSite(std::wstring& host, std::wstring& port);
  int SetWorkEnv(int value, int* old);
  int GetWorkEnv();
  DWORD GetErrorCode();
  DWORD SetErrorCode(DWORD code);
  int GetErrorMessage(std::wstring& text);
  static int string2wstring(const std::string& in, std::wstring& out);
  static int wstring2string(const std::wstring& in, std::string& out);

 private:
  // Same fields as ZAgent, narrow strings included, although the public members take wide ones.
  char host_[24];
  char port_[6];
  int workEnv_;
  std::string root_;
  DWORD error_;
  std::string copySite_;
  int copyPort_;
};

namespace {

// An object followed by bytes the library must never touch.
template <class T>
struct Guarded {
  // Raw storage: the test builds the object with placement new and must call its destructor by
  // hand. The alignment of 8 suits the pointers and handles among the fields.
  alignas(8) unsigned char object[sizeof(T)];
  unsigned char guard[64];
  // Only the guard is filled. A library object larger than the declaration here would run on into
  // these bytes when its constructor sets the extra fields.
  Guarded() { std::memset(guard, 0xA5, sizeof guard); }
  T* get() { return reinterpret_cast<T*>(object); }
  bool intact() const {
    for (unsigned char b : guard)
      if (b != 0xA5) return false;
    return true;
  }
};

std::string ProgramDir() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\') + 1);
}

TEST(PublishedInterface, ZAgentSettingsAndErrors) {
  Guarded<ZAgent> g;
  ZAgent* a = new (g.object) ZAgent(1, "127.0.0.1", "5000");
  std::string host, port;
  EXPECT_EQ(a->GetAgentSite(host, port), 1);
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, "5000");
  EXPECT_EQ(a->GetWorkEnv(), 1);
  int old = -1;
  EXPECT_EQ(a->SetWorkEnv(0, &old), 1);
  // The old value is the 1 given to the constructor, so the setter reports what it replaced.
  EXPECT_EQ(old, 1);
  std::string copyHost = "10.0.0.2";
  EXPECT_EQ(a->SetFilesCopySite(copyHost, 4000), 1);
  EXPECT_EQ(a->SetErrorCode(ERROR_ACCESS_DENIED), 0u);
  EXPECT_EQ(a->GetErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  std::string text;
  EXPECT_EQ(a->GetErrorMessage(text), 1);
  EXPECT_FALSE(text.empty());
  {
    // The copy dies at the end of this block, before the original. If both shared string storage,
    // the later destructor call would free it a second time.
    ZAgent copy(*a);  // copies every field, strings included
    std::string h, p;
    copy.GetAgentSite(h, p);
    EXPECT_EQ(h, "127.0.0.1");
    EXPECT_EQ(copy.GetErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // Comes before the guard check so that writes made by the destructor are covered too.
  a->~ZAgent();
  EXPECT_TRUE(g.intact());
}

TEST(PublishedInterface, ZAgentInProcessOperation) {
  Guarded<ZAgent> g;
  ZAgent* a = new (g.object) ZAgent();
  std::string directory;
  // Needs no site: the default-constructed agent answers from its own process, and the result
  // carries the trailing backslash that ProgramDir keeps.
  EXPECT_EQ(a->GetImageDirectory(directory), 1);
  EXPECT_EQ(directory, ProgramDir());
  a->~ZAgent();
  EXPECT_TRUE(g.intact());
}

TEST(PublishedInterface, ZAgentWSettingsAndConversions) {
  Guarded<ZAgentW> g;
  ZAgentW* a = new (g.object) ZAgentW(0, L"127.0.0.1", L"5000");
  std::wstring host, port;
  EXPECT_EQ(a->GetAgentSite(host, port), 1);
  EXPECT_EQ(host, L"127.0.0.1");
  a->SetErrorCode(5);
  std::wstring text;
  EXPECT_EQ(a->GetErrorMessage(text), 1);
  a->~ZAgentW();
  EXPECT_TRUE(g.intact());
  std::wstring wide;
  // The returned count includes the terminator, 3 characters + 1 = 4, while the string itself
  // holds just the three.
  EXPECT_EQ(ZAgentW::string2wstring("abc", wide), 4);
  EXPECT_EQ(wide, L"abc");
  std::string narrow;
  EXPECT_EQ(ZAgentW::wstring2string(L"xyz", narrow), 4);
  EXPECT_EQ(narrow, "xyz");
}

TEST(PublishedInterface, ZLogWritesAndRotatesThroughItsPointers) {
  const std::string dir = ProgramDir();
  std::string base = "ifacelog";
  // The first text below is exactly 32 characters long, so it alone brings the log up to the limit
  // and the second line should cause a rotation.
  int backups = 2, limit = 32;
  // Files left by an interrupted run would otherwise take part in the rotation.
  for (const char* n : {"0", "1"}) ::DeleteFileA((dir + base + n + ".log").c_str());
  Guarded<ZLog> g;
  ZLog* log = new (g.object) ZLog("unused");
  // The base name set here decides the file names, not the constructor's argument. The three
  // variables are passed by address and outlive the log object.
  log->SetLogInfo(&base, &backups, &limit);
  EXPECT_TRUE(log->WriteLog(std::string("first line that passes the limit")));
  EXPECT_TRUE(log->WriteLog(std::string("second")));
  log->CloseLog();
  log->~ZLog();
  EXPECT_TRUE(g.intact());
  std::ifstream older(dir + base + "1.log");
  std::string line;
  std::getline(older, line);
  // Searches instead of comparing, so the log may put other text around the message.
  EXPECT_NE(line.find("first line"), std::string::npos);
  for (const char* n : {"0", "1"}) ::DeleteFileA((dir + base + n + ".log").c_str());
}

TEST(PublishedInterface, ZConfigReadsTheFile) {
  const std::string dir = ProgramDir();
  {
    // Written beside the program, where ZConfig is expected to look. The enclosing block closes
    // the stream, so the content is on disk before the lookup.
    std::ofstream f(dir + "iface.ini");
    f << "[Base]\nSSOEnabled=1\n";
  }
  Guarded<ZConfig> g;
  ZConfig* c = new (g.object) ZConfig();
  std::string previous;
  c->SetConfigFile("iface.ini", &previous);
  // A new object reports Config.ini as the file in use until another is set.
  EXPECT_EQ(previous, "Config.ini");
  std::string value;
  // Asks for a shorter key than the file has: SSO finds SSOEnabled because keys match by prefix.
  EXPECT_TRUE(c->ReadKeyValue("Base", "SSO", value));
  EXPECT_EQ(value, "1");
  c->~ZConfig();
  EXPECT_TRUE(g.intact());
  ::DeleteFileA((dir + "iface.ini").c_str());
}

}  // namespace
