/*
 * Builds one line naming the program's version and those of libcurl (with its TLS library, when
 * present), zlib and libdeflate.
 */
#include "version_text.h"

#include <curl/curl.h>
#include <libdeflate.h>
#include <zlib.h>

namespace brimlet::process {

std::string versionText() {
  std::string text = std::string("brimlet-host ") + BRIMLET_VERSION + " (libcurl ";
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  text += curl->version;
  // Left out when libcurl reports no TLS library.
  if (curl->ssl_version != nullptr) text += std::string(" with ") + curl->ssl_version;
  text += std::string(", zlib ") + zlibVersion() + ", libdeflate " + LIBDEFLATE_VERSION_STRING + ")";
  return text;
}

}  // namespace brimlet::process
