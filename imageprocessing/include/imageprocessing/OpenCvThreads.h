#pragma once

namespace Ondara::ImageProcessing {

/// Makes OpenCV run each operation on the thread that calls it, without worker threads of its own.
///
/// Why: each thread that hands OpenCV an operation it splits over its workers leaves a record in
/// OpenCV (some 800 bytes) that OpenCV keeps after the thread has ended, for as long as the
/// process runs. The processing runs its tasks on threads of their own, a dozen for every tile, so
/// a service would collect them scan after scan; worse, those small blocks land in the space of
/// the freed pictures and split it, so the next scan's pictures no longer fit there and the heap
/// grows by far more than the records themselves. The processing's own tasks already keep the
/// cores busy (OpenCV lends its workers to one caller at a time and runs everyone else's operation
/// on the caller anyway), and every operation gives the same pixels on one thread as on many.
///
/// Call first thing in main, beside LibUtils::keepImageMemoryInProcess().
void keepOpenCvOnCallingThreads();

}  // namespace Ondara::ImageProcessing
