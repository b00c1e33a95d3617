#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "app/tests/RunningApplication.h"

namespace wv::test {

// The statistics button of the running application's typing screen clicked, its slide let end.
inline void openStatistics(RunningApplication& app) {
    View* button = app.screen().statisticsButton;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(button->frame().width() / 2), int(button->frame().height() / 2)));
    QCoreApplication::processEvents();
    app.loop.advance(0.6);
    ASSERT_TRUE(app.screen().isStatsOpened);
}

// Escape on the open statistics screen, its slide let end.
inline void closeStatistics(RunningApplication& app) {
    app.key(kScanEscape);
    app.loop.advance(0.6);
    ASSERT_FALSE(app.screen().isStatsOpened);
}

}  // namespace wv::test
