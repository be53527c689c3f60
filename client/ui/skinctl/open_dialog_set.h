// The browser's open-dialog set: boxes that may be on screen only once at a time are marked
// here while they are open, so a second request while the first box is up is refused. The
// browser owns one; network-side code tests it too, hence the lock.
#pragma once
#include <mutex>
#include <set>

namespace znclient {

// Box numbers.
inline constexpr int kBoxCloseQuestion = 1;
inline constexpr int kBoxNotConnected = 2;
inline constexpr int kBoxMessagingOff = 3;
inline constexpr int kBoxConnectorSetup = 4;
inline constexpr int kBoxDisconnectAll = 5;  // the tray's questions
inline constexpr int kBoxLogoffAll = 6;

class OpenDialogSet {
 public:
  // Marks box `n` as open; false when it already was (the caller shows nothing then).
  bool try_open(int n) {
    std::lock_guard lock(mutex_);
    return open_.insert(n).second;
  }
  void close(int n) {
    std::lock_guard lock(mutex_);
    open_.erase(n);
  }
  bool is_open(int n) const {
    std::lock_guard lock(mutex_);
    return open_.count(n) != 0;
  }

  // The mark of one box for the scope of showing it.
  class Mark {
   public:
    Mark(OpenDialogSet& set, int n) : set_(&set), n_(n), held_(set.try_open(n)) {}
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark() {
      if (held_) set_->close(n_);
    }
    // False when the box was already open.
    explicit operator bool() const noexcept { return held_; }

   private:
    OpenDialogSet* set_;
    int n_;
    bool held_;
  };

 private:
  mutable std::mutex mutex_;
  std::set<int> open_;
};

}  // namespace znclient
