// Readers keep the current field's progress so any split of the input resumes where it left;
// a block or result is allocated only after its length passed the bound.
#include "agentproto/task_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zncore::agentproto {
namespace {

// Byte by byte: the bound of the 4-byte word stays visible to the compiler.
void CopyWordBytes(unsigned char (&word)[4], std::size_t at, const unsigned char* from,
                   std::size_t n) {
  for (std::size_t i = 0; i < n && at + i < 4; ++i) word[at + i] = from[i];
}

}  // namespace

// ---- request ----

std::size_t RequestReader::Wanted() const {
  if (state_ != State::Reading) return 0;
  return need_ - have_;
}

// Takes at most the rest of the current field per pass and lets FieldComplete choose the next one.
// Bytes after the end of the request are not consumed; the return value tells the caller where
// they begin.
std::size_t RequestReader::Feed(const unsigned char* data, std::size_t n) {
  std::size_t used = 0;
  while (state_ == State::Reading && used < n) {
    std::size_t take = std::min(n - used, need_ - have_);
    if (field_ == Field::Root)
      std::memcpy(root_.data() + have_, data + used, take);
    else if (field_ == Field::Block)
      std::memcpy(block_.data() + have_, data + used, take);
    else
      CopyWordBytes(word_, have_, data + used, take);
    have_ += take;
    used += take;
    if (have_ == need_) FieldComplete();
  }
  return used;
}

void RequestReader::FieldComplete() {
  // Decoded for every field but meaningful only after a word field; after Root or Block it still
  // holds the preceding length word and is not used.
  std::uint32_t v = GetBE32(word_);
  have_ = 0;
  // The next field is taken to be a 4-byte word unless a case below sets need_ to a string or
  // block length.
  need_ = 4;
  switch (field_) {
    case Field::TaskId:
      taskId_ = v;
      field_ = Field::WorkEnv;
      return;
    case Field::WorkEnv:
      workEnv_ = static_cast<std::int32_t>(v);
      field_ = Field::RootLength;
      return;
    case Field::RootLength:
      if (v > maxRoot_) return Fail(Error::RootTooLong);
      try {
        root_.assign(v, '\0');
      } catch (const std::bad_alloc&) {
        return Fail(Error::NoMemory);
      }
      // An empty root goes straight to BlockLength. Entering Root with need_ 0 would leave
      // Wanted() at 0 while the state is still Reading, and a caller reading field by field would
      // stall.
      field_ = v ? Field::Root : Field::BlockLength;
      need_ = v ? v : 4;
      return;
    case Field::Root:
      field_ = Field::BlockLength;
      return;
    case Field::BlockLength:
      // No bytes follow a zero length, so the request has to finish here rather than on the next
      // Feed.
      if (v == 0) {
        field_ = Field::End;
        state_ = State::Done;
        return;
      }
      // A block starts with its own 4-byte count. Refusing 1 to 3 here keeps the later count read
      // inside the buffer and its size() - 4 from wrapping.
      if (v < 4) return Fail(Error::BlockTooShort);
      if (v > maxBlock_) return Fail(Error::BlockTooLong);
      try {
        block_.assign(v, 0);
      } catch (const std::bad_alloc&) {
        return Fail(Error::NoMemory);
      }
      field_ = Field::Block;
      need_ = v;
      return;
    case Field::Block:
      // The block's own count must agree with its length, or the items are misframed.
      if (GetBE32(block_.data()) != block_.size() - 4) return Fail(Error::BlockCountMismatch);
      field_ = Field::End;
      state_ = State::Done;
      return;
    case Field::End:
      return;
  }
}

// ---- response ----

std::size_t ResponseReader::Wanted() const {
  switch (field_) {
    case Field::Status:
    case Field::Length:
      return 4 - have_;
    case Field::Body:
      return body_.size() - have_;
    case Field::End:
      return 0;
  }
  return 0;
}

// For direct reads, put at most Wanted() bytes here and report them through Advance. Ask again
// after each Advance, since finishing a field moves the target between word_ and body_.
unsigned char* ResponseReader::WritePointer() {
  if (field_ == Field::Body) return body_.data() + have_;
  return word_ + have_;
}

void ResponseReader::Advance(std::size_t n) {
  // The clamp keeps have_ within the current field. Bytes reported beyond it are not carried over
  // to the next field, so one read must not span two fields.
  n = std::min(n, Wanted());
  have_ += n;
  if (field_ != Field::End && Wanted() == 0) FieldComplete();
}

std::size_t ResponseReader::Feed(const unsigned char* data, std::size_t n) {
  std::size_t used = 0;
  while (state_ == State::Reading && used < n) {
    std::size_t take = std::min(n - used, Wanted());
    if (field_ == Field::Body)
      std::memcpy(body_.data() + have_, data + used, take);
    else
      CopyWordBytes(word_, have_, data + used, take);
    used += take;
    // The bytes are already copied; Advance only counts them and completes the field, so Feed and
    // direct reads share the same transitions.
    Advance(take);
  }
  return used;
}

void ResponseReader::FieldComplete() {
  have_ = 0;
  switch (field_) {
    case Field::Status:
      status_ = GetLE32(word_);
      // Done here means only that the exchange ended properly: a non-zero status also gives Done,
      // so callers must look at outcome() to tell an error code from a result.
      if (status_ != 0) return Finish(State::Done, Outcome::Status);
      field_ = Field::Length;
      return;
    case Field::Length: {
      // The count that opens the agent's block is read as L, so body_ receives only the item area
      // that the payload decoders take. A 12-byte block with count 8 yields an 8-byte body.
      length_ = static_cast<std::int32_t>(GetBE32(word_));
      // Testing the signed value first makes 0xFFFFFFFF arrive as -1 and fail, so the unsigned
      // casts below see positive numbers only. It also means Body is never entered with nothing to
      // read.
      if (length_ < 1) return Finish(State::Failed, Outcome::BadLength);
      if (static_cast<std::uint32_t>(length_) > maxLength_)
        return Finish(State::Failed, Outcome::TooLong);
      try {
        body_.assign(static_cast<std::size_t>(length_), 0);
      } catch (const std::bad_alloc&) {
        return Finish(State::Failed, Outcome::NoMemory);
      }
      field_ = Field::Body;
      return;
    }
    case Field::Body:
      return Finish(State::Done, Outcome::Result);
    case Field::End:
      return;
  }
}

// ---- writers ----

std::vector<unsigned char> EncodeRequest(std::uint32_t taskId, std::int32_t workEnv,
                                         const std::string& root, const unsigned char* block,
                                         std::uint32_t blockLength) {
  // The 16 bytes are the four header words. With a 4-byte root and an 8-byte block the request is
  // 28 bytes: root at 12, block length at 16, block at 20. A null block is sent as length 0
  // whatever blockLength says.
  std::vector<unsigned char> out(16 + root.size() + (block ? blockLength : 0));
  unsigned char* p = out.data();
  PutBE32(p, taskId);
  PutBE32(p + 4, static_cast<std::uint32_t>(workEnv));
  PutBE32(p + 8, static_cast<std::uint32_t>(root.size()));
  std::memcpy(p + 12, root.data(), root.size());
  p += 12 + root.size();
  PutBE32(p, block ? blockLength : 0);
  if (block && blockLength) std::memcpy(p + 4, block, blockLength);
  return out;
}

std::vector<unsigned char> EncodeResponse(std::uint32_t status, const unsigned char* block,
                                          std::uint32_t blockLength) {
  // A block under 4 bytes cannot hold its count and is treated as absent. No separate length is
  // written: the block's own count serves as L, so it must equal blockLength - 4 for the reader to
  // stop at the right byte.
  const bool withBlock = status == 0 && block && blockLength >= 4;
  // Without a block a success still carries L = 0, which the caller reports as a length error.
  std::vector<unsigned char> out(status != 0 ? 4 : withBlock ? 4 + std::size_t{blockLength} : 8, 0);
  // Lowest byte first, to match GetLE32 in ResponseReader; the other words of the protocol are
  // big-endian. 0xE6000004 goes out as 04 00 00 E6.
  out[0] = static_cast<unsigned char>(status);
  out[1] = static_cast<unsigned char>(status >> 8);
  out[2] = static_cast<unsigned char>(status >> 16);
  out[3] = static_cast<unsigned char>(status >> 24);
  if (withBlock) std::memcpy(out.data() + 4, block, blockLength);
  return out;
}

// The ranges are not contiguous per class: 37 belongs with 1 to 13 and 42 with 14 to 23. Ids 0 and
// 48 upwards give None.
TaskClass ClassOfTask(std::uint32_t id) {
  if ((id >= 1 && id <= 13) || id == 37) return TaskClass::Account;
  if ((id >= 14 && id <= 23) || id == 42) return TaskClass::Group;
  switch (id) {
    case 24: case 25: case 26: case 32: case 33: case 36: case 40: case 41: case 43:
      return TaskClass::Session;
    case 27:
      return TaskClass::Printer;
    case 28: case 29: case 30: case 31: case 34: case 35: case 38: case 39:
    case 44: case 45: case 46: case 47:
      return TaskClass::Host;
    default:
      return TaskClass::None;
  }
}

}  // namespace zncore::agentproto
