#include "HttpLibraryWarmUp.h"

#include <cpprest/http_msg.h>
#include <pplx/pplxtasks.h>

namespace Ondara::LibRestServer {

void warmUpHttpLibrary() {
  // A function-local static: its initialisation runs once, and every caller returns only after
  // it has ended, so every thread started by a caller finds the library's state made.
  static const bool warmedUp = [] {
    static_cast<void>(pplx::get_ambient_scheduler());
    // A request that no server received may be replied to; the reply takes its reason phrase
    // from the table and completes at once.
    web::http::http_request(web::http::methods::GET).reply(web::http::status_codes::OK).wait();
    return true;
  }();
  static_cast<void>(warmedUp);
}

}  // namespace Ondara::LibRestServer
