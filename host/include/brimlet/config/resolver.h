// The host's configuration resolver: references written in the model file
// (for example the name of a model element) are submitted while the model is
// loaded, because what they name may come later in the file, and are resolved
// by the host once everything is loaded.
//
// The resolver keeps one entry per requested type and reference text; each
// entry lists the handlers waiting for what the text names. The entry types
// are templates instantiated by whoever submits, so an entry's code may live
// in a plug-in: the host destroys the resolver, and with it every entry,
// before it unloads any plug-in. Used on the loading thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "brimlet/api.h"
#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "brimlet/utils/json/decoder/location.h"

namespace brimlet::config {

class BRIMLET_API Resolver {
 public:
  // One reference text of one requested type, with everyone waiting for it.
  class BRIMLET_API AbstractEntry {
   public:
    AbstractEntry();
    AbstractEntry(const AbstractEntry&) = delete;
    AbstractEntry& operator=(const AbstractEntry&) = delete;
    virtual ~AbstractEntry();

    // Where the entry was first referred to, for error messages; invalid if
    // that is not known.
    virtual utils::json::decoder::Location location(const Resolver& resolver) const = 0;

    // The location of `position` (View::position()) in the resolver's
    // document; invalid for 0 or when the resolver has no document.
    static utils::json::decoder::Location location(const Resolver& resolver, unsigned int position);
  };

  // The resolution operations for references to objects of type T. Which one
  // the host calls depends on how it holds the object the text names.
  template <typename T>
  class Entry : public AbstractEntry {
   public:
    // The object is part of another configuration object.
    virtual void resolveSubObject(const Resolver& resolver, T& object) = 0;
    // The host holds the object by std::shared_ptr.
    virtual void resolveShared(const Resolver& resolver, const std::shared_ptr<T>& object) = 0;
    // The host holds the object without shared ownership.
    virtual void resolveUnshared(const Resolver& resolver, T& object) = 0;
  };

  // The entry the host's resolver makes for every type: three singly linked
  // lists of handlers, each handler with the position of its reference (0 when
  // unknown). New handlers go to the front, so they run newest first.
  template <typename T>
  class ConcreteEntry final : public Entry<T> {
   public:
    using ReferenceHandler = std::function<void(const T&)>;
    using SharedHandler = std::function<void(const std::shared_ptr<T>&)>;
    using SubObjectHandler = std::function<void(T&)>;

    ConcreteEntry() = default;
    ~ConcreteEntry() override {
      freeList(references_);
      freeList(shared_);
      freeList(subObjects_);
    }

    void addReferenceHandler(unsigned int position, ReferenceHandler handler) {
      push(references_, position, std::move(handler));
    }
    void addSharedHandler(unsigned int position, SharedHandler handler) { push(shared_, position, std::move(handler)); }
    void addSubObjectHandler(unsigned int position, SubObjectHandler handler) {
      push(subObjects_, position, std::move(handler));
    }

    utils::json::decoder::Location location(const Resolver& resolver) const override {
      if (references_ != nullptr) return AbstractEntry::location(resolver, references_->position);
      if (shared_ != nullptr) return AbstractEntry::location(resolver, shared_->position);
      if (subObjects_ != nullptr) return AbstractEntry::location(resolver, subObjects_->position);
      return {};
    }

    void resolveSubObject(const Resolver& resolver, T& object) override {
      if (references_ != nullptr)
        fail(resolver, references_->position,
             "internal error: attempt to resolve sub object of config object using a regular reference");
      if (shared_ != nullptr)
        fail(resolver, shared_->position,
             "internal error: attempt to resolve sub object of config object using a shared pointer");
      for (auto* node = subObjects_; node != nullptr; node = node->next) call(resolver, *node, object);
    }

    void resolveShared(const Resolver& resolver, const std::shared_ptr<T>& object) override {
      if (subObjects_ != nullptr)
        fail(resolver, subObjects_->position,
             "internal error: attempt to resolve regular config object using a sub-object reference");
      for (auto* node = shared_; node != nullptr; node = node->next) call(resolver, *node, object);
      for (auto* node = references_; node != nullptr; node = node->next) call(resolver, *node, std::as_const(*object));
    }

    void resolveUnshared(const Resolver& resolver, T& object) override {
      if (shared_ != nullptr)
        fail(resolver, shared_->position,
             "internal error: attempt to resolve non-shared config object using a shared pointer");
      if (subObjects_ != nullptr)
        fail(resolver, subObjects_->position,
             "internal error: attempt to resolve regular config object using a sub-object reference");
      for (auto* node = references_; node != nullptr; node = node->next) call(resolver, *node, std::as_const(object));
    }

   private:
    template <typename Handler>
    struct Node {
      Node* next;
      unsigned int position;
      Handler handler;
    };

    template <typename Handler>
    static void push(Node<Handler>*& list, unsigned int position, Handler handler) {
      list = new Node<Handler>{list, position, std::move(handler)};
    }

    // Iterative, so that a long list cannot exhaust the stack.
    template <typename Handler>
    static void freeList(Node<Handler>*& list) {
      while (list != nullptr) delete std::exchange(list, list->next);
    }

    [[noreturn]] static void fail(const Resolver& resolver, unsigned int position, const char* message) {
      utils::json::decoder::throwWithLocation(AbstractEntry::location(resolver, position), std::logic_error(message));
    }

    // With a document and a position, whatever the handler throws is reported
    // at the reference it belongs to.
    template <typename Handler, typename Argument>
    static void call(const Resolver& resolver, const Node<Handler>& node, Argument&& argument) {
      if (resolver.document() == nullptr || node.position == 0) {
        node.handler(std::forward<Argument>(argument));
        return;
      }
      try {
        node.handler(std::forward<Argument>(argument));
      } catch (const std::exception& error) {
        utils::json::decoder::throwWithLocation(AbstractEntry::location(resolver, node.position),
                                                std::runtime_error(error.what()));
      }
    }

    Node<ReferenceHandler>* references_ = nullptr;
    Node<SharedHandler>* shared_ = nullptr;
    Node<SubObjectHandler>* subObjects_ = nullptr;
  };

  // One entry as the host walks them: the requested type, the text, the entry.
  struct Slot {
    std::type_index type;
    std::string reference;
    std::unique_ptr<AbstractEntry> entry;
  };

  // `document` is the model file being loaded; it may be null.
  explicit Resolver(const utils::json::decoder::Document* document);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  const utils::json::decoder::Document* document() const { return document_; }

  // The position to submit for a value: its position when it belongs to this
  // resolver's document, else 0.
  unsigned int positionOf(const utils::json::decoder::detail::View& view) const;

  // Asks for the object of type T that `reference` names, to be delivered
  // into `target` (a std::weak_ptr<T> or std::shared_ptr<T>) when the host
  // resolves. `position` is that of the reference in the document, or 0.
  template <typename T, typename Target>
  void submitInternal(std::string_view reference, unsigned int position, std::reference_wrapper<Target> target) {
    static_assert(std::is_same_v<Target, std::weak_ptr<T>> || std::is_same_v<Target, std::shared_ptr<T>>,
                  "references are delivered into a std::weak_ptr or std::shared_ptr");
    auto* entry = static_cast<ConcreteEntry<T>*>(findEntry(typeid(T), reference));
    if (entry == nullptr) {
      auto fresh = std::make_unique<ConcreteEntry<T>>();
      entry = fresh.get();
      addEntry(typeid(T), std::string(reference), std::move(fresh));
    }
    Target& into = target.get();
    entry->addSharedHandler(position, [&into](const std::shared_ptr<T>& object) { into = object; });
  }

  // The entries in the order they were first asked for.
  const std::vector<Slot>& slots() const { return slots_; }

 private:
  AbstractEntry* findEntry(std::type_index type, std::string_view reference) const;
  void addEntry(std::type_index type, std::string reference, std::unique_ptr<AbstractEntry> entry);

  const utils::json::decoder::Document* document_;
  std::vector<Slot> slots_;
  std::map<std::pair<std::type_index, std::string>, std::size_t> index_;
};

}  // namespace brimlet::config
