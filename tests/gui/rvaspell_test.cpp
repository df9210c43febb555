// Spell checking an editor with GNU Aspell and the English dictionary: which
// words are asked about, what each answer does to the editor, the dialog,
// and a missing library.
#include "gui/rvaspell.h"

#include "gui/guiworld.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QTest>

using namespace zirk::test;

namespace {

// Runs the checker against the installed dictionary, with HOME pointed at a folder under the
// test's own root. Script replaces the dialog by prepared answers and records each question in
// Asked and Suggested, so a test can compare exactly what the user would have been asked.
class SpellTest : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        Start();
        // Aspell's word lists land in a home of our own.
        oldHome = qgetenv("HOME");
        // Set before a test body creates its checker, so the library never sees the real home.
        qputenv("HOME", (m_root + QStringLiteral("/userhome")).toUtf8());
        QDir().mkpath(m_root + QStringLiteral("/userhome"));
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the old value goes back for the tests
        // that follow.
        qputenv("HOME", oldHome);
        GuiWorld::TearDown();
    }

    // Answers in turn; records the words asked about.
    void Script(TRVASpell& spell, std::vector<std::pair<TSpellAnswer, QString>> answers)
    {
        // The answers are copied into the lambda because the parameter is gone by the time words
        // are asked about. The lambda is mutable so that its counter n moves on with each
        // question.
        spell.Ask = [this, answers, n = size_t(0)](const QString& word, const QStringList& suggestions,
                                                   QString& replacement) mutable {
            Asked << word;
            Suggested << suggestions;
            // Once the script runs out, further words are ignored and not cancelled, so the run
            // goes on to the end and every unexpected question is still recorded.
            if (n >= answers.size())
                return TSpellAnswer::Ignore;
            replacement = answers[n].second;
            return answers[n++].first;
        };
    }

    QStringList Asked;
    QList<QStringList> Suggested;
    QByteArray oldHome;
};

}  // namespace

TEST_F(SpellTest, DictionariesAndTheLanguage)
{
    TRVASpell spell;
    const QStringList& list = spell.GetDictionaries();
    ASSERT_TRUE(list.contains(QStringLiteral("en")));
    spell.DictionaryIndex = int(list.indexOf(QStringLiteral("en")));
    EXPECT_EQ(spell.GetLanguage(), QStringLiteral("en"));
    spell.DictionaryIndex = 10000;
    EXPECT_EQ(spell.GetLanguage(), list.first()) << "an index beyond the list selects the first";
    // GetLanguage writes the corrected index back, so asking for the language can change the
    // field.
    EXPECT_EQ(spell.DictionaryIndex, 0);
}

TEST_F(SpellTest, EachAnswerDoesWhatItSays)
{
    TRVASpell spell;
    spell.DictionaryIndex = int(spell.GetDictionaries().indexOf(QStringLiteral("en")));
    RichEdit editor;
    editor.setPlainText(QStringLiteral("Ths tset, 1234 -- (TSET) zirkword; zirkword wrnog."));
    // The answers pair up with the questions in order: "Ths" is changed, "tset" is changed
    // everywhere, "zirkword" is ignored everywhere and "wrnog" is ignored once. That makes four
    // questions for six doubtful words, since "TSET" and the second "zirkword" are settled by
    // earlier answers.
    Script(spell, {{TSpellAnswer::Change, QStringLiteral("This")},
                   {TSpellAnswer::ChangeAll, QStringLiteral("test")},
                   {TSpellAnswer::IgnoreAll, QString()},
                   {TSpellAnswer::Ignore, QString()}});
    EXPECT_TRUE(spell.CheckEditor(&editor, true));
    // Digits and punctuation are never asked about; a Change All word is
    // replaced silently later, in any letter case; an ignored-for-all word
    // is not asked again.
    EXPECT_EQ(Asked, (QStringList{QStringLiteral("Ths"), QStringLiteral("tset"), QStringLiteral("zirkword"),
                                  QStringLiteral("wrnog")}));
    // value(0) gives an empty list when nothing was asked, so the check fails instead of reading
    // past the end.
    EXPECT_TRUE(Suggested.value(0).contains(QStringLiteral("This")));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("This test, 1234 -- (test) zirkword; zirkword wrnog."));
}

TEST_F(SpellTest, CancelStopsTheRunAndKeepsWhatWasChanged)
{
    TRVASpell spell;
    spell.DictionaryIndex = int(spell.GetDictionaries().indexOf(QStringLiteral("en")));
    RichEdit editor;
    editor.setPlainText(QStringLiteral("frist secnod thrid"));
    Script(spell, {{TSpellAnswer::Change, QStringLiteral("first")}, {TSpellAnswer::Cancel, QString()}});
    // Cancelling gives false. The second word is left as it was, and "thrid" is never asked about,
    // hence two questions.
    EXPECT_FALSE(spell.CheckEditor(&editor, true));
    EXPECT_EQ(Asked.size(), 2);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("first secnod thrid"));
}

TEST_F(SpellTest, TheDialogAsksAndChanges)
{
    TRVASpell spell;
    spell.DictionaryIndex = int(spell.GetDictionaries().indexOf(QStringLiteral("en")));
    int formsSeen = 0;
    spell.OnSpellForm = [&](TRVASpell*, TfrmRVSpell*) { ++formsSeen; };
    RichEdit editor;
    editor.setPlainText(QStringLiteral("I recieve it, recieve"));
    QString shownWord, offered;
    // Set up before the check starts, because CheckEditor does not return until the dialog is
    // answered. Ask is not set in this test, so the real dialog opens.
    TWhenShown<TfrmRVSpell> first([&](TfrmRVSpell* form) {
        shownWord = form->txtWrongWord->text();
        offered = form->cmb->text();
        // The replacement is typed in, so the result does not depend on which suggestion the
        // dictionary puts first.
        form->cmb->setText(QStringLiteral("receive"));
        form->btnChangeAll->Click();
    });
    EXPECT_TRUE(spell.CheckEditor(&editor, true));
    EXPECT_TRUE(first.Seen());
    // One dialog serves both occurrences: Change All replaces the second "recieve" without asking
    // again.
    EXPECT_EQ(formsSeen, 1);
    EXPECT_EQ(shownWord, QStringLiteral("recieve"));
    EXPECT_FALSE(offered.isEmpty()) << "the first suggestion is offered";
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("I receive it, receive"));

    // Cancel in the dialog stops the run.
    editor.setPlainText(QStringLiteral("wrnog"));
    TWhenShown<TfrmRVSpell> second([](TfrmRVSpell* form) { form->btnCancel->Click(); });
    EXPECT_FALSE(spell.CheckEditor(&editor, true));
    EXPECT_TRUE(second.Seen());
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("wrnog"));
}

TEST_F(SpellTest, WithoutTheLibraryThereIsNothingToCheckWith)
{
    TRVASpell spell;
    spell.SetASpellDLL("libzirk-no-such-aspell.so.15");
    EXPECT_TRUE(spell.GetDictionaries().isEmpty());
    EXPECT_TRUE(spell.GetLanguage().isEmpty());
    RichEdit editor;
    editor.setPlainText(QStringLiteral("recieve wrnog"));
    // With no answers the script serves purely as a recorder: any question would show up in Asked.
    Script(spell, {});
    // Having no dictionary counts as a finished run, not a cancelled one, so the caller gets true
    // and the text is untouched.
    EXPECT_TRUE(spell.CheckEditor(&editor, true));
    EXPECT_TRUE(Asked.isEmpty());
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("recieve wrnog"));
    // Back to the real library, the same checker finds the words.
    spell.SetASpellDLL(QByteArray());
    EXPECT_FALSE(spell.GetDictionaries().isEmpty());
}

// Characters around the word are stripped from both ends while an apostrophe inside it stays, so
// "don't" survives but 'quoted' loses its quotes. Text without letters comes back empty, which
// leaves nothing to ask about.
TEST(SpellWords, StrippingLeavesTheWordItself)
{
    EXPECT_EQ(StripSpellWord(QStringLiteral("\"(hello)!\"")), QStringLiteral("hello"));
    EXPECT_EQ(StripSpellWord(QStringLiteral("1234")), QString());
    EXPECT_EQ(StripSpellWord(QStringLiteral("don't")), QStringLiteral("don't"));
    EXPECT_EQ(StripSpellWord(QStringLiteral("'quoted'")), QStringLiteral("quoted"));
}
