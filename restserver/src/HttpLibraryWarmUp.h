#pragma once

namespace Ondara::LibRestServer {

/// Makes the HTTP library's lazily made shared state on its first call: the task library's
/// scheduler, which every request's tasks use, and the table of reason phrases that a reply made
/// without one is given. The library makes each on its first use behind a lock or a guard in its
/// own uninstrumented code and publishes it without a barrier that ThreadSanitizer sees, so the
/// first use on one thread looks like a race with the next use on another. Whoever starts threads
/// that make requests or replies calls this before it starts them.
void warmUpHttpLibrary();

}  // namespace Ondara::LibRestServer
