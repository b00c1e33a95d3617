#pragma once

#include <gtest/gtest.h>

#include "platform/ui/DrawingAhead.h"

namespace wv::test {

// A test program's QApplication is never destroyed; the pictures drawn ahead on the pool are
// finished when the last test is, as the exit handlers that follow tear down Qt's painting
// under any drawing still going on. Called where a test program makes its QApplication.
inline void finishDrawingAfterTheLastTest() {
    struct FinishDrawing : ::testing::Environment {
        void TearDown() override { drawingAhead::finish(); }
    };
    static const bool added = (::testing::AddGlobalTestEnvironment(new FinishDrawing), true);
    (void)added;
}

}  // namespace wv::test
