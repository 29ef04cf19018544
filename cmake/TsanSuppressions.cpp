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
  // OpenCV's pictures count the shares of their pixels in the uninstrumented OpenCV library, so the
  // hand-off from each holder to the last, who frees the pixels, is invisible here; no suppression
  // covers it, since one would hide every race between the pixels and their release. The project's
  // picture type takes its share off the count in code that TSan watches instead (Image.cpp); a
  // bare cv::Mat shared across threads needs synchronisation of its own.
  return "deadlock:libgdal.so\n"
         "race:libtbb.so\n"
         "race:libcpprest.so\n"
         "race:pplx::details::\n"
         "race:boost::log::v2_mt_posix::record_view::public_data::destroy\n";
}
