// Build-time program: draws the program's logo at each prepared size
// (PreparedLogoSizes) and writes the pictures as tables of premultiplied
// ARGB pixels, a C++ include for the built-in pictures.
//
//   preparelogos <output file>
#include "gui/programlogo.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: preparelogos <output file>\n");
        return 2;
    }
    // Text needs the toolkit's fonts, not a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QByteArray out = "// Made by preparelogos at build time: the program's logo at the prepared sizes.\n";
    QByteArray table = "const TPreparedLogo PreparedLogos[] = {\n";
    for (const QSize size : PreparedLogoSizes) {
        const QImage logo =
            DrawProgramLogo(size.width(), size.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QByteArray name = "PreparedLogo" + QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
        out += "alignas(16) const std::uint32_t " + name + "[] = {";
        for (int y = 0; y < logo.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(logo.constScanLine(y));
            out += "\n";
            for (int x = 0; x < logo.width(); ++x)
                out += (line[x] ? "0x" + QByteArray::number(line[x], 16) : QByteArray("0")) + ",";
        }
        out += "\n};\n";
        table += "    {" + QByteArray::number(size.width()) + ", " + QByteArray::number(size.height()) + ", " + name + "},\n";
    }
    out += table + "};\n";
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "preparelogos: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
