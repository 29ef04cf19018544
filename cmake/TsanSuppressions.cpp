// Linked into the test programs of ThreadSanitizer builds: reports from inside third-party
// libraries that we cannot change.
extern "C" const char* __tsan_default_suppressions() {
  // OpenCV's image codecs call into GDAL, whose own mutexes TSan sees taken in both orders on a
  // single thread; OpenCV's thread pool (TBB) synchronises in code TSan does not see.
  return "deadlock:libgdal.so\n"
         "race:libtbb.so\n";
}
