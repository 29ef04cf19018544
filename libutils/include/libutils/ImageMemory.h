#pragma once

namespace Ondara::LibUtils {

/// Sets the C allocator up for a program that processes pictures of megabytes on many threads:
/// one allocator arena for all threads, pictures of up to 32 MB taken from the heap rather than
/// mapped for each allocation, and freed memory kept in the process instead of being handed back
/// to the system at once.
///
/// Why: by default each task thread gets an arena of its own and every picture is mapped fresh
/// and unmapped when freed, so each chamber's processing pays a page fault for every page it
/// touches, and the arenas of the many short-lived threads keep their own free memory, which
/// makes the resident memory creep from scan to scan. With one arena the freed pictures of one
/// scan serve the next.
///
/// Call first thing in main, before any thread starts; later calls change nothing more.
void keepImageMemoryInProcess();

}  // namespace Ondara::LibUtils
