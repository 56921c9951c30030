// Build tool: writes the program's PNG pictures as C++ arrays of premultiplied ARGB pixels, the
// format Qt draws from, so that the program never decodes them at its start.
//
//   quorvel_image_pixels OUTPUT.cpp NAME-SIZE.png...
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Named {
  std::string name;
  int size = 0;
};

// "quorvel-16.png" names the picture "quorvel" at 16 pixels.
bool NameFromFile(const QString& path, Named& named) {
  const QString base = QFileInfo(path).completeBaseName();
  const qsizetype dash = base.lastIndexOf(QLatin1Char('-'));
  bool number = false;
  named.size = dash > 0 ? base.mid(dash + 1).toInt(&number) : 0;
  named.name = base.left(dash).toLower().toStdString();
  return number && named.size > 0;
}

void WritePixels(std::ofstream& out, const QImage& image, std::size_t index) {
  out << "alignas(4) const std::uint32_t kPixels" << index << "[] = {";
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      char word[16];
      std::snprintf(word, sizeof word, "0x%08xu,", static_cast<unsigned>(row[x]));
      out << ((x % 8) == 0 ? "\n    " : " ") << word;
    }
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvel_image_pixels OUTPUT.cpp NAME-SIZE.png...\n");
    return 2;
  }
  std::vector<Named> names;
  std::vector<QImage> images;
  for (int arg = 2; arg < argc; ++arg) {
    const QString path = QString::fromLocal8Bit(argv[arg]);
    Named named;
    QImage image(path, "PNG");
    if (!NameFromFile(path, named) || image.isNull()) {
      std::fprintf(stderr, "quorvel_image_pixels: cannot read %s as NAME-SIZE.png\n", argv[arg]);
      return 1;
    }
    names.push_back(named);
    images.push_back(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Made by quorvel_image_pixels from the PNG files of resources/; not to be edited.\n"
         "#include <cstdint>\n#include <span>\n\n"
         "#include \"platform/linux/forms/embedded_images.h\"\n\n"
         "namespace forms_qt {\nnamespace {\n\n";
  for (std::size_t index = 0; index < images.size(); ++index) {
    WritePixels(out, images[index], index);
  }
  out << "\nconst EmbeddedImage kImages[] = {\n";
  for (std::size_t index = 0; index < images.size(); ++index) {
    out << "    {\"" << names[index].name << "\", " << names[index].size << ", "
        << images[index].width() << ", " << images[index].height() << ", kPixels" << index
        << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const EmbeddedImage> EmbeddedImages() { return kImages; }\n\n"
         "}  // namespace forms_qt\n";
  out.close();
  return out ? 0 : 1;
}
