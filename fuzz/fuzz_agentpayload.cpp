// Any bytes from a peer through every agent payload decoder; the first byte picks the decoder.
// Whatever decodes must encode and decode back to the same values.
#include <cstdlib>
#include <string>
#include <vector>

#include "agentpayload/payload.h"

using namespace zncore::payload;

namespace {

template <class T>
void Same(const T& a, const T& b) {
  if (!(a == b)) std::abort();
}

// Decodes, and when that worked and gave something, re-encodes and decodes again.
template <class Out, class Decode, class Encode>
void RoundTrip(const unsigned char* data, std::size_t size, Decode decode, Encode encode) {
  Out first;
  if (!decode(data, size, first) || first.empty()) return;
  Block block;
  std::uint32_t length = 0;
  if (!encode(first, block, length)) std::abort();
  Out second;
  if (!decode(block.get() + 4, length - 4, second)) std::abort();
  Same(first, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char* data = in + 1;
  --size;
  std::vector<std::string> a, b, c;
  std::string name;
  switch (in[0] % 16) {
    case 0:
      RoundTrip<std::vector<std::string>>(data, size, Data2VecTString, VecTStringToResult);
      break;
    case 1:
      if (Data2VecTString2(data, size, a, b) && a.size() != b.size()) std::abort();
      break;
    case 2:
      if (Data2VecTString3(data, size, a, b, c) && (a.size() != b.size() || b.size() != c.size()))
        std::abort();
      break;
    case 3:
      Data2GroupUser(data, size, name, a);
      break;
    case 4: {
      std::vector<ZPrivilege*> out;
      Result2Privilege(data, size, out);
      for (ZPrivilege* p : out) delete p;
      Data2Privilege(data, size, name, a);
      break;
    }
    case 5: {
      int v = 0;
      Result2Ack(data, size, v);
      if (Result2SessionCount(data, size, v) && v < 0) std::abort();
      break;
    }
    case 6:
      RoundTrip<std::vector<ZNUserInfoA>>(data, size, Data2VecUser, VecUser2Result);
      break;
    case 7: {
      std::vector<ZNUserGroupA> out;
      Data2VecUserGroup(data, size, out);
      break;
    }
    case 8:
      RoundTrip<std::vector<ZNSessionA>>(data, size, Result2SessionInfo, SessionInfo2Result);
      break;
    case 9: {
      std::vector<ZNPrinterA> out;
      Result2PrintInfo(data, size, out);
      break;
    }
    case 10:
      RoundTrip<std::vector<FileAttrA>>(data, size, Result2FileAttr, VecFileAttr2Result);
      break;
    case 11: {
      std::vector<ExistAttr> out;
      Result2ExistAttr(data, size, out);
      break;
    }
    case 12: {
      // Only a name nobody can guess may be written, so the fuzzer never touches real files.
      const std::vector<std::string> expected{"/nonexistent-dir/zn-fuzz/out.bin"};
      Result2Files(data, size, a, &expected);
      break;
    }
    default: {
      // The reader on its own: positions only move forward and stay inside the area.
      std::size_t pos = 0;
      std::int64_t n = 0;
      while (const unsigned char* item = GetNextDataItem(data, size, pos, n)) {
        if (item < data || item + n > data + size || pos > size) std::abort();
      }
      if (n != 0 && n != -1) std::abort();
    }
  }
  return 0;
}
