/*
 * Reads data forms out of a received stanza and builds the stanza that answers them. LoadForm or
 * LoadNestedForm parses the forms into Forms and has Skeleton prepare m_reply, addressed back to
 * the sender, with m_container pointing at the element inside it that takes the answers. Submit or
 * Cancel then adds one element per form there and hands the reply over through Take. That empties
 * the object, so one load serves one answer.
 */
#include "core/xdata.h"

#include "core/xmltag.h"
#include "core/zisession.h"

#include <QRegularExpression>

namespace {

// A missing type counts as "form"; a form of type "submit", "cancel" or "result" is not taken for
// one to fill in.
bool IsFormElement(const TXMLTag& tag, const QByteArray& name, const QString& xmlns)
{
    if (tag.Name() != name || tag.GetAttribute("xmlns") != xmlns)
        return false;
    const QString type = tag.GetAttribute("type");
    return type.isEmpty() || type == QLatin1String("form");
}

bool HasFormChild(const TXMLTag& tag)
{
    for (int i = 0; i < tag.ChildCount(); ++i) {
        if (IsFormElement(*tag.Child(i), "x", XDataNamespace))
            return true;
    }
    return false;
}

void AddValue(TXMLTag& field, const QString& value) { field.AddTextChild("value", value); }

}  // namespace

int TFormControl::OptionIndex(const QString& value) const
{
    for (int i = 0; i < Options.size(); ++i) {
        if (Options[i].first == value)
            return i;
    }
    return -1;
}

// The comparison is exact: "TRUE" or "on" counts as unchecked.
bool TFormControl::DefaultChecked() const
{
    const QString v = Default();
    return v == QLatin1String("1") || v == QLatin1String("yes") || v == QLatin1String("true");
}

// Adds to form.Fields without clearing it, so callers pass a fresh form. Fields, values and
// options past their limits are dropped silently, while the title and instructions are still read
// after the field limit is reached.
void ParseDataForm(const TXMLTag& element, TJDForm& form)
{
    for (int i = 0; i < element.ChildCount(); ++i) {
        const TXMLTag& child = *element.Child(i);
        if (child.Name() == "instructions") {
            form.Instructions = child.GetText();
        } else if (child.Name() == "title") {
            form.Title = child.GetText();
        } else if (child.Name() == "field" && int(form.Fields.size()) < MaxFormFields) {
            TFormControl field;
            field.FieldType = child.GetAttribute("type");
            field.Var = child.GetAttribute("var");
            field.Label = child.GetAttribute("label");
            for (int k = 0; k < child.ChildCount(); ++k) {
                const TXMLTag& part = *child.Child(k);
                if (part.Name() == "required") {
                    field.Required = true;
                } else if (part.Name() == "value" && field.Values.size() < MaxFieldValues) {
                    field.Values.append(part.GetText());
                } else if (part.Name() == "option") {
                    const QString value = part.ChildText("value");
                    const QString label = part.GetAttribute("label");
                    const int at = field.OptionIndex(value);
                    // A value occurs at most once among the options. A repeated one changes the
                    // label in place, and one without a label takes the earlier option out: a
                    // "One", b "Two", a "Uno" leaves a "Uno", b "Two", and a further a without a
                    // label leaves only b.
                    if (label.isEmpty()) {
                        if (at >= 0)
                            field.Options.removeAt(at);
                    } else if (at >= 0) {
                        field.Options[at].second = label;
                    } else if (field.Options.size() < MaxFieldOptions) {
                        field.Options.append({value, label});
                    }
                }
            }
            form.Fields.push_back(std::move(field));
        }
    }
}

TDataFormReply::TDataFormReply() = default;
TDataFormReply::~TDataFormReply() = default;

bool TDataFormReply::LoadForm(const TXMLTag& stanza)
{
    DataQuery = false;
    Forms.clear();
    for (int i = 0; i < stanza.ChildCount(); ++i) {
        const TXMLTag& child = *stanza.Child(i);
        // An empty child is passed over, so it does not end the search for the first form that has
        // content.
        if (child.ChildCount() == 0)
            continue;
        if (IsFormElement(child, "x", XDataNamespace)) {
            Forms.emplace_back();
            ParseDataForm(child, Forms.back());
            break;
        }
        if (IsFormElement(child, "query", IqDataNamespace)) {
            DataQuery = true;
            Forms.emplace_back();
            ParseDataForm(child, Forms.back());
            break;
        }
    }
    if (Forms.empty())
        return false;
    return Skeleton(stanza, false);
}

// Looks one level deeper than LoadForm, for forms inside the stanza's children, and takes several
// of them. MaxForms limits the total over all children, not the number in each.
bool TDataFormReply::LoadNestedForm(const TXMLTag& stanza)
{
    Forms.clear();
    for (int i = 0; i < stanza.ChildCount(); ++i) {
        const TXMLTag& child = *stanza.Child(i);
        for (int k = 0; k < child.ChildCount() && int(Forms.size()) < MaxForms; ++k) {
            if (IsFormElement(*child.Child(k), "x", XDataNamespace)) {
                Forms.emplace_back();
                ParseDataForm(*child.Child(k), Forms.back());
            }
        }
    }
    if (Forms.empty())
        return false;
    return Skeleton(stanza, true);
}

// Builds m_reply from the stanza's attributes and sets m_container: the reply itself for a direct
// form, or with nested the copied child that held the forms.
bool TDataFormReply::Skeleton(const TXMLTag& stanza, bool nested)
{
    // A new stanza to the sender: its own id is given when it is sent, and
    // the server stamps the sender.
    m_reply = std::make_unique<TXMLTag>(stanza.Name());
    const bool iq = stanza.Name() == "iq";
    for (int i = 0; i < stanza.AttributeCount(); ++i) {
        const auto& attribute = stanza.Attribute(i);
        const QByteArray& name = attribute.Name;
        if (name == "from" || name == "id")
            continue;
        if (name == "to") {
            // The original recipient is never copied; the answer goes to whoever sent the form.
            if (!stanza.GetAttribute("from").isEmpty())
                m_reply->SetAttribute("to", stanza.GetAttribute("from"));
            continue;
        }
        m_reply->SetAttribute(name, iq && name == "type" ? QStringLiteral("set") : attribute.Value);
    }
    // Covers a stanza that had no "to" attribute for the loop to replace.
    if (m_reply->GetAttribute("to").isEmpty() && !stanza.GetAttribute("from").isEmpty())
        m_reply->SetAttribute("to", stanza.GetAttribute("from"));
    // Covers an iq without a "type"; stanzas of other kinds keep the type they came with.
    if (iq)
        m_reply->SetAttribute("type", QStringLiteral("set"));
    m_container = m_reply.get();
    if (!nested)
        return true;
    for (int i = 0; i < stanza.ChildCount(); ++i) {
        // The children are deep copies, so the wrapper keeps its name and attributes and the
        // received stanza stays untouched.
        auto copy = std::make_unique<TXMLTag>();
        copy->CopyFrom(*stanza.Child(i));
        TXMLTag* kept = m_reply->AppendChild(std::move(copy));
        if (HasFormChild(*kept))
            m_container = kept;
    }
    // Takes the received form out of the wrapper to make room for the answers. LoadNestedForm gets
    // here only after finding a form, so m_container is a child by now; were it still m_reply,
    // this would remove all the copied children.
    m_container->ClearChildren();
    return true;
}

// The reply's "to" is the form's sender. Empty before a load and again after Take.
QString TDataFormReply::Sender() const { return m_reply ? m_reply->GetAttribute("to") : QString(); }

bool TDataFormReply::IsIq() const { return m_reply && m_reply->Name() == "iq"; }

std::unique_ptr<TXMLTag> TDataFormReply::Take(IZISession& session)
{
    if (m_reply && IsIq())
        m_reply->SetAttribute("id", session.NewRequestId());
    // m_container points into the tree that is given away here, so it must not outlive the move.
    // With m_reply null afterwards, a second Submit or Cancel returns nullptr.
    m_container = nullptr;
    return std::move(m_reply);
}

// answers belongs to the first form and runs parallel to its Fields, one list per field. Further
// forms, and fields past the end of answers, are sent with their defaults.
std::unique_ptr<TXMLTag> TDataFormReply::Submit(const std::vector<QStringList>& answers, IZISession& session)
{
    if (!m_reply)
        return nullptr;
    for (size_t f = 0; f < Forms.size(); ++f) {
        const TJDForm& form = Forms[f];
        TXMLTag* element = m_container->AddChild(DataQuery ? "query" : "x");
        element->SetAttribute("xmlns", DataQuery ? IqDataNamespace : XDataNamespace);
        element->SetAttribute("type", QStringLiteral("submit"));
        for (size_t i = 0; i < form.Fields.size(); ++i) {
            const TFormControl& c = form.Fields[i];
            const QString& type = c.FieldType;
            // A field without a var is not sent but still takes up an index: if field 0 is such a
            // text, the answer to the next field is answers[1].
            if (c.Var.isEmpty())
                continue;
            const bool answered = f == 0 && i < answers.size();
            const QStringList answer = answered ? answers[i] : QStringList();
            // A hidden field goes back with the value it came with, even if answers has an entry
            // for it.
            if (type == QLatin1String("hidden")) {
                TXMLTag* field = element->AddChild("field");
                field->SetAttribute("var", c.Var);
                AddValue(*field, c.Default());
            } else if (type == QLatin1String("text-single") || type == QLatin1String("jid-single") ||
                       type == QLatin1String("text-private") || type == QLatin1String("list-single")) {
                TXMLTag* field = element->AddChild("field");
                field->SetAttribute("var", c.Var);
                AddValue(*field, answered ? answer.value(0) : c.Default());
            } else if (type == QLatin1String("text-multi") || type == QLatin1String("jid-multi")) {
                TXMLTag* field = element->AddChild("field");
                field->SetAttribute("var", c.Var);
                // One value per line.
                const QStringList lines =
                    answered ? answer.value(0).split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))) : c.Values;
                for (const QString& line : lines)
                    AddValue(*field, line);
            } else if (type == QLatin1String("boolean")) {
                TXMLTag* field = element->AddChild("field");
                field->SetAttribute("var", c.Var);
                // An answer is on only as "1", whereas the form's own default may also be "yes" or
                // "true".
                const bool on = answered ? answer.value(0) == QLatin1String("1") : c.DefaultChecked();
                AddValue(*field, on ? QStringLiteral("1") : QStringLiteral("0"));
            } else if (type == QLatin1String("list-multi")) {
                TXMLTag* field = element->AddChild("field");
                field->SetAttribute("var", c.Var);
                // With nothing selected the field is sent without a value, which differs from
                // leaving it out.
                for (const QString& value : answered ? answer : c.Values)
                    AddValue(*field, value);
            }
        }
    }
    return Take(session);
}

std::unique_ptr<TXMLTag> TDataFormReply::Cancel(IZISession& session)
{
    if (!m_reply)
        return nullptr;
    // One element per form as in Submit, but without fields: the type alone tells the sender that
    // the form was declined.
    for (size_t f = 0; f < Forms.size(); ++f) {
        TXMLTag* element = m_container->AddChild("x");
        element->SetAttribute("type", QStringLiteral("cancel"));
        element->SetAttribute("xmlns", XDataNamespace);
    }
    return Take(session);
}
