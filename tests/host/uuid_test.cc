/*
 * Checks that Uuid keeps its 16 bytes in the order they are written, prints lower-case hex with
 * hyphens and reads back its own text. It must refuse text without hyphens, with a non-hex digit
 * or with another separator.
 */
#include "brimlet/utils/core/uuid.h"

#include <gtest/gtest.h>

namespace {

using brimlet::utils::core::Uuid;

TEST(Uuid, KeepsItsBytesInTextOrder) {
  constexpr auto uuid = Uuid::fromString("f1c0d32d-8a89-4a3c-AEF3-7218f54be665");
  EXPECT_EQ(uuid.bytes()[0], 0xf1);
  EXPECT_EQ(uuid.bytes()[15], 0x65);
  EXPECT_EQ(uuid.toString(), "f1c0d32d-8a89-4a3c-aef3-7218f54be665");
  EXPECT_EQ(Uuid::fromString(uuid.toString()), uuid);
  EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RefusesMalformedText) {
  EXPECT_THROW(Uuid::fromString("f1c0d32d8a894a3caef37218f54be665"), std::invalid_argument);
  EXPECT_THROW(Uuid::fromString("f1c0d32d-8a89-4a3c-aef3-7218f54be66g"), std::invalid_argument);
  EXPECT_THROW(Uuid::fromString("f1c0d32d+8a89-4a3c-aef3-7218f54be665"), std::invalid_argument);
}

}  // namespace
