/*
 * Pins a sample of message numbers, and the severity letter that ends a name.
 */
#include "foundation/message_ids.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageIds, CatalogueNumbersAreTheBindingOnes) {
  struct Case {
    MessageId id;
    // Stored apart from the digits in the name: the two agree up to 32 here and then part, as
    // KDZAE0035W is 34 and KDZAE0400W is 321, so the expected values are written out.
    int number;
  } cases[] = {
      {KDZAE0001W, 1},   {KDZAE0004W, 4},   {KDZAE0019W, 19},  {KDZAE0031W, 31},  {KDZAE0032E, 32},
      {KDZAE0035W, 34},  {KDZAE0050I, 47},  {KDZAE0087W, 81},  {KDZAE0088W, 82},  {KDZAE0097W, 91},
      {KDZAE0099W, 93},  {KDZAE0104W, 98},  {KDZAE0109E, 103}, {KDZAE0129W, 120}, {KDZAE0132W, 123},
      {KDZAE0136W, 127}, {KDZAE0139W, 129}, {KDZAE0143W, 133}, {KDZAE0254W, 242}, {KDZAE0264W, 252},
      {KDZAE0298E, 286}, {KDZAE0302W, 290}, {KDZAE0308E, 296}, {KDZAE0318W, 306}, {KDZAE0400W, 321},
      {KDZAE0408W, 329}, {KDZAE0414E, 335}, {KDZAE0426W, 347},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id.number, c.number) << c.id.id;
}

TEST(MessageIds, SeverityIsTheLastLetter) {
  EXPECT_EQ(KDZAE0099W.severity(), 'W');
  EXPECT_EQ(KDZAE0414E.severity(), 'E');
  EXPECT_EQ(KDZAE0050I.severity(), 'I');
}

}  // namespace
