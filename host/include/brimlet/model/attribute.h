// One attribute of a model element: a named source of process values.
//
// Implementations belong to the host. An attribute is shared by its element
// and by every read handle on it, so a handle keeps it alive after the element
// is gone. Reads happen on the threads that run tasks; implementations must
// allow concurrent reads.
#pragma once

#include <any>

#include "brimlet/api.h"

namespace brimlet::model {

class BRIMLET_API Attribute {
 public:
  virtual ~Attribute();
  // The current value; an empty std::any when the attribute has no value.
  virtual std::any read() const = 0;
  // False when every read fails (the value cannot be accessed at all).
  virtual bool readable() const { return true; }
  // The value where it is stored, for an attribute whose value never changes;
  // null for every other. Lets a reader that only looks at the value (the text
  // of a tag, say) skip the copy that read() makes.
  virtual const std::any* fixedValue() const { return nullptr; }
};

}  // namespace brimlet::model
