// Linked into the test programs of ThreadSanitizer builds: reports from inside third-party
// libraries that we cannot change.
//
// A race suppression hides a report when it matches any frame of either access's stack. So an
// entry names the exact library function that the report's racing access was made in, never a
// library or the task machinery as a whole: every task of the task library runs under the same
// few frames of cpprestsdk's uninstrumented shared library, and an entry matching those would hide
// every race in the REST server's handlers and continuations (TaskBodyRaceTest shows that a race
// in a task's body is reported). Lazily made state of cpprestsdk that it publishes unseen is made
// before the threads start instead (HttpLibraryWarmUp), and the tests talk to the server with a
// client of their own rather than cpprestsdk's (RestTestServer's sendRequest).
extern "C" const char* __tsan_default_suppressions() {
  // OpenCV's image codecs call into GDAL, whose own mutexes TSan sees taken in both orders on a
  // single thread; OpenCV's thread pool (TBB) synchronises in code TSan does not see.
  //
  // A Boost.Log record holds the sinks it goes to through reference counts that the uninstrumented
  // Boost.Log library releases; when a record is the last to let go of a removed sink, freeing it
  // looks unsynchronised with the thread that removed it.
  //
  // OpenCV's pictures count the shares of their pixels in the uninstrumented OpenCV library, so the
  // hand-off from each holder to the last, who frees the pixels, is invisible here; no suppression
  // covers it, since one would hide every race between the pixels and their release. The project's
  // picture type takes its share off the count in code that TSan watches instead (Image.cpp); a
  // bare cv::Mat shared across threads needs synchronisation of its own.
  //
  // An exception that a task failed with is held by the task and by whoever caught it from get();
  // the count of its holders lives in the uninstrumented C++ and cpprestsdk libraries, so the
  // holder that lets go last frees it unseen by the others. Reported as the handler's reading of
  // e.what() (widenMessage, from readBodyText or parseStartScanParameters) racing with:
  //   free < std::__exception_ptr::exception_ptr::_M_release() < std::_Destroy<pplx::details::_ExceptionHolder>
  //   operator delete < web::http::http_exception::~http_exception() < std::_Destroy<pplx::details::_ExceptionHolder>
  //   operator delete < web::json::json_exception::~json_exception() < std::_Destroy<pplx::details::_ExceptionHolder>
  //
  // A request's reply event is made inside cpprestsdk, which also releases it: its release of the
  // tasks waiting for the reply (the connection's, from get_response()) is unseen, so the thread
  // that frees such a task, last, looks unsynchronised with the task library's thread that let go
  // of it before (a request that went without a reply, which cancels them):
  //   operator delete < _Sp_counted_ptr_inplace<pplx::details::_Task_impl<web::http::http_response>>::_M_destroy()
  //   < _Sp_counted_ptr_inplace<pplx::details::_Task_completion_event_impl<web::http::http_response>>::_M_dispose()
  //   against _Sp_counted_base::_M_release(), _Task_impl_base::_Wait() or task::get() in
  //   HttpConnection::awaitReply's continuation
  return "deadlock:libgdal.so\n"
         "race:libtbb.so\n"
         "race:boost::log::v2_mt_posix::record_view::public_data::destroy\n"
         "race:^std::__exception_ptr::exception_ptr::_M_release\n"
         "race:^web::http::http_exception::~http_exception\n"
         "race:^web::json::json_exception::~json_exception\n"
         "race:^std::_Sp_counted_ptr_inplace<pplx::details::_Task_completion_event_impl<web::http::http_response>,"
         "*::_M_dispose\n";
}
