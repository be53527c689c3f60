// zncipher-tool.exe as the demo and the system tests use it: what it enciphers the client
// deciphers, the key comes from Config.ini, and failures show in the exit code.
#include "app/cipher_library.h"
#include "test_folder.h"

#include <gtest/gtest.h>

namespace {

// Starts the real tool as a child process, captures its standard output through a pipe and checks
// its text and exit code. The fixture first writes a Config.ini with both keys, which the command
// lines then name. Cipher text printed by the tool goes to the client's own decipher functions,
// which shows that the two agree on key, encoding and text form.
const char kWebKey[] = "2eOubYNsXi5aUiFoMLMhBsZZNBQrkBD1";
const char kPlatformKey[] = "e1lZLUIaEQcw0BHTTfOtIAv39x5XSRWJ";

struct Result {
  // A value the tests never expect, so a tool that could not be started cannot pass as a finished
  // run.
  DWORD exit_code = 0xffffffff;
  std::string out;
};

std::wstring tool_path() {
  wchar_t buf[MAX_PATH];
  std::wstring p(buf, ::GetModuleFileNameW(nullptr, buf, MAX_PATH));
  // Keeps the folder with its last backslash, so the tool must lie beside the test program.
  return p.substr(0, p.find_last_of(L'\\') + 1) + L"zncipher-tool.exe";
}

// Runs the tool with `args`, standard output through a pipe, bounded by 30 s.
Result run_tool(const std::wstring& args) {
  // Makes both pipe ends inheritable; the read end is withdrawn again below, since the child needs
  // only the write end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  znwin::unique_handle read_end, write_end;
  EXPECT_TRUE(::CreatePipe(read_end.put(), write_end.put(), &sa, 0));
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end.get();
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // The quotes keep a path with spaces in one piece, and the string is a modifiable buffer because
  // CreateProcessW may write to it.
  std::wstring cmd = L"\"" + tool_path() + L"\" " + args;
  PROCESS_INFORMATION pi{};
  Result r;
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
    ADD_FAILURE() << "cannot start the tool: " << ::GetLastError();
    return r;
  }
  znwin::unique_handle process(pi.hProcess), thread(pi.hThread);
  write_end.reset();  // the pipe ends when the tool exits
  char buf[4096];
  DWORD n;
  while (::ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr) && n) r.out.append(buf, n);
  // Waits only after the output has been read to its end, because a tool facing a full pipe could
  // not exit.
  EXPECT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(process.get(), &r.exit_code);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r;
}

class ZNCipherTool : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_.write("Config.ini", std::string("[Security]\r\nPlatformKey=") + kPlatformKey +
                                           "\r\nWebKey=" + kWebKey + "\r\n")
                  .wstring();
  }
  TempFolder dir_;
  std::wstring config_;
};

TEST_F(ZNCipherTool, EnciphersAsTheWebPageDoesForTheClient) {
  // a Chinese password reaches the client intact only through the UTF-8 path
  const Result r = run_tool(L"encrypt --key-from \"" + config_ + L"\" \u5bc6\u7801abc");
  ASSERT_EQ(r.exit_code, 0u);
  EXPECT_EQ(znclient::decipher_web_password(r.out, kWebKey), L"\u5bc6\u7801abc");
  // Widens the 32 key characters without the terminating zero; hex digits widen one to one as
  // well.
  const Result back = run_tool(L"decrypt --key " + std::wstring(kWebKey, kWebKey + 32) + L" " +
                               std::wstring(r.out.begin(), r.out.end()));
  ASSERT_EQ(back.exit_code, 0u);
  EXPECT_EQ(back.out, "\xe5\xaf\x86\xe7\xa0\x81" "abc");
}

TEST_F(ZNCipherTool, PlatformSwitchUsesThePlatformKey) {
  const Result r = run_tool(L"encrypt --key-from \"" + config_ + L"\" --platform secret");
  ASSERT_EQ(r.exit_code, 0u);
  // The session function reads the ANSI code page, where this ASCII password has the same bytes as
  // in UTF-8.
  EXPECT_EQ(znclient::decipher_session_password(r.out, kPlatformKey), L"secret");
}

TEST_F(ZNCipherTool, FailuresShowInTheExitCode) {
  // Code 2 stands for a command line that cannot be used or a file that gives no key, here one
  // that was never written. Code 1 stands for a key or cipher text that is refused, such as a key
  // of three characters.
  const struct {
    const char* name;
    std::wstring args;
    DWORD exit_code;
  } cases[] = {
      {"no text", L"encrypt --key-from \"" + config_ + L"\"", 2},
      {"unknown verb", L"scramble --key-from \"" + config_ + L"\" x", 2},
      {"both key options", L"encrypt --key abc --key-from \"" + config_ + L"\" x", 2},
      {"no key in file", L"encrypt --key-from \"" + (dir_.path() / "none.ini").wstring() + L"\" x",
       2},
      {"short key", L"encrypt --key abc x", 1},
      {"not a cipher text", L"decrypt --key-from \"" + config_ + L"\" 0123", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_tool(c.args).exit_code, c.exit_code);
  }
}

}  // namespace
