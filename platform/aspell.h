#pragma once
// GNU Aspell, loaded at run time: the installed dictionaries and one
// speller per check. Without the library nothing is offered and nothing
// fails. Words travel as UTF-8.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace zirk::platform {

inline constexpr auto AspellDefaultLibrary = "libaspell.so.15";

struct AspellEntryPoints;

// The library bound by file name; kept for the life of the program once it
// loaded. Null when the file or one of the entry points is missing (the
// next call tries again).
const AspellEntryPoints* LoadAspell(const QByteArray& fileName);

// Names of the installed dictionaries in the library's order.
QStringList AspellDictionaries(const AspellEntryPoints& aspell);

class AspellSpeller
{
public:
    // A speller for the dictionary; null with the library's message in error
    // when it cannot be opened.
    static std::unique_ptr<AspellSpeller> Open(const AspellEntryPoints& aspell, const QString& lang, QString& error);
    // Saves the word lists, then lets the speller go.
    ~AspellSpeller();
    AspellSpeller(const AspellSpeller&) = delete;
    AspellSpeller& operator=(const AspellSpeller&) = delete;

    // True when the dictionary knows the word (an error counts as known).
    bool Check(const QString& word) const;
    QStringList Suggest(const QString& word) const;
    void AddToPersonal(const QString& word);
    void AddToSession(const QString& word);
    void StoreReplacement(const QString& word, const QString& replacement);

private:
    AspellSpeller(const AspellEntryPoints& aspell, void* speller) : m_aspell(aspell), m_speller(speller) {}

    const AspellEntryPoints& m_aspell;
    void* m_speller;
};

}  // namespace zirk::platform
