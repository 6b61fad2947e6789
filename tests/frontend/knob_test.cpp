/*
 * Checks a knob's starting mode, its setters and its trace names, where the values tried outside 0
 * to 4 all read as Variable, and then that a session hands back the knob it was given.
 */
#include "frontend/knob.h"

#include <gtest/gtest.h>

#include "server/session.h"

TEST(Knob, StartsBalancedAndAutomatic) {
  Knob knob;
  EXPECT_EQ(knob.Mode(), Knob::kBalanced);
  EXPECT_TRUE(knob.IsDynamic());
  knob.SetDynamic(false);
  knob.SetMode(-51);
  EXPECT_EQ(knob.value, -51);
  EXPECT_EQ(knob.automatic, 0);
}

TEST(Knob, TraceNames) {
  const struct {
    int value;
    const char* name;
  } cases[] = {{0, "Unset"},  {1, "Balanced"}, {2, "Accurate"}, {3, "Dynamic"},
               {4, "Speed"},  {5, "Variable"}, {-1, "Variable"}, {-101, "Variable"}};
  for (const auto& c : cases) EXPECT_STREQ(Knob::Name(c.value), c.name) << c.value;
}

TEST(Knob, SessionHoldsItAsItsSetting) {
  Session session;
  Knob knob;
  EXPECT_EQ(session.setKnob(&knob), nullptr);
  EXPECT_EQ(session.getKnob(), &knob);
  // The knob is destroyed before the session, so the session lets go of it first.
  session.setKnob(nullptr);
}
