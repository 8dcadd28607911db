// How the host hands out shared ownership of the microservices it creates.
//
// A plug-in creates each microservice through the factory the host passes in,
// so that the host owns it by std::shared_ptr from the start and the object
// can hand out pointers that share that ownership (EnableSharedFromThis).
#pragma once

#include <memory>
#include <utility>

#include "brimlet/api.h"

namespace brimlet::plugin {

template <typename T>
class EnableSharedFromThis : public std::enable_shared_from_this<T> {
 protected:
  EnableSharedFromThis() = default;
  EnableSharedFromThis(const EnableSharedFromThis&) = default;
  EnableSharedFromThis& operator=(const EnableSharedFromThis&) = default;
  ~EnableSharedFromThis() = default;
};

template <typename Base>
class SharedFactory {
 public:
  template <typename T, typename... Args>
  std::shared_ptr<T> makeShared(Args&&... args) {
    static_assert(std::is_base_of_v<Base, T>, "the factory makes objects of its base type only");
    static_assert(std::is_base_of_v<EnableSharedFromThis<T>, T>, "T must derive from EnableSharedFromThis<T>");
    return std::make_shared<T>(std::forward<Args>(args)...);
  }
};

}  // namespace brimlet::plugin
