// Every message key the program names is in the default language file, so
// no window ever shows a raw key. The keys are taken from the sources: the
// texts inside each Msg(...) call, and key texts kept in tables (a unit
// name of the file, an underscore and an identifier).
#include "core/language.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

const QString Top = QStringLiteral(ZIRK_SOURCE_DIR);

// The folders of the program (the plug-ins bring their own texts).
const char* const ProgramFolders[] = {"platform", "core", "gui", "account", "conversations", "services", "mainwindow",
                                      "app"};

// The string or character literal starting at text[at] (its quote);
// returns the place of the closing quote.
qsizetype LiteralEnd(const QString& text, qsizetype at)
{
    const QChar quote = text[at];
    qsizetype i = at + 1;
    while (i < text.size() && text[i] != quote && text[i] != u'\n')
        i += text[i] == u'\\' ? 2 : 1;
    return qMin(i, text.size() - 1);
}

struct TSourceKeys
{
    QMap<QString, QString> InCalls;  // key -> first file
    QMap<QString, QString> Literals;
};

void ScanSource(const QString& text, const QString& file, TSourceKeys& keys)
{
    static const QRegularExpression call(QStringLiteral("(?<![A-Za-z0-9_])Msg\\("));
    static const QRegularExpression keyLike(QStringLiteral("^[a-z][a-z0-9]*_[A-Za-z0-9_]+$"));
    // Literals of the file, each with its place.
    struct TLiteral
    {
        qsizetype At;
        QString Text;
    };
    QList<TLiteral> literals;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'/') {
            i = text.indexOf(u'\n', i);
            if (i < 0)
                break;
        } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
            i = text.indexOf(QStringLiteral("*/"), i + 2);
            if (i < 0)
                break;
            ++i;
        } else if (c == u'\'') {
            i = LiteralEnd(text, i);
        } else if (c == u'"' && i > 0 && text[i - 1] == u'R') {
            // A raw literal: R"delim( ... )delim".
            const qsizetype open = text.indexOf(u'(', i);
            if (open < 0)
                break;
            const QString close = u')' + text.mid(i + 1, open - i - 1) + u'"';
            const qsizetype end = text.indexOf(close, open);
            if (end < 0)
                break;
            literals.append({i, text.mid(open + 1, end - open - 1)});
            i = end + close.size() - 1;
        } else if (c == u'"') {
            const qsizetype end = LiteralEnd(text, i);
            literals.append({i, text.mid(i + 1, end - i - 1)});
            i = end;
        }
    }
    for (const TLiteral& l : literals) {
        if (keyLike.match(l.Text).hasMatch() && !keys.Literals.contains(l.Text))
            keys.Literals.insert(l.Text, file);
    }
    // The argument of each call: up to its closing bracket.
    for (auto it = call.globalMatch(text); it.hasNext();) {
        const qsizetype open = it.next().capturedEnd();
        int depth = 1;
        qsizetype i = open;
        for (; i < text.size() && depth > 0; ++i) {
            if (text[i] == u'"' || text[i] == u'\'')
                i = LiteralEnd(text, i);
            else if (text[i] == u'(')
                ++depth;
            else if (text[i] == u')')
                --depth;
        }
        for (const TLiteral& l : literals) {
            if (l.At >= open && l.At < i && !keys.InCalls.contains(l.Text))
                keys.InCalls.insert(l.Text, file);
        }
    }
}

TSourceKeys ProgramKeys()
{
    TSourceKeys keys;
    for (const char* folder : ProgramFolders) {
        QDirIterator it(Top + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                ScanSource(QString::fromUtf8(f.readAll()), QDir(Top).relativeFilePath(path), keys);
        }
    }
    return keys;
}

class MessageKeys : public ::testing::Test
{
protected:
    void SetUp() override { LoadLanguageFrom(Top + QStringLiteral("/data"), QStringLiteral("english")); }
    void TearDown() override { FinishLanguage(); }
};

TEST_F(MessageKeys, TheScanFindsTheKeysOfCallsAndTables)
{
    TSourceKeys keys;
    ScanSource(QStringLiteral("a = Msg(x ? \"unit_One\" : \"unit_Two\") + Msg(\"unit_Four\");\n"
                              "// Msg(\"unit_Commented\")\n"
                              "b = Msg(QByteArray(\"Odd key\")) + f(')', '\\x1f', \"(\");\n"
                              "c = R\"x(\"unit_Raw\")x\";\n"
                              "const char* const Keys[] = {\"unit_Three\", \"misc/path\", \"Caption\"};\n"),
               QStringLiteral("x.cpp"), keys);
    EXPECT_EQ(keys.InCalls.keys(), (QStringList{"Odd key", "unit_Four", "unit_One", "unit_Two"}));
    EXPECT_EQ(keys.Literals.keys(), (QStringList{"unit_Four", "unit_One", "unit_Three", "unit_Two"}));
}

TEST_F(MessageKeys, EveryKeyTheProgramNamesIsInTheLanguageFile)
{
    ASSERT_NE(Msg("main_Disconnected"), QStringLiteral("main_Disconnected")) << "the language file did not load";
    const TSourceKeys keys = ProgramKeys();
    ASSERT_GT(keys.InCalls.size(), 100) << "the scan found no calls";
    // Units of the file: a literal of the key form in one of them is a key.
    QSet<QString> units;
    for (auto it = keys.InCalls.cbegin(); it != keys.InCalls.cend(); ++it) {
        if (Msg(it.key().toUtf8()) != it.key())
            units.insert(it.key().section(u'_', 0, 0));
    }
    QStringList missing;
    for (auto it = keys.InCalls.cbegin(); it != keys.InCalls.cend(); ++it) {
        if (Msg(it.key().toUtf8()) == it.key())
            missing << it.key() + QStringLiteral(" (") + it.value() + u')';
    }
    for (auto it = keys.Literals.cbegin(); it != keys.Literals.cend(); ++it) {
        if (!keys.InCalls.contains(it.key()) && units.contains(it.key().section(u'_', 0, 0))
            && Msg(it.key().toUtf8()) == it.key())
            missing << it.key() + QStringLiteral(" (") + it.value() + u')';
    }
    EXPECT_TRUE(missing.isEmpty()) << "not in data/english.lng:\n  " << missing.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace
