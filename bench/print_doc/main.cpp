// print_doc: the client's receive-to-tempdoc time of one print job (the packet chain handed
// to the print worker as the dispatcher does, until the document stands in "tempdoc" under
// its own name) against the plain way in the same run: zlib's one-call inflate of the same
// stream into a buffer and one file write of the result. Prints the ratio baseline/client
// per round and the best; 1.0 means the client costs nothing beyond the plain job.
//
//   print_doc [--megabytes N] [--rounds R]   N MiB of compressed document (default 20), R rounds (3)
//
// The program folder is a temporary one with a "reader" that cannot start (PrintMode 1): the
// worker writes the document and then fails to start it, which it only logs.
#include "win/handles/handles.h"  // brings <winsock2.h> before <windows.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "features/printing/print_worker.h"
#include "net/net_pools.h"
#include "protocol/packet.h"
#include "protocol/records.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace proto = zncore::protocol;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

bool exists(const std::wstring& p) { return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int megabytes = 20, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::wcscmp(argv[i], L"--megabytes")) megabytes = _wtoi(argv[i + 1]);
    if (!std::wcscmp(argv[i], L"--rounds")) rounds = _wtoi(argv[i + 1]);
  }
  // A document of which about half compresses away: random and repeated blocks in turn.
  const std::size_t doc_size = static_cast<std::size_t>(megabytes) * 2 * 1024 * 1024;
  std::vector<std::uint8_t> doc(doc_size);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < doc_size; ++i) {
    if ((i / 4096) % 2 == 0) {
      x ^= x << 13; x ^= x >> 17; x ^= x << 5;
      doc[i] = static_cast<std::uint8_t>(x);
    } else {
      doc[i] = static_cast<std::uint8_t>(i % 61);
    }
  }
  uLongf zlen = compressBound(static_cast<uLong>(doc_size));
  std::vector<std::uint8_t> z(zlen);
  if (compress2(z.data(), &zlen, doc.data(), static_cast<uLong>(doc_size), 6) != Z_OK) return 1;
  z.resize(zlen);

  wchar_t tmp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, tmp);
  const std::wstring folder = std::wstring(tmp) + L"zn-print-bench-" + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(folder.c_str(), nullptr);
  ::CreateDirectoryW((folder + L"\\foxitpdfrd_enu").c_str(), nullptr);
  { HANDLE f = ::CreateFileW((folder + L"\\foxitpdfrd_enu\\FoxitReader.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(f); }
  const std::wstring ini = folder + L"\\Config.ini";
  ::WritePrivateProfileStringW(L"ZNClient", L"PrintMode", L"1", ini.c_str());
  ::WritePrivateProfileStringW(L"ZNClient", L"DefPdfRd", L"0", ini.c_str());

  znclient::printing::PrintWorker worker(
      znclient::net::buckets(), nullptr, {folder, ini, 0},
      [](zncore::bucket* c) { zncore::release_chain(znclient::net::buckets(), c); return false; },
      [] { return 1u; });

  std::printf("document %zu bytes, compressed %lu bytes\n", doc_size, static_cast<unsigned long>(zlen));
  double best = 0;
  std::vector<std::uint8_t> out(doc_size);
  for (int round = 1; round <= rounds; ++round) {
    proto::SendPrintDataRecord r;
    r.paper_mode = 1;
    r.file_name.value = "bench.pdf";
    r.file_size = static_cast<std::uint32_t>(doc_size);
    r.data.bytes = z;
    zncore::bucket* chain = proto::build_packet(znclient::net::buckets(), r);
    const std::wstring target = folder + L"\\tempdoc\\" + std::to_wstring(round) + L"_bench.pdf";
    auto t0 = clock_type::now();
    worker.post(chain);
    while (!exists(target)) ::Sleep(1);
    const double client = seconds_since(t0);

    const std::wstring plain = folder + L"\\plain.pdf";
    t0 = clock_type::now();
    uLongf olen = static_cast<uLongf>(doc_size);
    if (uncompress(out.data(), &olen, z.data(), static_cast<uLong>(z.size())) != Z_OK || olen != doc_size) return 1;
    HANDLE f = ::CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    if (f == INVALID_HANDLE_VALUE || !::WriteFile(f, out.data(), static_cast<DWORD>(olen), &put, nullptr)) return 1;
    ::CloseHandle(f);
    const double baseline = seconds_since(t0);
    const double ratio = baseline / client;
    best = std::max(best, ratio);
    std::printf("round %d: client %.3f s, inflate+write %.3f s, ratio %.2f\n", round, client, baseline, ratio);
    ::DeleteFileW(plain.c_str());
    ::DeleteFileW(target.c_str());
  }
  std::printf("best ratio %.2f (target 0.8 or more)\n", best);
  return 0;
}
