/*
 * Reads of the host's attributes: the stored value, or an empty std::any.
 */
#include "attributes.h"

namespace brimlet::model {

std::any ConstantAttribute::read() const { return value_; }

std::any UnreadableAttribute::read() const { return {}; }

}  // namespace brimlet::model
