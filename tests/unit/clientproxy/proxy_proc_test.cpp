// The proxy-procedure worker against the ZNProxyProc.dll stand-in, in a program folder of
// its own under the temp folder: the replies (command 145) it builds, the libraries it
// agrees to load, the packets it drops, and its stop. Every test ends with the bucket pool
// balanced (TearDown).
#include "net/proxy_proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/znlog.h"
#include "protocol/packet.h"

namespace fs = std::filesystem;
using namespace zncore;
using namespace zncore::protocol;
using znclient::net::ProxyProcWorker;

namespace {

constexpr auto kWait = std::chrono::seconds(10);
const blob kMinusOne = {0xff, 0xff, 0xff, 0xff};

fs::path exe_folder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

blob bytes_of(std::string_view s) { return blob(s.begin(), s.end()); }

blob pattern(std::size_t n, std::uint8_t seed = 0) {
  blob b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

blob le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Raw bytes into a chain, `per_bucket` bytes in each bucket, so fields cross buckets.
bucket* chain_of(bucket_pool& pool, const blob& b, std::size_t per_bucket) {
  bucket* head = pool.take();
  bucket* cur = head;
  for (std::size_t off = 0;;) {
    const std::size_t k = std::min(per_bucket, b.size() - off);
    if (k) std::memcpy(cur->data, b.data() + off, k);
    cur->used = static_cast<std::uint32_t>(k);
    off += k;
    if (off >= b.size()) return head;
    bucket* n = pool.take();
    n->prev = cur;
    cur->next = n;
    cur = n;
  }
}

// Plays the send path: while "connected" keeps every reply for the test, otherwise gives
// its buckets back at once, as the transport does.
class reply_recorder {
 public:
  explicit reply_recorder(bucket_pool& pool) : pool_(pool) {}
  ~reply_recorder() {
    for (bucket* c : kept_) release_chain(pool_, c);
  }

  bool take(bucket* chain) {
    std::lock_guard<std::mutex> g(m_);
    ++calls_;
    if (connected) {
      kept_.push_back(chain);
    } else {
      release_chain(pool_, chain);
    }
    cv_.notify_all();
    return connected;
  }

  bool wait_for_calls(std::size_t n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kWait, [&] { return calls_ >= n; });
  }
  std::size_t calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }

  // Decodes and gives back every reply kept so far, in the order they came.
  std::vector<ProxyCallRepRecord> replies() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<ProxyCallRepRecord> out;
    for (bucket* c : kept_) {
      ProxyCallRepRecord r;
      {
        bucket_stream s(pool_, c, stream_mode::read);
        EXPECT_TRUE(decode_packet(s, r));
        EXPECT_TRUE(s.at_end());
      }
      release_chain(pool_, c);
      out.push_back(std::move(r));
    }
    kept_.clear();
    return out;
  }

  bool connected = true;  // set before the worker runs

 private:
  bucket_pool& pool_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<bucket*> kept_;
  std::size_t calls_ = 0;
};

// A named event for the stand-in's "wait:NAME", and its "NAME-entered".
struct held_call {
  held_call() {
    static int n = 0;
    name = "clientproxy_hold_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++n);
    release.reset(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    entered.reset(::CreateEventA(nullptr, TRUE, FALSE, (name + "-entered").c_str()));
  }
  bool wait_entered() const { return ::WaitForSingleObject(entered.get(), 10000) == WAIT_OBJECT_0; }
  std::string name;
  znwin::unique_handle release, entered;
};

class ProxyProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    root_ = fs::temp_directory_path() /
            ("clientproxy_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++n));
    fs::remove_all(root_);
    prog_ = root_ / "prog";
    fs::create_directories(prog_);
    fs::create_directories(root_ / "other");
    const fs::path here = exe_folder();
    for (const char* dll : {"ZNProxyProc.dll", "ProxyProcOnly_call.dll", "ProxyProcOnly_free.dll"})
      fs::copy_file(here / dll, prog_ / dll);
    // The same working library outside the program folder: it must never be loaded.
    fs::copy_file(here / "ZNProxyProc.dll", root_ / "OutsideProc.dll");
    fs::copy_file(here / "ZNProxyProc.dll", root_ / "other" / "OutsideProc.dll");
    make_worker();
  }

  void TearDown() override {
    worker_.reset();
    recorder_.reset();
    EXPECT_EQ(pool_.handed_out(), 0u) << "buckets not given back";
    EXPECT_EQ(::GetModuleHandleW(L"OutsideProc.dll"), nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh worker with a fresh recorder; the first one is made by SetUp.
  void make_worker() {
    worker_.reset();
    recorder_ = std::make_unique<reply_recorder>(pool_);
    expected_ = 0;
    worker_ = std::make_unique<ProxyProcWorker>(pool_, prog_.wstring(),
                                                [r = recorder_.get()](bucket* c) { return r->take(c); });
  }
  ProxyProcWorker& worker() { return *worker_; }
  reply_recorder& recorder() { return *recorder_; }

  bucket* call(std::uint32_t session, std::uint32_t request, std::string library, std::string argument,
               std::vector<blob> blocks = {}) {
    ProxyCallRecord r;
    r.session = session;
    r.request = request;
    r.library = std::move(library);
    r.argument = std::move(argument);
    r.blocks.items = std::move(blocks);
    return build_packet(pool_, r);
  }

  // Waits for `n` more replies than before and hands over every reply kept so far.
  std::vector<ProxyCallRepRecord> wait_replies(std::size_t n) {
    expected_ += n;
    EXPECT_TRUE(recorder().wait_for_calls(expected_))
        << "expected " << expected_ << " replies in all, got " << recorder().calls();
    return recorder().replies();
  }

  bucket_pool pool_;
  fs::path root_, prog_;
  std::unique_ptr<reply_recorder> recorder_;
  std::unique_ptr<ProxyProcWorker> worker_;
  std::size_t expected_ = 0;
};

struct result_case {
  const char* argument;
  std::vector<blob> blocks;
  std::vector<blob> expected;
};

TEST_F(ProxyProcTest, RepliesCarrySessionRequestAndTheLibrarysResults) {
  const blob a = bytes_of("first"), b = pattern(1500, 1), c = pattern(1500, 2);
  const std::vector<result_case> cases = {
      {"echo", {a, {}, b}, {a, {}, b}},
      {"reverse", {a, b, c}, {c, b, a}},
      {"describe", {a, b}, {bytes_of("ZNProxyProc.dll"), bytes_of("describe"), le32(2)}},
      {"empty", {a}, {{}}},
      {"size:3000", {}, {pattern(3000)}},
  };
  const std::uint32_t sessions[] = {0, 7, 0xFFFFFFFFu};
  // All posted at once: the worker drains its queue in order.
  for (std::size_t i = 0; i < cases.size(); ++i)
    worker().post(call(sessions[i % 3], static_cast<std::uint32_t>(100 + i), "ZNProxyProc.dll", cases[i].argument,
                       cases[i].blocks));
  EXPECT_TRUE(worker().started());
  const auto replies = wait_replies(cases.size());
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].argument);
    EXPECT_EQ(replies[i].command, eCmdProxyCallRep);
    EXPECT_EQ(replies[i].session, sessions[i % 3]);
    EXPECT_EQ(replies[i].request, 100 + i);
    EXPECT_EQ(replies[i].blocks.items, cases[i].expected);
  }
}

TEST_F(ProxyProcTest, NoResultsSendsNoReply) {
  worker().post(call(1, 1, "ZNProxyProc.dll", "none", {bytes_of("x")}));
  worker().post(call(1, 2, "ZNProxyProc.dll", "no such procedure", {bytes_of("x")}));
  worker().post(call(1, 3, "ZNProxyProc.dll", "echo", {}));
  worker().post(call(1, 4, "ZNProxyProc.dll", "echo", {bytes_of("marker")}));
  const auto replies = wait_replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].request, 4u);
  EXPECT_EQ(recorder().calls(), 1u);
}

TEST_F(ProxyProcTest, PacketsQueuedDuringACallAreHandledInOrderAfterIt) {
  held_call hold;
  EXPECT_FALSE(worker().started());
  worker().post(call(5, 1, "ZNProxyProc.dll", "wait:" + hold.name, {bytes_of("held")}));
  ASSERT_TRUE(hold.wait_entered());
  for (std::uint32_t i = 2; i <= 6; ++i) worker().post(call(5, i, "ZNProxyProc.dll", "echo", {le32(i)}));
  ::SetEvent(hold.release.get());
  const auto replies = wait_replies(6);
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0].blocks.items, std::vector<blob>{bytes_of("held")});
  for (std::uint32_t i = 2; i <= 6; ++i) {
    EXPECT_EQ(replies[i - 1].request, i);
    EXPECT_EQ(replies[i - 1].blocks.items, std::vector<blob>{le32(i)});
  }
}

// Switches the process's current folder and PATH to `dir` for the test, so that a search
// by plain name would find the library placed there.
class search_path_trap {
 public:
  explicit search_path_trap(const fs::path& dir) {
    wchar_t buf[MAX_PATH];
    old_cwd_.assign(buf, ::GetCurrentDirectoryW(MAX_PATH, buf));
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    old_path_.resize(n);
    ::GetEnvironmentVariableW(L"PATH", old_path_.data(), n);
    if (!old_path_.empty()) old_path_.pop_back();
    ::SetCurrentDirectoryW(dir.wstring().c_str());
    ::SetEnvironmentVariableW(L"PATH", (dir.wstring() + L";" + old_path_).c_str());
  }
  ~search_path_trap() {
    ::SetCurrentDirectoryW(old_cwd_.c_str());
    ::SetEnvironmentVariableW(L"PATH", old_path_.c_str());
  }

 private:
  std::wstring old_cwd_, old_path_;
};

// The client log for one test, in the test's folder.
class log_to_file {
 public:
  explicit log_to_file(const fs::path& file) : old_(znlog::path()), level_(znlog::debug_level()) {
    znlog::set_path(file.wstring());
    znlog::set_echo(false);
    znlog::set_debug(1);
  }
  ~log_to_file() {
    znlog::set_debug(level_);
    znlog::set_path(old_);
  }

 private:
  std::wstring old_;
  int level_;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(ProxyProcTest, UnusableOrOutsideLibrariesAnswerMinusOneAndLoadNothing) {
  search_path_trap trap(root_);
  log_to_file log(root_ / "znclient.log");
  {
    // The trap is armed: an ordinary load by name would take the outside copy.
    znwin::unique_hmodule probe(::LoadLibraryW(L"OutsideProc.dll"));
    ASSERT_TRUE(probe);
  }
  ASSERT_EQ(::GetModuleHandleW(L"OutsideProc.dll"), nullptr);

  const std::string outside = (root_ / "OutsideProc.dll").string();
  std::string forward = outside;
  for (char& ch : forward)
    if (ch == '\\') ch = '/';
  const std::vector<std::string> names = {
      "NoSuch.dll",
      "ProxyProcOnly_call.dll",  // no FreeProxyMemory
      "ProxyProcOnly_free.dll",  // no ClientProxyProc
      "OutsideProc.dll",         // only on the search path
      "..\\OutsideProc.dll",
      "../OutsideProc.dll",
      "..\\other\\OutsideProc.dll",
      outside,
      forward,
      "\\\\?\\" + outside,
      "C:OutsideProc.dll",
      "ZNProxyProc.dll:stream",
      std::string("ZNProxyProc.dll\0..\\OutsideProc.dll", 34),
      "",
      ".",
      "..",
      ". .",
      "ZNProxy*.dll",
  };
  std::uint32_t request = 0;
  for (const std::string& name : names) worker().post(call(9, ++request, name, "describe", {bytes_of("x")}));
  const auto replies = wait_replies(names.size());
  ASSERT_EQ(replies.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(replies[i].session, 9u);
    EXPECT_EQ(replies[i].request, i + 1);
    EXPECT_EQ(replies[i].blocks.items, std::vector<blob>{kMinusOne});
  }
  EXPECT_EQ(::GetModuleHandleW(L"OutsideProc.dll"), nullptr);
  const std::string lines = read_file(root_ / "znclient.log");
  EXPECT_NE(lines.find("threadproc_ar_task|library refused|not a plain file name"), std::string::npos) << lines;
  EXPECT_NE(lines.find("threadproc_ar_task|LoadLibrary fails|"), std::string::npos) << lines;
  EXPECT_NE(lines.find("threadproc_ar_task|entry point missing|library:ProxyProcOnly_call.dll"), std::string::npos)
      << lines;
}

TEST_F(ProxyProcTest, LoadsALibraryOnceFromTheProgramFolderAndUnloadsItAtStop) {
  for (std::uint32_t i = 1; i <= 3; ++i) worker().post(call(1, i, "ZNProxyProc.dll", "echo", {le32(i)}));
  ASSERT_EQ(wait_replies(3).size(), 3u);
  const HMODULE m = ::GetModuleHandleW(L"ZNProxyProc.dll");
  ASSERT_NE(m, nullptr);
  wchar_t buf[MAX_PATH];
  const fs::path loaded(std::wstring(buf, ::GetModuleFileNameW(m, buf, MAX_PATH)));
  EXPECT_TRUE(fs::equivalent(loaded.parent_path(), prog_)) << loaded;
  worker_.reset();
  // One reference was taken, one given back.
  EXPECT_EQ(::GetModuleHandleW(L"ZNProxyProc.dll"), nullptr);
}

// Packets the worker must drop without an answer.
struct dropped_case {
  const char* what;
  blob bytes;
};

blob proxy_body(std::uint32_t request, std::string_view lib, std::string_view arg) {
  blob b = le32(request);
  const blob l = le32(static_cast<std::uint32_t>(lib.size())), a = le32(static_cast<std::uint32_t>(arg.size()));
  b.insert(b.end(), l.begin(), l.end());
  b.insert(b.end(), lib.begin(), lib.end());
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), arg.begin(), arg.end());
  return b;
}

// Length field, command, session 3, body; `length_delta` makes the length field lie.
blob packet(std::uint16_t command, const blob& body, int length_delta = 0) {
  blob p = le32(static_cast<std::uint32_t>(6 + body.size() + length_delta));
  p.push_back(static_cast<std::uint8_t>(command));
  p.push_back(static_cast<std::uint8_t>(command >> 8));
  const blob s = le32(3);
  p.insert(p.end(), s.begin(), s.end());
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

blob with(blob b, const blob& more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

TEST_F(ProxyProcTest, MalformedAndForeignPacketsAreDroppedWithoutAnswer) {
  const blob good = proxy_body(1, "ZNProxyProc.dll", "echo");
  const blob block = with(le32(3), bytes_of("abc"));
  const std::vector<dropped_case> cases = {
      {"block longer than the packet", packet(eCmdProxyCall, with(with(good, le32(1000)), bytes_of("abc")))},
      {"block length of 4 GiB", packet(eCmdProxyCall, with(good, le32(0xFFFFFFFFu)))},
      {"library name longer than the packet", packet(eCmdProxyCall, with(le32(1), le32(0x7FFFFFFFu)))},
      {"argument longer than the packet",
       packet(eCmdProxyCall, with(with(with(le32(1), le32(3)), bytes_of("a.d")), le32(50)))},
      {"trailing half block length", packet(eCmdProxyCall, with(with(good, block), blob{2, 0}))},
      {"header only", packet(eCmdProxyCall, {})},
      {"request number cut", packet(eCmdProxyCall, blob{1, 0})},
      {"length field too long", packet(eCmdProxyCall, with(good, block), 1)},
      {"length field too short", packet(eCmdProxyCall, with(good, block), -1)},
      {"shorter than a header", blob{4, 0, 0, 0, 144, 0}},
      {"command 145", packet(eCmdProxyCallRep, with(le32(1), block))},
      {"command 29", packet(eCmdLogonRep, blob{0, 0})},
  };
  for (const std::size_t per_bucket : {kBucketDataSize, std::size_t{5}}) {
    SCOPED_TRACE(per_bucket);
    for (const auto& c : cases) worker().post(chain_of(pool_, c.bytes, per_bucket));
    // Handled in order: once this one is answered, every packet above has been dealt with.
    worker().post(call(4, 77, "ZNProxyProc.dll", "echo", {bytes_of("marker")}));
    const auto replies = wait_replies(1);
    ASSERT_EQ(replies.size(), 1u) << "a dropped packet was answered";
    EXPECT_EQ(replies[0].request, 77u);
    EXPECT_EQ(pool_.handed_out(), 0u);
  }
  // The same well-formed call, split the same way, is answered: the drops above are the
  // malformations, not the splitting.
  worker().post(chain_of(pool_, packet(eCmdProxyCall, with(good, block)), 5));
  const auto replies = wait_replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].session, 3u);
  EXPECT_EQ(replies[0].blocks.items, std::vector<blob>{bytes_of("abc")});
}

TEST_F(ProxyProcTest, RepliesWhileDisconnectedGiveTheirBucketsBack) {
  recorder().connected = false;
  worker().post(call(1, 1, "ZNProxyProc.dll", "size:5000"));
  worker().post(call(1, 2, "NoSuch.dll", "echo", {bytes_of("x")}));
  worker().post(call(1, 3, "ZNProxyProc.dll", "echo", {pattern(2000)}));
  ASSERT_TRUE(recorder().wait_for_calls(3));
  EXPECT_TRUE(recorder().replies().empty());
  EXPECT_EQ(pool_.handed_out(), 0u);  // the incoming packets went back too
}

TEST_F(ProxyProcTest, StopsCleanly) {
  // Never started: nothing to wait for; a null packet is ignored.
  worker().post(nullptr);
  EXPECT_FALSE(worker().started());
  make_worker();
  // Stopped inside a call with packets queued behind it: the call ends, the queued packets
  // go back to the pool, the library is unloaded.
  held_call hold;
  worker().post(call(1, 1, "ZNProxyProc.dll", "wait:" + hold.name, {bytes_of("held")}));
  ASSERT_TRUE(hold.wait_entered());
  for (std::uint32_t i = 2; i <= 4; ++i) worker().post(call(1, i, "ZNProxyProc.dll", "echo", {pattern(1500)}));
  auto stopped = std::async(std::launch::async, [this] { worker_.reset(); });
  ::SetEvent(hold.release.get());
  ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready);
  const auto replies = recorder().replies();
  ASSERT_GE(replies.size(), 1u);  // the call in progress; later ones only if they ran before the stop
  EXPECT_EQ(replies[0].request, 1u);
  EXPECT_EQ(::GetModuleHandleW(L"ZNProxyProc.dll"), nullptr);
}

}  // namespace
