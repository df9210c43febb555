#pragma once
// A writable INI file in place of the old platform's ini-file class:
// sections of "ident=value" lines, names compared without regard to case,
// 8-bit texts stored as they are. Bytes that the line form cannot carry
// (line breaks and other controls, "\", blanks at either end, "=" in an
// ident, brackets in a section name) are written as "\xHH", so every value
// reads back exactly. Lines may end in CR LF, LF or CR; a UTF-8 byte order
// mark is skipped and UTF-16 is read (the file is written back as UTF-8).
// Comment lines (";", "#") and other lines that hold no value are kept
// where they stand. A file that is no text (NUL bytes, broken UTF-16,
// unreadable, too large) is moved aside to "<file>.damaged" before anything
// replaces it. The file is rewritten atomically at every change
// (mode 0600; a folder it makes gets 0700); changes by another process are picked up at
// the next access.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace zirk::platform {

class IniStore
{
public:
    explicit IniStore(const QString& fileName);
    ~IniStore();
    IniStore(const IniStore&) = delete;
    IniStore& operator=(const IniStore&) = delete;

    QString FileName() const;

    // The stored value; def when the section or ident is missing (an ident
    // stored with an empty value reads as empty).
    QByteArray ReadString(const QByteArray& section, const QByteArray& ident,
                          const QByteArray& def) const;
    bool ValueExists(const QByteArray& section, const QByteArray& ident) const;
    // Creates or replaces the value; false when the file cannot be written.
    bool WriteString(const QByteArray& section, const QByteArray& ident, const QByteArray& value);
    bool DeleteKey(const QByteArray& section, const QByteArray& ident);
    // Section names in file order.
    QList<QByteArray> ReadSections() const;
    // Idents of a section in file order.
    QList<QByteArray> ReadSection(const QByteArray& section) const;
    bool EraseSection(const QByteArray& section);

    // The line form of one field (exposed for tests).
    enum class Field { Section, Ident, Value };
    static QByteArray Escape(const QByteArray& text, Field field);
    static QByteArray Unescape(const QByteArray& text);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

}  // namespace zirk::platform
