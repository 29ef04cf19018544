#include "QtTestApplication.h"

#include "app/QtArguments.h"

#include <QApplication>

// The offscreen platform keeps a few objects of its own until the process ends; full stacks let
// the leak suppression of the test programs recognise what they hold as well.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace Ondara::TestSupport {

QApplication& qtTestApplication() {
  static char name[] = "kelvo-qt-test";
  static char* argv[] = {name, nullptr};
  static Service::QtArguments arguments(1, argv);
  static QApplication application(arguments.count(), arguments.values());
  return application;
}

}  // namespace Ondara::TestSupport
