#pragma once

#include "sim/BoardFrame.h"
#include "sim/FaultRule.h"

#include <vector>

namespace Ondara::Sim {

/// Holds the fault rules of a board and counts the requests each rule matches.
/// Not synchronised: its board calls it under the board's lock.
class FaultInjector {
 public:
  void add(FaultRule rule);
  void clear();
  /// The faults of every rule that fires for this request, in the order the rules were added.
  std::vector<Fault> faultsFor(const BoardFrame& request);

 private:
  struct CountedRule {
    FaultRule rule;
    unsigned seen = 0;
  };
  static bool matches(const FrameMatch& match, const BoardFrame& request);

  std::vector<CountedRule> rules;
};

}  // namespace Ondara::Sim
