#pragma once
// Data forms ("jabber:x:data" and the older "jabber:iq:data" query): the
// parsed form, and the reply a filled-in form sends back (submit or
// cancel). Windows read the fields and hand back what the user chose.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class IZISession;
class TXMLTag;

inline const QString XDataNamespace = QStringLiteral("jabber:x:data");
inline const QString IqDataNamespace = QStringLiteral("jabber:iq:data");

// Bounds against hostile forms.
constexpr int MaxFormFields = 256;
constexpr int MaxFieldOptions = 512;
constexpr int MaxFieldValues = 256;
constexpr int MaxForms = 16;

// One field.
struct TFormControl
{
    QString FieldType;
    QString Var;
    QString Label;
    bool Required = false;
    // (value, label) in list order; a later option with the same value
    // replaces the label, one with an empty label drops the value.
    QList<QPair<QString, QString>> Options;
    QStringList Values;

    // The first value; empty when none.
    QString Default() const { return Values.value(0); }
    // Index of the option with that value; -1 when none.
    int OptionIndex(const QString& value) const;
    // The boolean default read as true ("1", "yes", "true", exactly).
    bool DefaultChecked() const;
};

// One form.
struct TJDForm
{
    QString Title;
    QString Instructions;
    std::vector<TFormControl> Fields;
};

// Reads a form element (x or jabber:iq:data query) into form.
void ParseDataForm(const TXMLTag& element, TJDForm& form);

// A loaded form and the reply that answers it.
class TDataFormReply
{
public:
    TDataFormReply();
    ~TDataFormReply();

    // A form standing directly in the stanza: its first child x (type form
    // or none) or jabber:iq:data query that has children. False when none.
    bool LoadForm(const TXMLTag& stanza);
    // Forms one level down (for instance inside a registration query); the
    // reply keeps the wrapping element. False when none.
    bool LoadNestedForm(const TXMLTag& stanza);

    std::vector<TJDForm> Forms;
    bool DataQuery = false;

    // Whom the reply goes to (the form's sender); its stanza name.
    QString Sender() const;
    bool IsIq() const;

    // The reply with one submit element per form. Answers hold, per field
    // of the first form, what the user chose: the text of an edit, the
    // selected option value (list-single, empty for none), the checked
    // option values (list-multi), "1" or "0" (boolean); other forms and
    // fields the window has no answer for submit their defaults. An iq
    // reply gets a fresh id from session. Null after the reply was taken.
    std::unique_ptr<TXMLTag> Submit(const std::vector<QStringList>& answers, IZISession& session);
    // The reply with one cancel element per form.
    std::unique_ptr<TXMLTag> Cancel(IZISession& session);

private:
    bool Skeleton(const TXMLTag& stanza, bool nested);
    std::unique_ptr<TXMLTag> Take(IZISession& session);

    std::unique_ptr<TXMLTag> m_reply;
    TXMLTag* m_container = nullptr;
};
