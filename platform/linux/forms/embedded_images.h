// The program's pictures as pixels, made from the PNG files of resources/ when the program is
// built (image_pixels_tool.cpp). A start draws them as they are: no image reader is made, so no
// image-format plugin is looked for and no PNG is decoded.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace forms_qt {

struct EmbeddedImage {
  std::string_view name;  // the file's name in lower case, without the size and the extension
  int size;               // the size the file's name gives: 16 for NAME-16.png
  int width;
  int height;
  const std::uint32_t* pixels;  // premultiplied ARGB, row after row
};

// Every picture, in the table made at build time.
std::span<const EmbeddedImage> EmbeddedImages();

// The image NAME-SIZE.png was made from, the name in any case; null where there was none.
const EmbeddedImage* FindEmbeddedImage(std::string_view name, int size);

// The pixels as an image, without a copy.
QImage ImageOf(const EmbeddedImage& image);

}  // namespace forms_qt
