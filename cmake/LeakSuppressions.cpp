// Linked into the test programs of AddressSanitizer builds: leaks inside third-party libraries that
// we cannot change.
extern "C" const char* __lsan_default_suppressions() {
  // cpprestsdk keeps tasks of its own inside its shared library past the end of their work (seen
  // under load, a few hundred bytes once).
  // Qt's offscreen platform keeps a few objects of its own until the process ends (the Qt tests
  // ask for full malloc stacks so this recognises what they hold as well).
  return "leak:libcpprest.so\n"
         "leak:libqoffscreen.so\n";
}
