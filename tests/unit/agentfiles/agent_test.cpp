// ZAgent's file members against agentd.exe (two instances, the second on 127.0.0.2 for copies
// from a second agent) and in-process: uploads, copies in every direction, the listing, the
// existence test, icons and the program directory. A raw peer checks the items FilesCopy sends.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "../agentproto/agentd_process.h"
#include "../agentproto/peer.h"
#include "ZAgent.h"
#include "ZTask.h"
#include "agentproto/task_frame.h"
#include "filestream/file_stream.h"
#include "support.h"

using namespace filetest;
using agenttest::AgentdProcess;
namespace ap = zncore::agentproto;

namespace {

// The folder of the running test program, with its closing backslash kept so that a file name can
// be appended directly.
std::string Here() {
  char path[MAX_PATH];
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  return p.substr(0, p.find_last_of('\\') + 1);
}

// Both agents are started once for the suite and shared by its tests, so a test must not leave
// either of them in a changed state. Tests of the in-process path use a ZAgent without a site
// instead.
class AgentFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_ = std::make_unique<AgentdProcess>("127.0.0.1");
    second_ = std::make_unique<AgentdProcess>("127.0.0.2");
    // Port 0 or below means the process did not come up. Without this check the tests would fail
    // later with connection errors that hide the cause.
    ASSERT_GT(first_->port(), 0) << "agentd did not start";
    ASSERT_GT(second_->port(), 0) << "second agentd did not start on 127.0.0.2";
  }
  static void TearDownTestSuite() {
    first_.reset();
    second_.reset();
  }
  // Gives a new agent on each call, so an error code left by one case cannot satisfy the check of
  // the next.
  static ZAgent Remote() {
    ZAgent agent;
    agent.SetAgentSite("127.0.0.1", std::to_string(first_->port()));
    return agent;
  }

  static inline std::unique_ptr<AgentdProcess> first_;
  static inline std::unique_ptr<AgentdProcess> second_;
};

// The inner file crosses the sender's 256 KiB gathering buffer unless `small` (for the hook
// cases, which receive one byte per call).
void MakeTree(const std::string& root, bool small = false) {
  ::CreateDirectoryA(root.c_str(), nullptr);
  WriteFileBytes(root + "\\empty.txt", {});
  // One byte more than a 1024-byte block, so the content ends in a piece of a single byte.
  WriteFileBytes(root + "\\k1025.bin", Pattern(1025, 3));
  WriteFileBytes(root + "\\ro.txt", Pattern(10, 4));
  ::SetFileAttributesA((root + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ::CreateDirectoryA((root + "\\sub").c_str(), nullptr);
  // 300000 bytes exceed the buffer's 262144. The small form has 20000, which keeps the number of
  // one-byte receives bearable.
  WriteFileBytes(root + "\\sub\\inner.bin", Pattern(small ? 20000 : 300000, 5));
}

// What the target should hold, derived from the source as it is on disk. Without recursion the
// paths starting with "sub\" are dropped; rfind with position 0 tests just the start of the
// string.
std::vector<TreeEntry> Expected(const std::string& source, int recursive) {
  auto tree = ReadTree(source);
  if (!recursive)
    std::erase_if(tree, [](const TreeEntry& e) { return e.path.rfind("sub\\", 0) == 0; });
  return tree;
}

TEST_F(AgentFiles, UploadFilesWritesTheTreeOnTheAgent) {
  struct Case {
    const char* what;
    int recursive;
    HTTP_FUN* hooks;
  };
  const Case cases[] = {
      {"recursive", 1, nullptr}, {"top only", 0, nullptr}, {"hooks", 1, &kOneByteHooks}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir("upload");
    // Neither "remote" nor "src" exists below the scratch folder yet, so the agent has to create
    // both. The closing backslash must not change where the tree goes.
    std::string source = dir / "src", target = dir / "remote\\src\\";
    MakeTree(source, c.hooks != nullptr);
    ZAgent agent = Remote();
    EXPECT_EQ(agent.UploadFiles(source, target, c.recursive, INVALID_SOCKET, nullptr, c.hooks), 1);
    EXPECT_EQ(agent.GetErrorCode(), 0u);
    EXPECT_EQ(ReadTree(dir / "remote\\src"), Expected(source, c.recursive));
    // The tree comparison covers paths and contents; the read-only attribute needs its own check.
    EXPECT_TRUE(Attributes(dir / "remote\\src\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    RemoveTree(source);
  }
}

TEST_F(AgentFiles, UploadFilesTellsTheWindowOnTheAgentHost) {
  Scratch dir("window");
  std::string source = dir / "a.txt", target = dir / "b.txt";
  WriteFileBytes(source, {'a'});
  // Posted messages land in the queue of the thread that created the window, so creation and
  // PeekMessage must stay on this thread. The agent runs on the same machine, which makes the
  // handle valid for it too.
  znwin::unique_hwnd window(::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                              nullptr, nullptr));
  ASSERT_TRUE(window);
  ZAgent agent = Remote();
  EXPECT_EQ(agent.UploadFiles(source, target, 0, INVALID_SOCKET, window.get(), nullptr), 1);
  // agentd posts after its end record: wait for the message, bounded.
  MSG msg{};
  bool got = false;
  const DWORD deadline = ::GetTickCount() + 10000;
  // The signed difference keeps the deadline right when the tick count wraps past 32 bits. The
  // loop is needed because the wait may also wake for other posted messages, and PeekMessage then
  // finds no WM_COMMAND.
  while (!got && static_cast<int>(deadline - ::GetTickCount()) > 0) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, deadline - ::GetTickCount(), QS_POSTMESSAGE);
    got = ::PeekMessageA(&msg, window.get(), WM_COMMAND, WM_COMMAND, PM_REMOVE);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(msg.wParam, 0x800Fu);
  EXPECT_EQ(msg.lParam, 0);
}

TEST_F(AgentFiles, UploadFilesReportsWhatTheAgentRefusedOrTheSourceLacked) {
  Scratch dir("uprefuse");
  std::string file = dir / "a.txt", big = dir / "big.bin";
  WriteFileBytes(file, {'a'});
  // More than the connection buffers hold: the agent must read the rest after refusing, or the
  // caller could not finish sending and learn why.
  WriteFileBytes(big, Pattern(16 * 1024 * 1024));
  struct Case {
    const char* what;
    std::string source, target;
    // The code the caller must see, whether the agent refused the target or the source could not
    // be opened here.
    DWORD code;
  };
  const Case cases[] = {
      {"relative target", file, "znfiles-relative.txt", ERROR_INVALID_NAME},
      {"dot-dot target", file, dir / "x\\..\\b.txt", ERROR_INVALID_NAME},
      {"refused, then 16 MiB more", big, "znfiles-relative.txt", ERROR_INVALID_NAME},
      {"missing source", dir / "missing", dir / "b.txt", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZAgent agent = Remote();
    // UploadFiles takes its paths as non-const references, so the constant case needs copies.
    std::string source = c.source, target = c.target;
    EXPECT_EQ(agent.UploadFiles(source, target, 0, INVALID_SOCKET, nullptr, nullptr), 0);
    EXPECT_EQ(agent.GetErrorCode(), c.code);
  }
  // A relative name resolves against the current directory, here that of the test process.
  EXPECT_FALSE(Exists("znfiles-relative.txt"));
  EXPECT_FALSE(Exists(dir / "b.txt"));
}

TEST_F(AgentFiles, FilesCopyInEveryDirection) {
  struct Case {
    const char* what;
    // 0 streams the files from the agent to the caller; 1 has the agent copy them on its own host.
    int copyOnAgent;
    bool secondAgent;
    int recursive;
    HTTP_FUN* hooks;
  };
  const Case cases[] = {
      {"agent to caller", 0, false, 1, nullptr},
      {"agent to caller, top only", 0, false, 0, nullptr},
      {"agent to caller, hooks", 0, false, 1, &kOneByteHooks},
      {"copy on the agent", 1, false, 1, nullptr},
      {"from a second agent", 0, true, 1, nullptr},
      {"from a second agent, top only", 0, true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir("copy");
    std::string source = dir / "src", target = dir / "dst\\src\\";
    MakeTree(source, c.hooks != nullptr);
    ZAgent agent = Remote();
    if (c.secondAgent) {
      std::string site = "127.0.0.2";
      agent.SetFilesCopySite(site, second_->port());
    }
    EXPECT_EQ(agent.FilesCopy(source, target, c.copyOnAgent, c.recursive, INVALID_SOCKET, c.hooks),
              1);
    EXPECT_EQ(agent.GetErrorCode(), 0u);
    // Agents and caller share one disk, so the result can be read directly whichever side wrote
    // it.
    EXPECT_EQ(ReadTree(dir / "dst\\src"), Expected(source, c.recursive));
    RemoveTree(source);
  }
}

TEST_F(AgentFiles, WithoutAHostBothTransfersCopyLocally) {
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "UploadFiles" : "FilesCopy");
    Scratch dir("inproc");
    std::string source = dir / "src", target = dir / "dst";
    MakeTree(source);
    ZAgent agent;
    // A leftover code: a successful local transfer must reset it to 0.
    agent.SetErrorCode(77);
    EXPECT_EQ(upload ? agent.UploadFiles(source, target, 1, INVALID_SOCKET, nullptr, nullptr)
                     : agent.FilesCopy(source, target, 0, 1, INVALID_SOCKET, nullptr),
              1);
    EXPECT_EQ(agent.GetErrorCode(), 0u);
    EXPECT_EQ(ReadTree(target), ReadTree(source));
    std::string missing = dir / "missing";
    // This part calls FilesCopy in both rounds. A missing source makes the local copy fail with 0
    // as well.
    EXPECT_EQ(agent.FilesCopy(missing, target, 0, 1, INVALID_SOCKET, nullptr), 0);
    RemoveTree(source);
  }
}

TEST_F(AgentFiles, FilesCopyFailuresKeepTheCode) {
  Scratch dir("copyfail");
  struct Case {
    const char* what;
    int copyOnAgent;
    int secondPort;  // 0: no second agent
    DWORD code;
  };
  const Case cases[] = {
      {"missing source, sent here", 0, 0, ERROR_FILE_NOT_FOUND},
      {"missing source, copy on agent", 1, 0, ERROR_FILE_NOT_FOUND},
      {"second agent unreachable", 0, 1, WSAECONNREFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZAgent agent = Remote();
    if (c.secondPort) {
      std::string site = "127.0.0.2";
      agent.SetFilesCopySite(site, c.secondPort);
    }
    std::string source = c.secondPort ? dir.path() : dir / "missing", target = dir / "dst";
    EXPECT_EQ(agent.FilesCopy(source, target, c.copyOnAgent, 1, INVALID_SOCKET, nullptr), 0);
    EXPECT_EQ(agent.GetErrorCode(), c.code);
    // A copy that fails before its first file must not leave an empty target behind.
    EXPECT_FALSE(Exists(target));
  }
}

// The six items of task 44 as a raw peer sees them; the peer answers with an end record.
std::vector<std::string> FilesCopyItems(const std::string& host, const std::string& site,
                                        int copyOnAgent) {
  std::vector<std::string> items;
  agenttest::Peer peer([&](SOCKET s) {
    ap::RequestReader reader;
    // The reader says how many bytes it wants next, so the loop never reads past the request. An
    // empty part means the connection ended early, and `items` then stays empty.
    while (reader.state() == ap::RequestReader::State::Reading) {
      Bytes part = agenttest::ReadBytes(s, reader.Wanted());
      if (part.empty()) return;
      reader.Feed(part.data(), part.size());
    }
    const auto& block = reader.block();
    // The item texts begin after the block's first four bytes; a block no longer than that holds
    // none.
    if (block.size() > 4)
      AccountTask::Data2VecTString(block.data() + 4, static_cast<DWORD>(block.size() - 4), items);
    Bytes end;
    // An end record with code 0 is a complete, empty transfer, which lets FilesCopy below return
    // 1.
    zncore::filestream::AppendEndRecord(0, end);
    agenttest::SendBytes(s, end);
  });
  ZAgent agent;
  agent.SetAgentSite(host, peer.portText());
  std::string copySite = site;
  agent.SetFilesCopySite(copySite, 4321);
  std::string source = "C:\\on\\agent", target = "C:\\here";
  EXPECT_EQ(agent.FilesCopy(source, target, copyOnAgent, 1, INVALID_SOCKET, nullptr), 1);
  // Joining first makes the peer's writes to `items` visible before they are returned.
  peer.Join();
  return items;
}

TEST_F(AgentFiles, FilesCopySendsTheSecondAgentOnlyWhenItIsAnotherHost) {
  using V = std::vector<std::string>;
  // A copy site on another host goes out as the first item. When it equals the agent's own host
  // that item is empty, though the port still follows.
  EXPECT_EQ(FilesCopyItems("127.0.0.1", "10.1.2.3", 0),
            (V{"10.1.2.3", "4321", "C:\\on\\agent", "C:\\here", "1", "0"}));
  EXPECT_EQ(FilesCopyItems("127.0.0.1", "127.0.0.1", 1),
            (V{"", "4321", "C:\\on\\agent", "C:\\here", "1", "1"}));
  // The same host spelt in another letter case (inet_addr reads hexadecimal parts).
  EXPECT_EQ(FilesCopyItems("0x7f.0.0.1", "0X7F.0.0.1", 0)[0], "");
}

TEST_F(AgentFiles, DirListSortsAndListsDrives) {
  Scratch dir("list");
  for (const char* name : {"b.txt", "A.txt", "c.TXT"}) WriteFileBytes(dir / name, {});
  ::CreateDirectoryA((dir / "Bdir").c_str(), nullptr);
  // The order ignores letter case and mixes folders with files: "b.txt" precedes "Bdir" because
  // the dot sorts before the letter d. The entries "." and ".." do not appear.
  const std::vector<FileAttrA> expected = {
      {"A.txt", 0}, {"b.txt", 0}, {"Bdir", 1}, {"c.TXT", 0}};
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "over the agent" : "in-process");
    ZAgent agent = remote ? Remote() : ZAgent();
    std::vector<FileAttrA> out;
    EXPECT_EQ(agent.DirList(dir / "*", out), 1);
    EXPECT_EQ(out, expected);

    out.clear();
    // An empty path asks for the drives instead of a folder. They are reported as directories,
    // starting with C:, and the letters A and B are left out.
    EXPECT_EQ(agent.DirList("", out), 1);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], (FileAttrA{"C:\\", 1}));
    for (const auto& drive : out) {
      EXPECT_EQ(drive.isDirectory, 1) << drive.name;
      EXPECT_NE(drive.name[0], 'A');
      EXPECT_NE(drive.name[0], 'B');
    }

    // A pattern without a match counts as failure. Over the agent it also leaves a specific code,
    // which is checked for that path alone.
    out = {{"stale", 0}};
    EXPECT_EQ(agent.DirList(dir / "nothing*", out), 0);
    if (remote) {
      EXPECT_EQ(agent.GetErrorCode(), ERR_NET_RECEIVE_DATA_LEN);
    }
  }
}

TEST_F(AgentFiles, IsFileExist) {
  Scratch dir("exist");
  WriteFileBytes(dir / "f", {1});
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "over the agent" : "in-process");
    ZAgent agent = remote ? Remote() : ZAgent();
    std::vector<std::string> paths = {dir.path(), dir / "f", dir / "missing"};
    std::vector<ExistAttr> out;
    EXPECT_EQ(agent.IsFileExist(paths, out, INVALID_SOCKET, nullptr), 1);
    // The first number says whether the path exists, the second whether it is a directory. Answers
    // follow the order of the paths: the folder, the file, the missing one.
    EXPECT_EQ(out, (std::vector<ExistAttr>{{1, 1}, {1, 0}, {0, 0}}));
  }
  // Over the agent an empty list cannot be encoded: nothing is sent.
  ZAgent agent;
  // Had a connection been tried, the code would be a network error and not
  // ERROR_INVALID_PARAMETER.
  agent.SetAgentSite("127.0.0.1", "1");  // nothing listens there
  std::vector<std::string> none;
  std::vector<ExistAttr> out;
  EXPECT_EQ(agent.IsFileExist(none, out, INVALID_SOCKET, nullptr), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The icon file's layout: header, one entry per image, images with image-size field 0.
void CheckIconFile(const std::string& path) {
  const Bytes file = ReadFileBytes(path);
  ASSERT_GE(file.size(), 6u);
  // Numbers in the file are little-endian. The shift binds tighter than the bitwise or, so the
  // second byte becomes the high one.
  auto u16 = [&](std::size_t at) { return file[at] | file[at + 1] << 8; };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  EXPECT_EQ(u16(0), 0);
  EXPECT_EQ(u16(2), 1);
  const int count = u16(4);
  ASSERT_GE(count, 1);
  // The first image follows the 6-byte header and the 16-byte entries: with two images it starts
  // at 6 + 32 = 38.
  std::uint32_t offset = 6 + 16 * count;
  for (int i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    EXPECT_EQ(file[e + 3], 0);
    // Each entry's offset must equal the running sum of the sizes before it, so images lie in
    // entry order without gaps.
    EXPECT_EQ(u32(e + 12), offset) << i;
    const std::size_t image = offset;
    // The check below reads four bytes at image + 20, so 24 bytes must be there.
    ASSERT_LE(image + 24, file.size());
    // 40 is the size of a BITMAPINFOHEADER, stored in its first field. An image in PNG format
    // starts with another byte and is skipped.
    if (file[image] == 40) {  // a bitmap: its size field is written as 0
      EXPECT_EQ(u32(image + 20), 0u) << i;
    }
    offset += u32(e + 8);
  }
  // After the last image the sum must meet the end of the file, so nothing trails it.
  EXPECT_EQ(offset, file.size());
  znwin::unique_hicon icon(static_cast<HICON>(
      ::LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE)));
  EXPECT_TRUE(icon) << "the system loads it";
}

TEST_F(AgentFiles, CreateIconsWritesIconFiles) {
  const std::string module = Here() + "icon_module.dll";
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "over the agent" : "in-process");
    Scratch dir("icons");
    ZAgent agent = remote ? Remote() : ZAgent();
    std::vector<std::string> programs = {module, module};
    // Unlike an upload target, an icon path may contain dot-dot. The folder "sub" is created so
    // that the path resolves, and the icon ends up as two.ico beside one.ico.
    std::vector<std::string> icons = {dir / "one.ico", dir / "sub\\..\\two.ico"};
    ::CreateDirectoryA((dir / "sub").c_str(), nullptr);
    EXPECT_EQ(agent.CreateIcons(programs, icons), 1);
    CheckIconFile(dir / "one.ico");
    CheckIconFile(dir / "two.ico");

    // Two programs against one icon path: the call must fail before it writes the first icon.
    std::vector<std::string> oneIcon = {dir / "three.ico"};
    EXPECT_EQ(agent.CreateIcons(programs, oneIcon), 0) << "lists of different length";
    EXPECT_FALSE(Exists(dir / "three.ico"));
    // A program that does not exist must not leave an empty icon file behind.
    std::vector<std::string> noIcons = {dir / "x.ico"}, exe = {dir / "missing.exe"};
    EXPECT_EQ(agent.CreateIcons(exe, noIcons), 0);
    EXPECT_FALSE(Exists(dir / "x.ico"));
  }
}

TEST_F(AgentFiles, GetImageDirectory) {
  std::string here;
  // Without a site the answer is this program's folder; over the agent it is the folder of
  // agentd.exe. Both end in a backslash and are compared without regard to letter case, as Windows
  // paths are.
  EXPECT_EQ(ZAgent().GetImageDirectory(here), 1);
  EXPECT_EQ(_stricmp(here.c_str(), Here().c_str()), 0) << here;
  std::string there;
  ZAgent agent = Remote();
  EXPECT_EQ(agent.GetImageDirectory(there), 1);
  const std::string exe = first_->exe();
  EXPECT_EQ(_stricmp(there.c_str(), exe.substr(0, exe.find_last_of('\\') + 1).c_str()), 0)
      << there;
}

}  // namespace
