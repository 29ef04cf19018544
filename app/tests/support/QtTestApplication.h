#pragma once

class QApplication;

namespace Ondara::TestSupport {

/// The one QApplication of a test program, created on first use on the calling thread (the test
/// thread) with the offscreen platform when no display is set.
QApplication& qtTestApplication();

}  // namespace Ondara::TestSupport
