#pragma once

#include <libutils/OwnedThreads.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace Ondara::LibKelvoController::Impl {

/// The long actions of the state machine, one thread each.
enum class ActionKind : std::size_t { initialization, openTray, closeTray, dropletWait, scan, measureTilt };

/// The state machine's action threads, in one group of owned threads, and what the machine knows
/// of them. Every start gives the new action a generation (one counter for all kinds), and the
/// newest generation of each kind is the current one: completions of an older one are stale.
/// Finished threads are joined when the next one starts; stopAll stops and joins the rest.
class ActionThreads {
 public:
  using Body = std::function<void(const LibUtils::StopToken& token, std::uint64_t generation)>;

  ActionThreads() = default;
  ActionThreads(const ActionThreads&) = delete;
  ActionThreads& operator=(const ActionThreads&) = delete;
  ~ActionThreads();

  /// Starts the action on a thread of its own and makes it the current one of its kind; nothing
  /// after stopAll. Throws std::system_error when no thread can be started.
  std::optional<std::uint64_t> start(ActionKind kind, Body body);
  /// The generation of the newest action of the kind (0 before the first).
  std::uint64_t current(ActionKind kind) const;
  bool isCurrent(ActionKind kind, std::uint64_t generation) const { return current(kind) == generation; }
  /// True while a thread of the kind other than the calling one has neither finished its body nor
  /// said it is done with the instrument (markDone).
  bool isRunning(ActionKind kind) const;
  /// Called by an action's body just before it reports its outcome: from then on isRunning no longer
  /// counts it, though its thread may still be on its way out. A caller that reacts to the report at
  /// once (a new initialisation after a failed one) is then not refused for a thread that is ending.
  void markDone(std::uint64_t generation);
  /// Asks the running threads of the kind to stop; they end at their next wait.
  void requestStop(ActionKind kind);
  /// Refuses further starts and asks every thread to stop, without waiting for them.
  void close();
  /// Closes and joins every thread (but the calling one).
  void stopAll();

 private:
  /// What the machine knows of one started action; its thread is the group's.
  struct Action {
    ActionKind kind;
    std::uint64_t generation;
    LibUtils::OwnedThreads::Id thread;
    /// Said done with the instrument (markDone).
    bool done = false;
  };

  mutable std::mutex mutex;
  std::list<Action> actions;
  std::array<std::uint64_t, 6> currentGeneration{};
  std::uint64_t lastGeneration = 0;
  LibUtils::OwnedThreads threads;
};

}  // namespace Ondara::LibKelvoController::Impl
