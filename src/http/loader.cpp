// `send` in the programs: the transfer lives in the HTTP module, a shared object
// of this build beside the program, which is loaded on the first request. Most
// runs send none, and libcurl brings some thirty libraries (TLS, Kerberos, LDAP,
// SSH) whose loading would double the start-up of every API command.
#include <buildinfo.h>
#include <dlfcn.h>
#include <unistd.h>

#include "http/http.h"
#include "http/module.h"
#include "util/exe.h"
#include "util/text.h"

namespace http {

namespace {

// The module next to the running program, checked to come from the same build,
// as the front checks the programs it runs; never looked up through the
// environment or the library path.
util::Result<Transfer*> loadModule() {
  auto dir = util::ownDirectory();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/" + buildinfo::httpModuleName;
  const auto refuse = [&](const std::string& reason) {
    return util::fail("cannot load " + path + ": " + reason);
  };
  auto fd = util::openSameBuild(path);
  if (!fd) return refuse(fd.error().message);
  void* module = dlopen(("/proc/self/fd/" + std::to_string(*fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  close(*fd);
  if (module == nullptr) return refuse(dlerror());
  auto* transfer = reinterpret_cast<Transfer*>(dlsym(module, kTransferSymbol));
  if (transfer == nullptr) return refuse(dlerror());
  return transfer;
}

}  // namespace

util::Result<Response> send(const Request& request) {
  static const util::Result<Transfer*> transfer = loadModule();
  if (!transfer) {
    return util::fail((request.form ? "Post " : "Get ") + util::goQuote(request.url) + ": " +
                      transfer.error().message);
  }
  util::Result<Response> response;
  (*transfer)(request, response);
  return response;
}

}  // namespace http
