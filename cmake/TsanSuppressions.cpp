// Linked into the test programs of ThreadSanitizer builds: reports from inside third-party
// libraries that we cannot change.
extern "C" const char* __tsan_default_suppressions() {
  // OpenCV's image codecs call into GDAL, whose own mutexes TSan sees taken in both orders on a
  // single thread; OpenCV's thread pool (TBB) synchronises in code TSan does not see.
  // cpprestsdk's shared library is not instrumented: the reference counts of its tasks and
  // requests, released inside it, look unsynchronised where its header-side code frees them.
  // A Boost.Log record holds the sinks it goes to through reference counts that the uninstrumented
  // Boost.Log library releases; when a record is the last to let go of a removed sink, freeing it
  // looks unsynchronised with the thread that removed it.
  // OpenCV's pictures share their pixels through reference counts that the uninstrumented OpenCV
  // library releases: when a scan device's thread lets go of a tile's pictures last, after the
  // processing tasks have read and released their views of them, freeing the pixels looks
  // unsynchronised with those reads.
  return "deadlock:libgdal.so\n"
         "race:cv::Mat::deallocate\n"
         "race:libtbb.so\n"
         "race:libcpprest.so\n"
         "race:pplx::details::\n"
         "race:boost::log::v2_mt_posix::record_view::public_data::destroy\n";
}
