/*
 * Picks the scripted faults for each request frame: rules keep the order they were added in and
 * count their matching requests, and faultsFor returns the faults of each rule that fires, in that
 * order.
 */
#include "sim/FaultInjector.h"

namespace Ondara::Sim {

void FaultInjector::add(FaultRule rule) { rules.push_back(CountedRule{std::move(rule), 0}); }

void FaultInjector::clear() { rules.clear(); }

std::vector<Fault> FaultInjector::faultsFor(const BoardFrame& request) {
  std::vector<Fault> fired;
  for (CountedRule& counted : rules) {
    if (!matches(counted.rule.match, request)) continue;
    ++counted.seen;
    // Occurrence 0 fires on every match; any other occurrence fires on that match only, e.g.
    // occurrence 3 fires on the third matching request and never again.
    if (counted.rule.occurrence == 0 || counted.rule.occurrence == counted.seen) fired.push_back(counted.rule.fault);
  }
  return fired;
}

bool FaultInjector::matches(const FrameMatch& match, const BoardFrame& request) {
  constexpr std::uint8_t executeAction = 10;
  if (match.functionCode && *match.functionCode != request.functionCode) return false;
  if (match.address && *match.address != request.address) return false;
  // An action id is compared only for execute requests, against the low byte of the request's
  // value; a match with no criteria set accepts every frame.
  if (match.actionId && (request.functionCode != executeAction || (request.value & 0xFF) != *match.actionId)) {
    return false;
  }
  return true;
}

}  // namespace Ondara::Sim
