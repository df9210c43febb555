#pragma once
// Spell checking of the rich-text editors with GNU Aspell (platform/aspell.h,
// loaded at run time). TRVASpell lists the installed dictionaries and runs
// one check over an editor: it walks the editor's words and asks about each
// misspelt one, by default in the modal dialog TfrmRVSpell ("Spelling").
// Without the library the dictionary list is empty and callers skip the
// check.
#include "gui/xform.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class RichEdit;
class TTeSpeedButtonX;
class TTeTNTEdit;
class TTeTNTListBox;
namespace zirk::platform {
class AspellSpeller;
}

// What the user answered about a misspelt word.
enum class TSpellAnswer { Add, Ignore, IgnoreAll, Change, ChangeAll, Cancel };

class TfrmRVSpell : public TXForm
{
    Q_OBJECT
public:
    explicit TfrmRVSpell(QWidget* parent = nullptr);
    ~TfrmRVSpell() override;

    QLabel* lblTxt = nullptr;
    TTeTNTEdit* txtWrongWord = nullptr;
    QLabel* lblCmb = nullptr;
    TTeTNTEdit* cmb = nullptr;
    TTeTNTListBox* WordList = nullptr;
    TTeSpeedButtonX* btnIgnore = nullptr;
    TTeSpeedButtonX* btnIgnoreAll = nullptr;
    TTeSpeedButtonX* btnChange = nullptr;
    TTeSpeedButtonX* btnChangeAll = nullptr;
    TTeSpeedButtonX* btnAdd = nullptr;
    TTeSpeedButtonX* btnCancel = nullptr;

    // Shows the word and the suggestions (the first one selected).
    void Prepare(const QString& word, const QStringList& suggestions);
    // Runs modally; the answer, with the replacement for Change and Change
    // All.
    TSpellAnswer Ask(QString& replacement);

    void cmbChange();
    void WordListClick();
    void WordListDblClick();

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;
};

class TRVASpell : public QObject
{
    Q_OBJECT
public:
    explicit TRVASpell(QObject* owner = nullptr);
    ~TRVASpell() override;

    // The library file; empty for the default. Setting it unloads nothing
    // but makes the next use bind again.
    QByteArray ASpellDLL() const { return m_dll; }
    void SetASpellDLL(const QByteArray& fileName);

    // Binds the library on first use; empty without Aspell.
    const QStringList& GetDictionaries();
    // The selected dictionary up to its first blank; empty without any.
    QString GetLanguage();
    // The dictionary to use; outside the list it means the first.
    int DictionaryIndex = 0;

    // One check over the editor from its start (or from the caret). False
    // when the user cancelled or the dictionary could not be opened
    // (LastError then holds the library's message); the editor keeps the
    // replacements made so far.
    bool CheckEditor(RichEdit* editor, bool fromStart);
    QString LastError;

    // Fired once per run, right after the dialog is made.
    std::function<void(TRVASpell* sender, TfrmRVSpell* form)> OnSpellForm;
    // How a misspelt word is asked about: (the word as found, suggestions,
    // replacement out). Unset: the dialog.
    std::function<TSpellAnswer(const QString& word, const QStringList& suggestions, QString& replacement)> Ask;

private:
    bool Bind();

    QByteArray m_dll;
    bool m_loaded = false;
    const void* m_aspell = nullptr;
    QStringList m_dictionaries;
};

// Characters a word is stripped of before it is looked up.
inline constexpr auto SpellStripCharacters = "~!@#$%^&*()_+-=,./<>?[]{};:'`0123456789\" ";
// A word without the leading and trailing characters above.
QString StripSpellWord(const QString& word);
