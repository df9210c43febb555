#include "gui/fontfamily.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

namespace {

// The face a font of the application's size shows for a family, plain or
// bold.
QString FaceOf(const QString& family, bool bold = false)
{
    QFont f = QApplication::font();
    f.setFamily(family);
    f.setBold(bold);
    const QFontInfo info(f);
    return info.family() + u'/' + info.styleName();
}

// Names the font configuration here maps to the application font's face,
// to another installed face, or that are installed themselves.
const char* const Names[] = {"Tahoma",       "Verdana",      "MS Sans Serif", "NoSuchFamilyAtAll",
                             "Times New Roman", "Courier New", "Arial",        "DejaVu Serif",
                             "DejaVu Sans",  "Lato",         "Sans Serif",    "serif"};

}  // namespace

TEST(ShownFamily, EveryNameShowsTheFaceItWouldShowItself)
{
    for (const char* name : Names) {
        const QString n = QString::fromLatin1(name);
        const QString shown = ShownFamily(n);
        SCOPED_TRACE(name);
        EXPECT_EQ(FaceOf(shown), FaceOf(n));
        EXPECT_EQ(FaceOf(shown, true), FaceOf(n, true));
        // Asked again, the same answer.
        EXPECT_EQ(ShownFamily(n), shown);
    }
}

TEST(ShownFamily, AMissingNameShownInTheApplicationFontsFaceTakesTheApplicationFont)
{
    const QFont application = QApplication::font();
    const QString applicationFace = FaceOf(application.family());
    const QStringList installed = QFontDatabase::families();
    int shared = 0;
    for (const char* name : Names) {
        const QString n = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        QFont f = application;
        f.setFamily(ShownFamily(n));
        const bool missing = !installed.contains(n, Qt::CaseInsensitive);
        if (missing && FaceOf(n) == applicationFace) {
            // The very font the application's own is: one font for both.
            EXPECT_EQ(f, application);
            ++shared;
        } else {
            EXPECT_EQ(ShownFamily(n), n);
        }
    }
    // The default name of the windows is not installed here; the font
    // configuration shows it in the default face.
    if (!installed.contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)
        && FaceOf(QStringLiteral("Tahoma")) == applicationFace) {
        EXPECT_GT(shared, 0);
    }
}

TEST(ShownFamily, FollowsTheApplicationFont)
{
    const QFont original = QApplication::font();
    const QString tahomaFace = FaceOf(QStringLiteral("Tahoma"));
    QFont serif = original;
    serif.setFamily(QStringLiteral("DejaVu Serif"));
    QApplication::setFont(serif);
    // Another application face: the name is kept, and still shows its own
    // face.
    if (FaceOf(QStringLiteral("DejaVu Serif")) != tahomaFace) {
        EXPECT_EQ(ShownFamily(QStringLiteral("Tahoma")), QStringLiteral("Tahoma"));
    }
    EXPECT_EQ(FaceOf(ShownFamily(QStringLiteral("Tahoma"))), tahomaFace);
    QApplication::setFont(original);
    EXPECT_EQ(FaceOf(ShownFamily(QStringLiteral("Tahoma"))), tahomaFace);
}
