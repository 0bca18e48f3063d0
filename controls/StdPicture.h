// StdPicture: a loaded picture (the pixels of an image file) as the button
// control's picture properties hold it, and LoadPicture, which reads PNG and BMP
// files (and any other format Qt's image readers know).
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>

namespace quillon {

class StdPicture {
public:
    // A picture that holds nothing: Handle() is 0.
    StdPicture() = default;
    // A null image holds nothing either.
    explicit StdPicture(QImage image);

    // Non-zero, and different for every picture made, when the picture holds an image.
    std::uintptr_t Handle() const { return handle_; }
    const QImage& Image() const { return image_; }
    // Pixels.
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }

private:
    QImage image_;
    std::uintptr_t handle_ = 0;
};

using PictureRef = std::shared_ptr<const StdPicture>;

// Reads an image file. The empty path gives a picture that holds nothing. A path
// that names no file fails with error 53 (file not found), a file that is not a
// readable image with error 481 (invalid picture).
PictureRef LoadPicture(const std::string& utf8Path);

// A picture of the image (a null image gives a picture that holds nothing).
PictureRef MakePicture(QImage image);

}  // namespace quillon
