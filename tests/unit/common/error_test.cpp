/*
 * Checks that has_kind finds an ErrorKind anywhere in an Error's cause chain, and that a kind
 * changes neither display nor display_chain.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(Error, HasKindLooksThroughTheWholeCauseChain) {
    const Error lost("Libretro runtime reply channel closed.", ErrorKind::runtime_lost);
    // Each case pairs an error, built directly or wrapped by with_cause, with whether runtime_lost
    // should be found in it or in any cause.
    const struct {
        const char* name;
        Error error;
        bool runtime_lost;
    } cases[] = {
        {"the error itself", lost, true},
        {"a plain error", Error("Core rejected the state."), false},
        {"an io error", Error::from_errno(5), false},
        {"a cause", Error("Failed to save.").with_cause(lost), true},
        {"a cause of a cause", Error("Outer.").with_cause(Error("Middle.").with_cause(Error(lost))),
         true},
        {"causes of other kinds", Error("Outer.").with_cause(Error::from_errno(2)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.has_kind(ErrorKind::runtime_lost), c.runtime_lost);
    }
}

TEST(Error, KindDoesNotChangeTheDisplayedText) {
    const Error outer =
        Error("Failed to save.")
            .with_cause(Error("Libretro runtime reply channel closed.", ErrorKind::runtime_lost));
    EXPECT_EQ(outer.display(), "Failed to save.");
    // display_chain joins the outer message and each cause with ": ", even after a message that
    // already ends in a full stop.
    EXPECT_EQ(outer.display_chain(), "Failed to save.: Libretro runtime reply channel closed.");
    // kind reports only the outer error's own kind, other here, even though has_kind would find
    // runtime_lost in the cause.
    EXPECT_EQ(outer.kind(), ErrorKind::other);
}

}  // namespace
}  // namespace lk
