/*
 * Tests config::Resolver and its entries, which collect handlers waiting for a named object and
 * call them once the object is resolved. References submitted with the same type and text share
 * one entry. Entries keep separate shared, reference and sub-object handler lists, each handler
 * tagged with a position in the fixture's document so errors can be located. Resolving an entry in
 * a way its handlers do not match raises an internal logic error, and exceptions from handlers are
 * wrapped with the handler's location when both a position and a document are available.
 */
#include "brimlet/config/resolver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brimlet/model/generic_element.h"
#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/exception.h"

namespace {

using namespace brimlet;
namespace decoder = utils::json::decoder;
using Entry = config::Resolver::ConcreteEntry<model::GenericElement>;

// A document with three reference values, on lines 2, 3 and 4.
class ResolverTest : public testing::Test {
 protected:
  // Steps the root array's iterator index times and returns that element's position; elements a, b
  // and c sit at 2:2, 3:3 and 4:4.
  unsigned position(int index) {
    auto it = document.root().asArray().begin();
    for (int i = 0; i < index; ++i) ++it;
    return (*it).position();
  }
  std::string where(const decoder::Location& location) {
    // An invalid location converts to false and prints as (none), as happens for handlers
    // registered with position 0.
    return location ? std::to_string(location.line()) + ":" + std::to_string(location.column()) : "(none)";
  }
  template <typename Action>
  std::string failure(Action action) {
    try {
      action();
    } catch (const decoder::Exception& error) {
      return where(error.location()) + " " + error.message();
    } catch (const std::exception& error) {
      return "(none) " + std::string(error.what());
    }
    return "no error";
  }

  decoder::Document document = decoder::Document::parse("model.json", "[\n \"a\",\n  \"b\",\n   \"c\"]");
  // The resolver gets the fixture's document so handler positions can be turned into locations.
  config::Resolver resolver{&document};
  std::shared_ptr<model::GenericElement> element = std::make_shared<model::GenericElement>("boiler1");
};

TEST_F(ResolverTest, SameTypeAndTextShareOneEntryAndAllReceiveTheObject) {
  std::weak_ptr<model::GenericElement> first, second, other;
  // std::ref passes the weak_ptr itself, so resolving the entry stores the object in these locals.
  resolver.submitInternal<model::GenericElement>("boiler1", position(0), std::ref(first));
  resolver.submitInternal<model::GenericElement>("boiler1", position(1), std::ref(second));
  resolver.submitInternal<model::GenericElement>("boiler2", position(2), std::ref(other));
  // Both boiler1 references share slot 0, so only two slots exist.
  ASSERT_EQ(resolver.slots().size(), 2u);
  EXPECT_EQ(resolver.slots()[0].reference, "boiler1");
  // The slot holds its entry through a base type; the cast to Entry<GenericElement> gives access
  // to resolveShared.
  auto& entry = static_cast<config::Resolver::Entry<model::GenericElement>&>(*resolver.slots()[0].entry);
  entry.resolveShared(resolver, element);
  EXPECT_EQ(first.lock(), element);
  EXPECT_EQ(second.lock(), element);
  // boiler2's entry was never resolved, so its weak_ptr stays empty.
  EXPECT_TRUE(other.expired());
  // The entry is located at its newest reference.
  EXPECT_EQ(where(entry.location(resolver)), "3:3");
}

TEST_F(ResolverTest, HandlersRunNewestFirstSharedBeforeReference) {
  Entry entry;
  std::vector<std::string> calls;
  entry.addSharedHandler(0, [&](const auto&) { calls.push_back("shared 1"); });
  entry.addSharedHandler(0, [&](const auto&) { calls.push_back("shared 2"); });
  entry.addReferenceHandler(0, [&](const auto&) { calls.push_back("reference 1"); });
  entry.addReferenceHandler(0, [&](const auto&) { calls.push_back("reference 2"); });
  entry.resolveShared(resolver, element);
  // Within each list the newest handler runs first, and all shared handlers run before any
  // reference handler.
  EXPECT_EQ(calls, (std::vector<std::string>{"shared 2", "shared 1", "reference 2", "reference 1"}));
}

TEST_F(ResolverTest, EntryLocationPrefersReferenceThenSharedThenSubObjectHandlers) {
  Entry entry;
  // The location comes from the reference list if it has handlers, else the shared list, else the
  // sub-object list; with no handlers there is none.
  EXPECT_EQ(where(entry.location(resolver)), "(none)");
  entry.addSubObjectHandler(position(2), [](auto&) {});
  EXPECT_EQ(where(entry.location(resolver)), "4:4");
  entry.addSharedHandler(position(1), [](const auto&) {});
  EXPECT_EQ(where(entry.location(resolver)), "3:3");
  entry.addReferenceHandler(position(0), [](const auto&) {});
  EXPECT_EQ(where(entry.location(resolver)), "2:2");
}

TEST_F(ResolverTest, InternalErrorsAreLocatedAtTheFirstHandlerOfTheOffendingList) {
  Entry shared;
  shared.addSharedHandler(position(0), [](const auto&) {});
  shared.addSharedHandler(position(1), [](const auto&) {});
  // The shared list holds handlers at 2:2 and 3:3, and the error names 3:3, the one added last.
  EXPECT_EQ(failure([&] { shared.resolveUnshared(resolver, *element); }),
            "3:3 internal error: attempt to resolve non-shared config object using a shared pointer");
  EXPECT_EQ(failure([&] { shared.resolveSubObject(resolver, *element); }),
            "3:3 internal error: attempt to resolve sub object of config object using a shared pointer");

  Entry reference;
  reference.addReferenceHandler(position(2), [](const auto&) {});
  reference.addSharedHandler(position(0), [](const auto&) {});
  // With both reference and shared handlers, the reference handler at 4:4 locates the error.
  EXPECT_EQ(failure([&] { reference.resolveSubObject(resolver, *element); }),
            "4:4 internal error: attempt to resolve sub object of config object using a regular reference");

  Entry subObject;
  subObject.addSubObjectHandler(position(1), [](auto&) {});
  EXPECT_EQ(failure([&] { subObject.resolveShared(resolver, element); }),
            "3:3 internal error: attempt to resolve regular config object using a sub-object reference");
  EXPECT_EQ(failure([&] { subObject.resolveUnshared(resolver, *element); }),
            "3:3 internal error: attempt to resolve regular config object using a sub-object reference");

  Entry unlocated;
  unlocated.addSharedHandler(0, [](const auto&) {});
  EXPECT_EQ(failure([&] { unlocated.resolveUnshared(resolver, *element); }),
            "(none) internal error: attempt to resolve non-shared config object using a shared pointer");
  // With position 0 the error carries no location and is thrown as a bare std::logic_error.
  EXPECT_THROW(unlocated.resolveUnshared(resolver, *element), std::logic_error);
}

TEST_F(ResolverTest, HandlerErrorsAreReportedAtTheirReference) {
  Entry entry;
  entry.addSharedHandler(position(1), [](const auto&) { throw std::invalid_argument("element is busy"); });
  // The handler's std::invalid_argument is reported at its reference, 3:3, and the located error
  // is caught as std::runtime_error.
  EXPECT_EQ(failure([&] { entry.resolveShared(resolver, element); }), "3:3 element is busy");
  EXPECT_THROW(entry.resolveShared(resolver, element), std::runtime_error);
}

TEST_F(ResolverTest, HandlerErrorsPassUnchangedWithoutAPositionOrDocument) {
  Entry entry;
  entry.addSharedHandler(0, [](const auto&) { throw std::invalid_argument("element is busy"); });
  // Position 0, a resolver without a document, or an exception outside std::exception each leave
  // the handler's exception to propagate as thrown.
  EXPECT_THROW(entry.resolveShared(resolver, element), std::invalid_argument);

  Entry located;
  located.addSharedHandler(position(0), [](const auto&) { throw std::invalid_argument("element is busy"); });
  config::Resolver withoutDocument(nullptr);
  EXPECT_THROW(located.resolveShared(withoutDocument, element), std::invalid_argument);

  struct NotAStdException {};
  Entry foreign;
  foreign.addSharedHandler(position(0), [](const auto&) { throw NotAStdException(); });
  EXPECT_THROW(foreign.resolveShared(resolver, element), NotAStdException);
}

TEST_F(ResolverTest, ValuesOfAnotherDocumentHaveNoPosition) {
  auto other = decoder::Document::parse("other.json", "[\"a\"]");
  // positionOf gives 0, the value that means no location, for a value of another document, and the
  // value's own position for values of this one.
  EXPECT_EQ(resolver.positionOf(*other.root().asArray().begin()), 0u);
  EXPECT_EQ(resolver.positionOf(*document.root().asArray().begin()), position(0));
}

}  // namespace
