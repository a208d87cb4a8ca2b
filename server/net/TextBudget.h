#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace kitnet {

// Received and kept request text, the copies kept of it for a structured log and
// the replies not yet sent, of every connection that shares the budget. Each
// connection bounds its own text; this bounds what many of them hold at once. A
// program's main makes one and gives it to all its listeners.
class TTextBudget {
 public:
  static constexpr std::size_t kDefaultLimit = 512u * 1024u * 1024u;

  explicit TTextBudget(std::size_t limit = kDefaultLimit) : fLimit(limit) {}

  std::size_t Limit() const { return fLimit; }
  std::size_t Used() const { return fUsed.load(); }
  // why followed by the reason a share could not grow, for the log.
  std::string DescribeRefusal(std::string_view why) const;

  // One connection's share, given back when it ends.
  class TCharge {
   public:
    explicit TCharge(TTextBudget& budget) : fBudget(budget) {}
    ~TCharge() { Resize(0); }
    TCharge(const TCharge&) = delete;
    TCharge& operator=(const TCharge&) = delete;

    // Makes the share bytes; false, and the share unchanged, when growing to it
    // would pass the budget.
    bool Resize(std::size_t bytes);
    std::size_t Size() const { return fSize; }

   private:
    TTextBudget& fBudget;
    std::size_t fSize = 0;
  };

 private:
  const std::size_t fLimit;
  std::atomic<std::size_t> fUsed{0};
};

}  // namespace kitnet
