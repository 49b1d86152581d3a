// `send` in the programs: the transfer lives in the HTTP module, a shared object
// of this build beside the program, which is loaded on the first request. Most
// runs send none, and libcurl brings some thirty libraries (TLS, Kerberos, LDAP,
// SSH) whose loading would double the start-up of every API command.
#include <buildinfo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "http/http.h"
#include "http/module.h"
#include "util/exe.h"
#include "util/fs.h"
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
  // The file checked is the file loaded: it is opened once and loaded through its descriptor.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(util::errnoText(errno));
  auto mark = util::buildMarkOf(fd);
  if (!mark || *mark != rizevevBuildMark) {
    close(fd);
    if (!mark) return refuse(mark.error().message);
    return refuse("it belongs to rizevev " + *mark + ", this is rizevev " + rizevevBuildMark +
                  "; reinstall rizevev");
  }
  void* module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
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
