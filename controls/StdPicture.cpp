/*
 * Builds shared, immutable pictures from Qt images. Each non-null image gets a process-wide handle
 * from an atomic counter, so pictures can be told apart and a zero handle means "holds nothing".
 * LoadPicture checks that the path names a file and lets QImageReader read it. Each failure is
 * reported by throwing the platform Error.
 */
#include "controls/StdPicture.h"

#include <QFileInfo>
#include <QImageReader>
#include <QString>
#include <atomic>
#include <utility>

#include "platform/error.h"

namespace quillon {
namespace {

constexpr int kErrInvalidPicture = 481;

std::uintptr_t NextHandle() {
    // The counter starts at 0 and is pre-incremented, so the first handle is 1 and 0 stays free
    // for empty pictures.
    static std::atomic<std::uintptr_t> last{0};
    return ++last;
}

}  // namespace

StdPicture::StdPicture(QImage image) : image_(std::move(image)) {
    if (!image_.isNull()) handle_ = NextHandle();
}

PictureRef MakePicture(QImage image) {
    return std::make_shared<const StdPicture>(std::move(image));
}

PictureRef LoadPicture(const std::string& utf8Path) {
    if (utf8Path.empty()) return std::make_shared<const StdPicture>();
    const QString path =
        QString::fromUtf8(utf8Path.data(), static_cast<qsizetype>(utf8Path.size()));
    if (!QFileInfo(path).isFile()) throw Error(kErrFileNotFound);
    QImageReader reader(path);
    // The format is chosen from the file's bytes rather than its extension.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) throw Error(kErrInvalidPicture, "Invalid picture");
    return std::make_shared<const StdPicture>(std::move(image));
}

}  // namespace quillon
