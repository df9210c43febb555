#pragma once
// A read-only reader of INI-style text files (language files, icon-pack
// descriptions). It keeps the file's 8-bit lines exactly as read, with an
// index of where each section and each of its keys first occur, so that a
// look-up costs the same in a file of any length; it never writes the file.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

class QIODevice;

// The platform's integer conversion: optional leading blanks, an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X",
// "0x" or "0X". Hexadecimal values take the 32-bit pattern (so "$FFFFFFFF"
// is -1); a decimal value must fit 32 bits. False when the text is not such
// a number (nothing may follow the digits).
bool TryStrToInt(QByteArrayView text, int& value);
bool TryStrToInt(QStringView text, int& value);

class TIniFile32
{
public:
    // An empty reader.
    TIniFile32() = default;
    // Keeps the name and loads the file when it exists.
    explicit TIniFile32(const QString& fileName);
    // Loads the lines from the stream when one is given.
    static std::unique_ptr<TIniFile32> CreateFromStream(QIODevice* stream);

    // Reloads the lines from the file; an error leaves them as they are.
    void LoadFile();

    // Index of the first line that is exactly "[" + section + "]", compared
    // without regard to (ASCII) letter case up to a NUL byte in both; -1
    // when there is none.
    int SectionIndex(const QByteArray& section) const;
    // A line that, trimmed, begins with "[" and ends with "]".
    static bool IsSectionLine(const QByteArray& line);
    // The trimmed text before the first "=", empty without one.
    static QByteArray LineKey(const QByteArray& line);
    // The trimmed text after the first "="; empty when line or key is
    // empty, or when key does not occur before the first "=".
    static QByteArray LineValue(const QByteArray& line, const QByteArray& key);

    // The value of the first entry of the section whose key equals key
    // (case-sensitive); def when it is missing or empty.
    QByteArray ReadString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& def) const;
    // The value read as an integer ("0x1F" and "$1F" are hexadecimal);
    // def when missing or unreadable.
    int ReadInteger(const QByteArray& section, const QByteArray& key, int def) const;
    // Names of all section lines in file order.
    void ReadSections(QList<QByteArray>& list) const;
    // "key=value" for every entry of the section with a non-empty key.
    void ReadSectionValues(const QByteArray& section, QList<QByteArray>& list) const;

    QString FileName() const { return m_fileName; }
    const QList<QByteArray>& Lines() const { return m_lines; }

private:
    void LoadFrom(QIODevice& device);
    void BuildIndex();

    QString m_fileName;
    QList<QByteArray> m_lines;
    // The first line of each "[name]", by the line in lower case (names
    // with a NUL byte are looked for line by line).
    QHash<QByteArray, int> m_sectionLines;
    // By a line of m_sectionLines and a key: the first entry line of that
    // key in the section.
    QHash<std::pair<int, QByteArray>, int> m_entryLines;
};
