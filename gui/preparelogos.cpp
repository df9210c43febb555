// Build-time program: draws the program's logo at each prepared size
// (PreparedLogoSizes) and the 16 by 16 built-in pictures, and writes them as
// tables of premultiplied ARGB pixels, a C++ include for the built-in
// pictures.
//
//   preparelogos <output file>
#include "gui/builtinpictures.h"
#include "gui/builtinpicturesdraw.h"
#include "gui/programlogo.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>

namespace {

// The pixels of a premultiplied ARGB image as table entries, one line of the
// image a line of text.
QByteArray Pixels(const QImage& image)
{
    QByteArray out;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        out += "\n";
        for (int x = 0; x < image.width(); ++x)
            out += (line[x] ? "0x" + QByteArray::number(line[x], 16) : QByteArray("0")) + ",";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: preparelogos <output file>\n");
        return 2;
    }
    // Text needs the toolkit's fonts, not a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QByteArray out = "// Made by preparelogos at build time: the program's logo at the prepared sizes\n"
                    "// and the 16 by 16 built-in pictures.\n";
    QByteArray table = "const TPreparedLogo PreparedLogos[] = {\n";
    for (const QSize size : PreparedLogoSizes) {
        const QImage logo =
            DrawProgramLogo(size.width(), size.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QByteArray name = "PreparedLogo" + QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
        out += "alignas(16) const std::uint32_t " + name + "[] = {" + Pixels(logo) + "\n};\n";
        table += "    {" + QByteArray::number(size.width()) + ", " + QByteArray::number(size.height()) + ", " + name + "},\n";
    }
    out += table + "};\n";
    out += "alignas(16) const std::uint32_t PreparedPictures[] = {";
    for (int i = 0; i < BuiltinPictureCount; ++i)
        out += Pixels(DrawBuiltinPicture(i).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    out += "\n};\n";
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "preparelogos: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
