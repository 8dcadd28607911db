// What `brimlet-host --version` prints: the runner's version and the versions
// of the libraries that carry the plug-in's posts, as this process runs them.
#pragma once

#include <string>

namespace brimlet::process {

// One line without its newline, such as
// "brimlet-host 1.0.0 (libcurl 7.88.1 with OpenSSL/3.0.17, zlib 1.2.13, libdeflate 1.14)".
// libcurl and zlib say which version is loaded; libdeflate has no such call,
// so its version is the one the runner and the plug-in were built with.
std::string versionText();

}  // namespace brimlet::process
