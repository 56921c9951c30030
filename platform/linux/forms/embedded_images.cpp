#include "platform/linux/forms/embedded_images.h"

#include <algorithm>

namespace forms_qt {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The form names its pictures as it likes ("btnWORK"); their files are named in lower case.
bool SameName(std::string_view embedded, std::string_view asked) {
  return std::ranges::equal(embedded, asked, [](char a, char b) { return a == LowerAscii(b); });
}

}  // namespace

const EmbeddedImage* FindEmbeddedImage(std::string_view name, int size) {
  for (const EmbeddedImage& image : EmbeddedImages()) {
    if (SameName(image.name, name) && image.size == size) {
      return &image;
    }
  }
  return nullptr;
}

QImage ImageOf(const EmbeddedImage& image) {
  return QImage(reinterpret_cast<const uchar*>(image.pixels), image.width, image.height,
                static_cast<qsizetype>(image.width) * 4, QImage::Format_ARGB32_Premultiplied);
}

}  // namespace forms_qt
