// Encoders size the block in one pass over their input and fill it in a second, so each
// block is allocated once with its exact size. Decoders never trust an item length: the
// reader checks it against the bytes left before anything is copied, and the record decoders
// refuse strings that would not fit the 1024-byte buffers the peers use.
#include "agentpayload/payload.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "agentpayload/agent_log.h"

namespace zncore::payload {
namespace {

constexpr std::int64_t kFixedStringLimit = 1024;  // strings must be shorter than this

// Writes `v` with its highest byte first and moves the caller's pointer past it, so successive
// calls lay values end to end. 258 becomes 00 01 as the upper half's follower, in full 00 00 01
// 02, whatever the machine's own byte order.
void Put32(unsigned char*& p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
  p += 4;
}

// Reads back what Put32 wrote but does not advance; the caller must have made sure that four bytes
// are there. Each byte is widened to unsigned 32 bits before its shift, so a first byte of 0x80 or
// more does not run into a sign bit.
std::uint32_t Get32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Null when the size is beyond what the protocol carries or memory runs out.
Block Allocate(std::uint64_t bytes) {
  // The test uses the 64-bit count, before the cast to size_t, which may be narrower and would
  // then cut the count down to a smaller allocation.
  if (bytes > kMaxBlockBytes) return nullptr;
  return Block(new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]);
}

// Clamps a size to what %ld can print. A long has 32 bits on Windows, so a larger size is logged
// as LONG_MAX instead of a wrapped or negative number.
long AsLong(std::uint64_t v) { return static_cast<long>(std::min<std::uint64_t>(v, LONG_MAX)); }
int AsInt(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, INT_MAX)); }

// Counts the bytes that WritePass writes for the same calls: 4 plus the text for a string, 8 for a
// number. The two types must offer the same methods and agree on every size, or the fill would
// overrun the block or leave part of it unset. str("ab") followed by num(7) counts 6 + 8 = 14.
struct SizePass {
  std::uint64_t total = 0;
  void str(std::string_view s) { total += 4 + s.size(); }
  void num(std::uint32_t) { total += 8; }
};

// Writes each item as a 4-byte length followed by its bytes and advances `p`. It checks no bounds;
// the room is what the size pass counted beforehand.
struct WritePass {
  unsigned char* p;
  void str(std::string_view s) {
    Put32(p, static_cast<std::uint32_t>(s.size()));
    // An empty string_view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void num(std::uint32_t v) {
    Put32(p, 4);
    Put32(p, v);
  }
};

// `items(pass)` emits the items in order; it runs once to size the block and once to fill it.
// `onEmpty(T)` and `onNoMemory(T)` log the encoder's own messages.
template <class Items, class OnEmpty, class OnNoMemory>
int Encode(Items items, OnEmpty onEmpty, OnNoMemory onNoMemory, Block& block,
           std::uint32_t& length) {
  // Cleared first, so that each failure return below leaves the caller with no block and length 0.
  block.reset();
  length = 0;
  SizePass size;
  items(size);
  // A total of 0 means that no item was emitted, since even an empty string counts 4 bytes. An
  // empty list therefore returns 0, the same result as a failure.
  if (size.total == 0) {
    onEmpty(size.total);
    return 0;
  }
  // The extra 4 bytes hold the total itself, which counts only what follows it. A single item "ab"
  // gives a total of 6 and a 10-byte block: 00 00 00 06, 00 00 00 02, 61 62.
  Block out = Allocate(size.total + 4);
  if (!out) {
    onNoMemory(size.total);
    return 0;
  }
  unsigned char* p = out.get();
  Put32(p, static_cast<std::uint32_t>(size.total));
  WritePass write{p};
  // This run must emit the same items as the sizing run, so whatever `items` refers to may not
  // change between the two.
  items(write);
  block = std::move(out);
  length = static_cast<std::uint32_t>(size.total + 4);
  return 1;
}

// A block of T = 4 holding the bare value (Ack and SessionCount).
int EncodeNumber(std::uint32_t value, Block& block, std::uint32_t& length) {
  // Unlike WritePass::num, no item length is written: 5 becomes 00 00 00 04 00 00 00 05.
  // Result2Ack and Result2SessionCount expect just the last four bytes, so the leading 4 has to be
  // taken off before they are called.
  block.reset();
  length = 0;
  Block out = Allocate(8);
  if (!out) return 0;
  unsigned char* p = out.get();
  Put32(p, 4);
  Put32(p, value);
  block = std::move(out);
  length = 8;
  return 1;
}

// Strings end at their first NUL byte, as the peers' C buffers do.
std::string TakeString(const unsigned char* p, std::int64_t n) {
  auto size = static_cast<std::size_t>(n);
  const void* nul = size ? std::memchr(p, 0, size) : nullptr;
  // Only the copied text gets shorter. An item of 5 bytes holding "ab", a NUL and "cd" yields
  // "ab", while the reader still moves on by all 5, so the next item is found where it starts.
  if (nul) size = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p);
  return std::string(reinterpret_cast<const char*>(p), size);
}

// The limit applies to the declared length, not to the text before a NUL: 1023 passes and 1024 is
// refused even if a NUL comes early. `out` keeps its old value on refusal.
bool FixedString(const unsigned char* p, std::int64_t n, std::string& out) {
  if (n >= kFixedStringLimit) return false;
  out = TakeString(p, n);
  return true;
}

// Accepts just the four bytes that WritePass::num emits, so Get32 stays within the item. `out` is
// left alone when the length differs.
bool Number(const unsigned char* p, std::int64_t n, std::uint32_t& out) {
  if (n != 4) return false;
  out = Get32(p);
  return true;
}

// Calls `take(item, n, index)` for every item. `take` returns 1 (or true) to go on, 0 (false)
// for an item it refuses as malformed, -1 for a failure it has logged itself. A reader error
// or a refused item logs `error`; any failure ends decoding.
template <class Take>
int ForEachItem(const unsigned char* data, std::size_t length, const char* error, Take take) {
  // `data` must start at the first item, after the block's leading total; otherwise the total
  // would be read as an item length. The index passed to `take` is how the decoders tell which
  // field of a record they hold.
  std::size_t position = 0;
  for (std::size_t index = 0;; ++index) {
    std::int64_t n = 0;
    const unsigned char* item = GetNextDataItem(data, length, position, n);
    // Null with length 0 is the regular end, null with -1 a format error. An empty string is
    // neither: it comes as a non-null item with n = 0 and still goes to `take`.
    if (!item && n == 0) return 1;
    int step = item ? static_cast<int>(take(item, n, index)) : 0;
    if (step == 1) continue;
    if (step == 0) AgentLog("%s", error);
    // What `take` stored before the failure stays in the caller's containers, so a result of 0 can
    // come with partial output.
    return 0;
  }
}

// Lets a FILE be closed on each early return. unique_ptr calls it only for a non-null pointer, so
// a failed fopen needs no special case.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Steps over one length-prefixed item. The result points into `area`, nothing is copied, so it is
// valid only as long as that buffer. Start with `position` 0 and pass it back as it was left: for
// 00 00 00 03 'a' 'b' 'c' the first call returns offset 4 with length 3 and sets the position to
// 7, and the second reports the end. On a format error the position does not move.
const unsigned char* GetNextDataItem(const unsigned char* area, std::size_t areaLength,
                                     std::size_t& position, std::int64_t& itemLength) {
  // Tested before `area` is looked at, so a null area of length 0 counts as an empty list and not
  // as an error.
  if (position == areaLength) {
    itemLength = 0;
    return nullptr;
  }
  // A position beyond the end gives 0 here; the plain unsigned subtraction would wrap to a huge
  // number.
  std::size_t left = position < areaLength ? areaLength - position : 0;
  std::uint32_t n = left >= 4 && area ? Get32(area + position) : 0;
  // Comparing `n` with left - 4 avoids the sum n + 4, which would wrap to 3 for a length of
  // 0xFFFFFFFF and pass. The left < 4 test has to come first, or the subtraction itself would
  // wrap.
  if (left < 4 || !area || n > left - 4) {
    AgentLog("GetNextDataItem : Data Format Error!");
    itemLength = -1;
    return nullptr;
  }
  const unsigned char* item = area + position + 4;
  position += 4 + std::size_t{n};
  itemLength = n;
  return item;
}

// ---- lists of strings ----

int VecTStringToResult(const std::vector<std::string>& vec, Block& block, std::uint32_t& length) {
  // The parameter is `auto&` because Encode calls the lambda with two unrelated types, first
  // SizePass and then WritePass. Taking it by reference is what lets the running total and the
  // write pointer survive the call.
  return Encode([&](auto& pass) {
        for (const auto& s : vec) pass.str(s);
      },
      [](std::uint64_t) { AgentLog("VecTStringToResult : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("VecTStringToResult : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

int Data2VecTString(const unsigned char* data, std::size_t length, std::vector<std::string>& vec) {
  vec.clear();
  return ForEachItem(data, length, "Data2VecTString : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t) {
                       vec.push_back(TakeString(item, n));
                       return true;
                     });
}

int VecTString2ToResult(const std::vector<std::string>& vec1, const std::vector<std::string>& vec2,
                        Block& block, std::uint32_t& length) {
  // The loop below indexes `vec2` by the size of `vec1`, so unequal sizes are refused first.
  // Encode has not run at this point, so the outputs are cleared here as well.
  if (vec1.size() != vec2.size()) {
    block.reset();
    length = 0;
    AgentLog("VecTString2ToResult : vec1.size != vec2.size");
    return 0;
  }
  return Encode([&](auto& pass) {
        // The lists are interleaved: {a, b} and {1, 2} go out as a, 1, b, 2.
        for (std::size_t i = 0; i < vec1.size(); ++i) {
          pass.str(vec1[i]);
          pass.str(vec2[i]);
        }
      },
      [](std::uint64_t) { AgentLog("VecTString2ToResult : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("VecTString2ToResult : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

int Data2VecTString2(const unsigned char* data, std::size_t length, std::vector<std::string>& vec1,
                     std::vector<std::string>& vec2) {
  vec1.clear();
  vec2.clear();
  std::string first;
  return ForEachItem(data, length, "Data2VecTString2 : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       // An even item waits in `first` until its partner arrives, and only then do
                       // both vectors grow, which keeps their lengths equal. After the move
                       // `first` is assigned again before it is next read.
                       if (index % 2 == 0) {
                         first = TakeString(item, n);
                       } else {
                         vec1.push_back(std::move(first));
                         vec2.push_back(TakeString(item, n));
                       }
                       return true;
                     });
}

int VecTString3ToResult(const std::vector<std::string>& vec1, const std::vector<std::string>& vec2,
                        const std::vector<std::string>& vec3, Block& block, std::uint32_t& length) {
  // Two comparisons cover all three sizes, since equality carries over from the first pair to the
  // second.
  if (vec1.size() != vec2.size() || vec2.size() != vec3.size()) {
    block.reset();
    length = 0;
    AgentLog("vec1.size != vec2.size || vec2.size != vec3.size");
    return 0;
  }
  return Encode([&](auto& pass) {
        for (std::size_t i = 0; i < vec1.size(); ++i) {
          pass.str(vec1[i]);
          pass.str(vec2[i]);
          pass.str(vec3[i]);
        }
      },
      [](std::uint64_t) { AgentLog("VecTString3ToResult : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("VecTString3ToResult : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

int Data2VecTString3(const unsigned char* data, std::size_t length, std::vector<std::string>& vec1,
                     std::vector<std::string>& vec2, std::vector<std::string>& vec3) {
  vec1.clear();
  vec2.clear();
  vec3.clear();
  std::string first, second;
  return ForEachItem(data, length, "Data2VecTString3 : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       // The index modulo 3 picks the column: items 0 to 5 become the rows (0, 1,
                       // 2) and (3, 4, 5). Nothing is stored until a row's third item is there, so
                       // the three vectors keep the same length.
                       switch (index % 3) {
                         case 0: first = TakeString(item, n); break;
                         case 1: second = TakeString(item, n); break;
                         default:
                           vec1.push_back(std::move(first));
                           vec2.push_back(std::move(second));
                           vec3.push_back(TakeString(item, n));
                       }
                       return true;
                     });
}

// The name is always the first item, even when empty, so a name without any strings still encodes:
// "g" with an empty list gives a total of 5 and a 9-byte block. Data2GroupUser reads this layout
// back.
int StrVecToResult(const std::string& name, const std::vector<std::string>& vec, Block& block,
                   std::uint32_t& length) {
  return Encode([&](auto& pass) {
        pass.str(name);
        for (const auto& s : vec) pass.str(s);
      },
      [](std::uint64_t) { AgentLog("StrVecToResult : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("StrVecToResult : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

// Position alone sets the name apart: item 0 goes to `name`, later ones to `vec`. Data without
// items succeeds and leaves both empty.
int Data2GroupUser(const unsigned char* data, std::size_t length, std::string& name,
                   std::vector<std::string>& vec) {
  name.clear();
  vec.clear();
  return ForEachItem(data, length, "Data2GroupUser : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       if (index == 0)
                         name = TakeString(item, n);
                       else
                         vec.push_back(TakeString(item, n));
                       return true;
                     });
}

// ---- privileges (no operation sends these, kept for the protocol's completeness) ----

int Privilege2Result(const std::vector<ZPrivilege*>& list, Block& block, std::uint32_t& length) {
  // Null pointers are skipped, and the strings of the remaining records run together in one flat
  // list, so the borders between records are not carried over.
  return Encode([&](auto& pass) {
        for (const ZPrivilege* p : list)
          if (p)
            for (const auto& s : p->privileges) pass.str(s);
      },
      [](std::uint64_t) { AgentLog("Privilege2Result : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("Privilege2Result : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

int Data2Privilege(const unsigned char* data, std::size_t length, std::string& name,
                   std::vector<std::string>& list) {
  name.clear();
  list.clear();
  return ForEachItem(data, length, "Data2Privilege : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       if (index == 0)
                         name = TakeString(item, n);
                       else
                         list.push_back(TakeString(item, n));
                       return true;
                     });
}

// Appends one new record to `out` without clearing what is there. The caller then owns it through
// the raw pointer and has to delete it. On failure `out` stays as it was and the unique_ptr frees
// the record.
int Result2Privilege(const unsigned char* data, std::size_t length, std::vector<ZPrivilege*>& out) {
  std::unique_ptr<ZPrivilege> record(new (std::nothrow) ZPrivilege);
  if (!record) {
    AgentLog("Result2Privilege : new ZPrivilege falied");
    return 0;
  }
  std::string name;  // the record keeps only the privilege names
  if (!Data2Privilege(data, length, name, record->privileges)) return 0;
  // Pushed before the release, so that the unique_ptr still owns the record if push_back throws.
  out.push_back(record.get());
  record.release();
  return 1;
}

// ---- single numbers ----

int Ack2Result(int value, Block& block, std::uint32_t& length) {
  // The cast keeps the bits, so -1 travels as FF FF FF FF and Result2Ack turns it back into -1.
  if (EncodeNumber(static_cast<std::uint32_t>(value), block, length)) return 1;
  AgentLog("Ack2Result : new [%d] bytes failed", 8);
  return 0;
}

int Result2Ack(const unsigned char* data, std::size_t length, int& value) {
  if (length != 4 || !data) {
    AgentLog("Result2Ack : dwData != sizeof DWORD");
    return 0;
  }
  value = static_cast<int>(Get32(data));
  return 1;
}

int SessionCount2Result(int count, Block& block, std::uint32_t& length) {
  if (EncodeNumber(static_cast<std::uint32_t>(count), block, length)) return 1;
  AgentLog("SessionCount2Result : new [%d] bytes failed", 8);
  return 0;
}

int Result2SessionCount(const unsigned char* data, std::size_t length, int& count) {
  // Data of the wrong size and negative counts share one refusal: four bytes of FF read as -1,
  // just like the fallback value. `count` is written only on success.
  int value = length == 4 && data ? static_cast<int>(Get32(data)) : -1;
  if (value < 0) {
    AgentLog("Result2SessionCount : Parameter Error");
    return 0;
  }
  count = value;
  return 1;
}

// ---- records ----

int VecUser2Result(const std::vector<ZNUserInfoA>& users, Block& block, std::uint32_t& length) {
  // An empty description still takes an item of its own, which keeps names on even and
  // descriptions on odd positions for Data2VecUser. The user {"ann", ""} counts 7 + 4 = 11 bytes.
  return Encode([&](auto& pass) {
        for (const auto& u : users) {
          pass.str(u.name);
          pass.str(u.description);
        }
      },
      [](std::uint64_t) { AgentLog("VecUser2Result : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("VecUser2Result : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

int Data2VecUser(const unsigned char* data, std::size_t length, std::vector<ZNUserInfoA>& users) {
  users.clear();
  // One object serves all pairs. Both fields are assigned again before the next push_back, so the
  // state left by the move is never read.
  ZNUserInfoA user;
  return ForEachItem(data, length, "Data2VecUser : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       if (index % 2 == 0) return FixedString(item, n, user.name);
                       if (!FixedString(item, n, user.description)) return false;
                       users.push_back(std::move(user));
                       return true;
                     });
}

int VecUserGroup2Result(const std::vector<ZNUserGroupA>& groups, Block& block,
                        std::uint32_t& length) {
  return Encode([&](auto& pass) {
        for (const auto& g : groups) pass.str(g.groupName);
      },
      [](std::uint64_t) { AgentLog("VecUserGroup2Result : Parameter Error"); },
      [](std::uint64_t t) { AgentLog("VecUserGroup2Result : new [%ld] bytes failed", AsLong(t)); },
      block, length);
}

int Data2VecUserGroup(const unsigned char* data, std::size_t length,
                      std::vector<ZNUserGroupA>& groups) {
  groups.clear();
  return ForEachItem(data, length, "Data2VecUserGroup : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t) {
                       groups.push_back(ZNUserGroupA{TakeString(item, n)});
                       return true;
                     });
}

int SessionInfo2Result(const std::vector<ZNSessionA>& sessions, Block& block,
                       std::uint32_t& length) {
  return Encode([&](auto& pass) {
        // The order of these five calls is the wire format: Result2SessionInfo picks the field by
        // index modulo 5, so both have to change together. A session with four empty strings
        // counts 8 + 4 * 4 = 24 bytes.
        for (const auto& s : sessions) {
          pass.num(static_cast<std::uint32_t>(s.sessionId));
          pass.str(s.firstText);
          pass.str(s.macAddress);
          pass.str(s.thirdText);
          pass.str(s.clientIp);
        }
      },
      [](std::uint64_t t) { AgentLog("SessionInfo2Result : dwSize = [%ld]", AsLong(t)); },
      [](std::uint64_t t) {
        AgentLog("SessionInfo2Result : new [%ld] bytes failed", AsLong(t + 4));
      },
      block, length);
}

int Result2SessionInfo(const unsigned char* data, std::size_t length,
                       std::vector<ZNSessionA>& sessions) {
  sessions.clear();
  ZNSessionA session;
  return ForEachItem(data, length, "Result2SessionInfo : Parameter Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       // Items 0, 5, 10 and so on have to be 4-byte ids. The record is stored only
                       // when its fifth item is accepted, so a refused field leaves no half-filled
                       // session in the list.
                       switch (index % 5) {
                         case 0: {
                           std::uint32_t id = 0;
                           if (!Number(item, n, id)) return false;
                           session.sessionId = static_cast<int>(id);
                           return true;
                         }
                         case 1: return FixedString(item, n, session.firstText);
                         case 2: return FixedString(item, n, session.macAddress);
                         case 3: return FixedString(item, n, session.thirdText);
                         default:
                           if (!FixedString(item, n, session.clientIp)) return false;
                           sessions.push_back(std::move(session));
                           // A moved-from session has unspecified strings; a fresh one starts the
                           // next record from the defaults.
                           session = ZNSessionA{};
                           return true;
                       }
                     });
}

int PrintInfo2Result(const std::vector<ZNPrinterA>& printers, Block& block, std::uint32_t& length) {
  return Encode([&](auto& pass) {
        // The id is written even when it is 0, so each printer gives two items and the decoder can
        // tell them apart by even and odd index.
        for (const auto& p : printers) {
          pass.num(static_cast<std::uint32_t>(p.sessionId));
          pass.str(p.printerName);
        }
      },
      [](std::uint64_t t) { AgentLog("PrintInfo2Result : dwSize = [%ld]", AsLong(t)); },
      [](std::uint64_t t) { AgentLog("PrintInfo2Result : new [%ld] bytes failed", AsLong(t + 4)); },
      block, length);
}

int Result2PrintInfo(const unsigned char* data, std::size_t length,
                     std::vector<ZNPrinterA>& printers) {
  printers.clear();
  ZNPrinterA printer;
  return ForEachItem(data, length, "Result2PrintInfo : Data Format Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       if (index % 2 == 0) {
                         std::uint32_t id = 0;
                         if (!Number(item, n, id)) return false;
                         printer.sessionId = static_cast<int>(id);
                         return true;
                       }
                       // The id read in the previous call waits in `printer`; a refused name
                       // returns before the push, so that id is dropped with it.
                       if (!FixedString(item, n, printer.printerName)) return false;
                       printers.push_back(std::move(printer));
                       return true;
                     });
}

int VecFileAttr2Result(const std::vector<FileAttrA>& files, Block& block, std::uint32_t& length) {
  return Encode([&](auto& pass) {
        // Here the text comes before the number, the reverse of the printer records, and
        // Result2FileAttr relies on it. {"a.txt", 1} counts 9 + 8 = 17 bytes.
        for (const auto& f : files) {
          pass.str(f.name);
          pass.num(static_cast<std::uint32_t>(f.isDirectory));
        }
      },
      [](std::uint64_t t) {
        AgentLog("VecFileAttr2Result : Parameter Error, dwSize = %ld", AsLong(t));
      },
      [](std::uint64_t t) { AgentLog("VecFileAttr2Result : new [%d] bytes failed", AsInt(t + 4)); },
      block, length);
}

int Result2FileAttr(const unsigned char* data, std::size_t length, std::vector<FileAttrA>& files) {
  files.clear();
  FileAttrA file;
  return ForEachItem(data, length, "Result2FileAttr : Parameter Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       if (index % 2 == 0) return FixedString(item, n, file.name);
                       std::uint32_t flag = 0;
                       if (!Number(item, n, flag)) return false;
                       file.isDirectory = static_cast<int>(flag);
                       files.push_back(std::move(file));
                       return true;
                     });
}

int ExistAttr2Result(const std::vector<ExistAttr>& attrs, Block& block, std::uint32_t& length) {
  return Encode([&](auto& pass) {
        // Each entry has a fixed cost of two 8-byte items, so two entries give a total of 32 and a
        // block of 36 bytes.
        for (const auto& a : attrs) {
          pass.num(static_cast<std::uint32_t>(a.exists));
          pass.num(static_cast<std::uint32_t>(a.isDirectory));
        }
      },
      [](std::uint64_t t) { AgentLog("ExistAttr2Result : dwSize = %ld", AsLong(t)); },
      [](std::uint64_t t) { AgentLog("ExistAttr2Result : new [%d] bytes failed", AsInt(t + 4)); },
      block, length);
}

// Both items are numbers; anything but 4 bytes would be read past its end.
int Result2ExistAttr(const unsigned char* data, std::size_t length, std::vector<ExistAttr>& attrs) {
  attrs.clear();
  ExistAttr attr;
  return ForEachItem(data, length, "Result2ExistAttr : Parameter Error",
                     [&](const unsigned char* item, std::int64_t n, std::size_t index) {
                       std::uint32_t v = 0;
                       if (!Number(item, n, v)) return false;
                       if (index % 2 == 0) {
                         attr.exists = static_cast<int>(v);
                       } else {
                         attr.isDirectory = static_cast<int>(v);
                         attrs.push_back(attr);
                       }
                       return true;
                     });
}

// ---- files ----

int Files2Result(const std::vector<std::string>& files, const std::vector<std::string>& targets,
                 Block& block, std::uint32_t& length) {
  // Does by hand what Encode does, because either pass can fail on a file and the `items` callback
  // has no way to report that. Clearing the outputs here covers all the failure returns below.
  block.reset();
  length = 0;
  if (files.size() != targets.size()) {
    AgentLog("Files2Result : vecFiles.size != vecFilesDes.size");
    return 0;
  }

  // First pass: which files go, and their sizes.
  struct Part {
    std::size_t index;
    std::uint64_t size;
  };
  // Holds the files that will be sent and the size each was counted with. The second pass follows
  // this list and not `files`, so a skipped file leaves no gap and the writes match the total.
  std::vector<Part> parts;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const char* path = files[i].c_str();
    struct stat st {};
    if (::stat(path, &st) != 0) {
      AgentLog("File [%s] Not Exit", path);
      continue;
    }
    // A trial open only: the handle closes at the end of the round, so no more than one file is
    // open at a time. A directory or other non-regular path gives null and is skipped like a file
    // that cannot be opened.
    FilePtr f(S_ISREG(st.st_mode) ? std::fopen(path, "rb") : nullptr);
    if (!f) {
      AgentLog("fopen [%s] failed", path);
      continue;
    }
    // An empty file is left out without a message; neither its target name nor an empty content
    // item is sent.
    if (st.st_size <= 0) continue;
    auto size = static_cast<std::uint64_t>(st.st_size);
    parts.push_back({i, size});
    // Name and content are two items with a 4-byte length each: target "b.txt" with 100 bytes of
    // content adds 4 + 5 + 4 + 100 = 113.
    total += 4 + targets[i].size() + 4 + size;
  }
  // Also reached when files were given but each of them was skipped above.
  if (total == 0) {
    AgentLog("Files2Result : Parameter Error");
    return 0;
  }
  Block out = Allocate(total + 4);
  if (!out) {
    AgentLog("Files2Result : new [%d] bytes failed", AsInt(total + 4));
    return 0;
  }

  // Second pass: the contents, exactly as many bytes as were counted.
  unsigned char* p = out.get();
  Put32(p, static_cast<std::uint32_t>(total));
  WritePass write{p};
  for (const Part& part : parts) {
    const char* path = files[part.index].c_str();
    write.str(targets[part.index]);
    FilePtr f(std::fopen(path, "rb"));
    // Unlike in the first pass, the file can no longer be skipped, because the total already
    // written counts it. The whole call fails, and `out` frees the partly filled block.
    if (!f) {
      AgentLog("fopen [%s] failed", path);
      return 0;
    }
    // The content is read from disk straight into the block, so its length is written here instead
    // of through write.str, which would need the content in memory first.
    Put32(write.p, static_cast<std::uint32_t>(part.size));
    auto size = static_cast<std::size_t>(part.size);
    if (std::fread(write.p, 1, size, f.get()) != size) {  // the file shrank since the first pass
      AgentLog("Files2Result : read [%s] failed", path);
      return 0;
    }
    write.p += size;
  }
  block = std::move(out);
  length = static_cast<std::uint32_t>(total + 4);
  return 1;
}

// Writes files to disk while it decodes: an even item names the target, the odd item after it is
// the content, and `target` carries the name from one call to the next. A name enters `names`
// before its content is written, so after a failure the last one may have no complete file. Files
// finished before the failure stay on disk.
int Result2Files(const unsigned char* data, std::size_t length, std::vector<std::string>& names,
                 const std::vector<std::string>* expected) {
  names.clear();
  std::string target;
  return ForEachItem(
      data, length, "Result2Files : Data Format Error",
      [&](const unsigned char* item, std::int64_t n, std::size_t index) -> int {
        if (index % 2 == 0) {
          target = TakeString(item, n);
          // The name must equal an entry of `expected` exactly, case included, and this is tested
          // before the file is created. With a null `expected` no comparison is made.
          if (expected && std::find(expected->begin(), expected->end(), target) == expected->end()) {
            AgentLog("Result2Files : unexpected file [%s]", target.c_str());
            return -1;
          }
          names.push_back(target);
          return 1;
        }
        // Mode "wb" empties a file that already exists. Content of zero bytes therefore leaves an
        // empty file, and the fwrite is skipped.
        FilePtr f(std::fopen(target.c_str(), "wb"));
        auto size = static_cast<std::size_t>(n);
        bool written = f && (size == 0 || std::fwrite(item, 1, size, f.get()) == size);
        // Buffered bytes may reach the disk only at fclose, so its result decides too; FileCloser
        // would discard it. The release() keeps the FilePtr from closing the file a second time.
        if (written) written = std::fclose(f.release()) == 0;
        if (!written) {
          AgentLog("Create File [%s] Failed", target.c_str());
          return -1;
        }
        return 1;
      });
}

}  // namespace zncore::payload
