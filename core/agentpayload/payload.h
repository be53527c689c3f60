// Payload blocks of the agent task protocol: a big-endian item-bytes count T, then T bytes
// of items, each a big-endian 4-byte length n and n bytes. Strings go without terminator,
// numbers as 4-byte big-endian items.
//
// Encoders build a whole block (T + 4 bytes) into `block` and return 1, or log and return 0
// (`block` then stays empty). The task classes hand the block on as the raw array-new buffer
// the protocol expects (block.release()).
//
// Decoders take the item area (the T bytes after the count), clear their output, append what
// they decode and return 1, or log and return 0; what was appended before an error is kept.
// Scalar outputs are written only when decoding succeeds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agentpayload/agent_records.h"

namespace zncore::payload {

using Block = std::unique_ptr<unsigned char[]>;

// Largest block an encoder produces: its length must fit the protocol's signed 32-bit sizes.
inline constexpr std::uint64_t kMaxBlockBytes = 0x7fffffff;

// Item reader over `area`, starting at `position` (0 for the start of the area).
// Returns the item's bytes and sets `itemLength`; at the end of the area returns null with
// length 0; when the next item does not fit logs "GetNextDataItem : Data Format Error!" and
// returns null with length -1. An empty item gives a non-null pointer with length 0.
const unsigned char* GetNextDataItem(const unsigned char* area, std::size_t areaLength,
                                     std::size_t& position, std::int64_t& itemLength);

// Lists of strings.
int VecTStringToResult(const std::vector<std::string>& vec, Block& block, std::uint32_t& length);
int Data2VecTString(const unsigned char* data, std::size_t length, std::vector<std::string>& vec);

int VecTString2ToResult(const std::vector<std::string>& vec1, const std::vector<std::string>& vec2,
                        Block& block, std::uint32_t& length);
// An odd last item is dropped.
int Data2VecTString2(const unsigned char* data, std::size_t length, std::vector<std::string>& vec1,
                     std::vector<std::string>& vec2);

int VecTString3ToResult(const std::vector<std::string>& vec1, const std::vector<std::string>& vec2,
                        const std::vector<std::string>& vec3, Block& block, std::uint32_t& length);
// Only complete triples are appended.
int Data2VecTString3(const unsigned char* data, std::size_t length, std::vector<std::string>& vec1,
                     std::vector<std::string>& vec2, std::vector<std::string>& vec3);

// One name, then the list (group and user tasks).
int StrVecToResult(const std::string& name, const std::vector<std::string>& vec, Block& block,
                   std::uint32_t& length);
int Data2GroupUser(const unsigned char* data, std::size_t length, std::string& name,
                   std::vector<std::string>& vec);

// Privilege names of all records, one item each; null records are skipped.
int Privilege2Result(const std::vector<ZPrivilege*>& list, Block& block, std::uint32_t& length);
int Data2Privilege(const unsigned char* data, std::size_t length, std::string& name,
                   std::vector<std::string>& list);
// Appends one new record (owned by the caller from then on); nothing is appended on failure,
// and earlier records of `out` are left alone.
int Result2Privilege(const unsigned char* data, std::size_t length, std::vector<ZPrivilege*>& out);

// Single numbers: the item area is exactly the 4-byte value, without an item length.
int Ack2Result(int value, Block& block, std::uint32_t& length);
int Result2Ack(const unsigned char* data, std::size_t length, int& value);
// Fails only when out of memory; the task handler then records error code 8.
int SessionCount2Result(int count, Block& block, std::uint32_t& length);
// A negative count fails.
int Result2SessionCount(const unsigned char* data, std::size_t length, int& count);

// Records. The decoders below use 1024-byte string limits: a string item of 1024 bytes or
// more, or a number item that is not 4 bytes long, is a format error.
int VecUser2Result(const std::vector<ZNUserInfoA>& users, Block& block, std::uint32_t& length);
int Data2VecUser(const unsigned char* data, std::size_t length, std::vector<ZNUserInfoA>& users);

int VecUserGroup2Result(const std::vector<ZNUserGroupA>& groups, Block& block,
                        std::uint32_t& length);
int Data2VecUserGroup(const unsigned char* data, std::size_t length,
                      std::vector<ZNUserGroupA>& groups);

int SessionInfo2Result(const std::vector<ZNSessionA>& sessions, Block& block,
                       std::uint32_t& length);
int Result2SessionInfo(const unsigned char* data, std::size_t length,
                       std::vector<ZNSessionA>& sessions);

int PrintInfo2Result(const std::vector<ZNPrinterA>& printers, Block& block, std::uint32_t& length);
int Result2PrintInfo(const unsigned char* data, std::size_t length,
                     std::vector<ZNPrinterA>& printers);

int VecFileAttr2Result(const std::vector<FileAttrA>& files, Block& block, std::uint32_t& length);
int Result2FileAttr(const unsigned char* data, std::size_t length, std::vector<FileAttrA>& files);

// Both flags are 4-byte number items.
int ExistAttr2Result(const std::vector<ExistAttr>& attrs, Block& block, std::uint32_t& length);
int Result2ExistAttr(const unsigned char* data, std::size_t length, std::vector<ExistAttr>& attrs);

// Files: for each pair whose file exists and is not empty, the target name and the whole
// content. Missing, unreadable and empty files are skipped; nothing left to send fails.
int Files2Result(const std::vector<std::string>& files, const std::vector<std::string>& targets,
                 Block& block, std::uint32_t& length);
// Appends each target name to `names` and writes the content that follows it to that file
// (created or truncated, binary). With `expected`, a name that is not in it is refused before
// anything is written to it, so a peer cannot pick files the caller did not ask for.
int Result2Files(const unsigned char* data, std::size_t length, std::vector<std::string>& names,
                 const std::vector<std::string>* expected = nullptr);

}  // namespace zncore::payload
