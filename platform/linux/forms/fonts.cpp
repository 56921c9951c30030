#include "platform/linux/forms/fonts.h"

#include <QStringList>
#include <array>
#include <string_view>

namespace forms_qt {
namespace {

struct FaceSubstitute {
  std::string_view face;
  // Tried in order; fontconfig's own aliases catch what none of them names.
  std::array<const char*, 4> families;
};

// Arial-like faces keep the widths the layout was drawn for; the tiny labels get a condensed
// face, which stays legible at their size.
constexpr std::array<FaceSubstitute, 3> kSubstitutes{{
    {"Arial", {"Arial", "Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
    {"MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
    {"Small Fonts",
     {"DejaVu Sans Condensed", "Liberation Sans Narrow", "Nimbus Sans Narrow", "DejaVu Sans"}},
}};

// The classic dialog font of the Windows desktop that a form uses unless told otherwise.
constexpr forms::FontSpec kFormFont{"MS Sans Serif", 8.25, false};

QStringList FamiliesFor(std::string_view face) {
  for (const FaceSubstitute& substitute : kSubstitutes) {
    if (substitute.face == face) {
      QStringList families;
      for (const char* family : substitute.families) {
        families << QString::fromLatin1(family);
      }
      return families;
    }
  }
  return {QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size()))};
}

}  // namespace

QFont SubstituteFont(const forms::FontSpec& spec) {
  QFont font;
  font.setFamilies(FamiliesFor(spec.face));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(spec.points);
  font.setBold(spec.bold);
  return font;
}

QFont FormFont() { return SubstituteFont(kFormFont); }

}  // namespace forms_qt
