// The reader download's answers, as the print worker handles them: any file lists (137), files
// (139) and failures (140) in chains of any bucket fill, decoded and put through the package
// names, the document's inflate and the download run, beside a plain model of the run. The
// first byte picks the fill; then each packet comes as a control byte, a 16-bit length and its
// bytes (control bit 6: the target writes the header of the command that bits 4-5 pick).
//
// Checked: no read outside a chain; every path asked for is a confined relative name; only
// names asked for count, each once; the outcome comes exactly once, at the last answer, and is
// a success only when no answer failed; what is staged is exactly what arrived whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "printing/print_rules.h"
#include "protocol/packet.h"
#include "fuzz_chain.h"

using namespace zncore;
namespace pr = zncore::printing;
namespace proto = zncore::protocol;

namespace {

constexpr std::uint16_t kCommands[] = {proto::eCmdDownPdfRdList, proto::eCmdDownPdfRdSucc, proto::eCmdDownPdfRdFail,
                                       proto::eCmdDownPdfRdList};

// What the run must do, written the plain way.
struct model {
  std::set<std::string> asked;
  std::set<std::string> staged;
  bool active = false;
  bool failed = false;
};

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

template <typename R>
bool decode(bucket_pool& pool, bucket* head, R& r) {
  bucket_stream s(pool, head, stream_mode::read);
  return proto::decode_packet(s, r);
}

class worker {
 public:
  void list(const proto::DownPdfRdListRecord& r) {
    // an unfinished run hands back what it staged
    if (as_set(run_.take_staged()) != m_.staged) std::abort();
    m_.staged.clear();
    std::vector<std::string> paths;
    bool refused = false;
    for (const std::string& name : r.file_names.items) {
      const auto c = pr::package_file_components(r.package_type, r.language, name);
      if (c.empty()) {
        refused = true;
        continue;
      }
      const std::string path = pr::join_components(c);
      // a path asked for reads back as the same confined components
      if (pr::confined_components(path) != c) std::abort();
      paths.push_back(path);
    }
    if (refused || paths.empty()) paths.clear();
    const std::size_t n = run_.begin(paths);
    m_.asked = as_set(paths);
    m_.active = !m_.asked.empty();
    m_.failed = false;
    if (n != m_.asked.size() || run_.pending() != n) std::abort();
    if (run_.current() != (m_.active ? pr::download_run::state::running : pr::download_run::state::succeeded))
      std::abort();
  }

  void file(const proto::DownPdfRdSuccRecord& r, std::vector<std::uint8_t>& document) {
    const auto c = pr::confined_components(r.file_name);
    if (c.empty() || !run_.expects(r.file_name)) {
      if (m_.active && m_.asked.count(r.file_name) && !c.empty()) std::abort();
      return;
    }
    bool ok = false;
    if (pr::join_components(c) == r.file_name) {
      std::uint32_t produced = 0;
      ok = pr::inflate_document(r.data.bytes.data(), r.data.bytes.size(), r.file_size, document, produced) ==
           pr::inflate_result::ok;
      if (ok && produced != r.file_size) std::abort();
    }
    answer(r.file_name, ok);
  }

  void failure(const proto::DownPdfRdFailRecord& r) { answer(r.text, false); }

 private:
  void answer(const std::string& name, bool ok) {
    using state = pr::download_run::state;
    const bool counted = m_.active && m_.asked.count(name) > 0;
    const std::size_t pending = run_.pending();
    const state st = run_.answer(name, ok);
    if (!counted) {
      if (st != state::ignored || run_.pending() != pending) std::abort();
      return;
    }
    m_.asked.erase(name);
    if (ok) m_.staged.insert(name);
    else m_.failed = true;
    if (run_.expects(name)) std::abort();
    if (!m_.asked.empty()) {
      if (st != state::running || run_.pending() != m_.asked.size()) std::abort();
      return;
    }
    m_.active = false;
    if (st != (m_.failed ? state::failed : state::succeeded)) std::abort();
    if (run_.current() != st) std::abort();
    // the end of the run takes the staged files, exactly those that arrived whole
    if (as_set(run_.take_staged()) != m_.staged) std::abort();
    m_.staged.clear();
  }

  pr::download_run run_;
  model m_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t per_bucket = 1 + data[0] % kBucketDataSize;
  ++data;
  --size;

  bucket_pool pool;
  worker w;
  std::vector<std::uint8_t> document;
  fuzzing::for_each_packet(data, size, kCommands, [&](std::uint8_t, const std::vector<std::uint8_t>& p) {
    bucket* head = fuzzing::chain_of(pool, p.data(), p.size(), per_bucket);
    if (const auto h = proto::peek_header(pool, head)) {
      switch (h->command) {
        case proto::eCmdDownPdfRdList: {
          proto::DownPdfRdListRecord r;
          if (decode(pool, head, r)) w.list(r);
          break;
        }
        case proto::eCmdDownPdfRdSucc: {
          proto::DownPdfRdSuccRecord r;
          if (decode(pool, head, r)) w.file(r, document);
          break;
        }
        case proto::eCmdDownPdfRdFail: {
          proto::DownPdfRdFailRecord r;
          if (decode(pool, head, r)) w.failure(r);
          break;
        }
        default: break;
      }
    }
    release_chain(pool, head);
  });
  return 0;
}
