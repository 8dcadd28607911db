// Arbitrary bytes as a model file: through the host's decoder, the host's
// model and the plug-in's Client and WriteRequest loaders, then prepared.
// Only the documented errors may come out; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "brimlet/utils/json/decoder/exception.h"
#include "static_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    testing_support::StaticModel model(text, "fuzz.json", false);
    model.model->prepare();
  } catch (const brimlet::utils::json::decoder::Exception&) {
  } catch (const std::runtime_error&) {
  } catch (const std::logic_error&) {
  }
  return 0;
}
