#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <string>

namespace wv::test {

// Pictures of the interface are written here, under the test's working folder in the build
// tree, for people to look at.
inline const QString kScreenshotFolder = "screenshots";

inline void saveScreenshot(const QImage& image, const std::string& name) {
    QDir().mkpath(kScreenshotFolder);
    image.save(kScreenshotFolder + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace wv::test
