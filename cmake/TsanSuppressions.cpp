// Linked into the test programs of ThreadSanitizer builds: reports from inside third-party
// libraries that we cannot change.
extern "C" const char* __tsan_default_suppressions() {
  // OpenCV's image codecs call into GDAL, whose own mutexes TSan sees taken in both orders on a
  // single thread; OpenCV's thread pool (TBB) synchronises in code TSan does not see.
  // cpprestsdk's shared library is not instrumented: the reference counts of its tasks and
  // requests, released inside it, look unsynchronised where its header-side code frees them.
  return "deadlock:libgdal.so\n"
         "race:libtbb.so\n"
         "race:libcpprest.so\n"
         "race:pplx::details::\n";
}
