// The objects of drags between the client's windows: the formats each
// offers, in order, what each gives as text, and how a drop target of the
// program tells them apart.
#include "gui/dragobjects.h"

#include <gtest/gtest.h>

namespace {

TEST(DragObjects, EachOffersItsFormatsAndText)
{
    const QString own = QLatin1String(JidMimeType);
    const QString unicode = QStringLiteral("text/plain;charset=utf-8");
    const QString ansi = QStringLiteral("text/plain");

    TRosterDragObject contact(QStringLiteral("juliet@example.org"), QStringLiteral("Verona"));
    EXPECT_EQ(contact.formats(), QStringList{own});
    EXPECT_TRUE(contact.hasFormat(own));
    EXPECT_FALSE(contact.hasFormat(unicode));
    EXPECT_FALSE(contact.hasText()) << "a contact carries no text";
    EXPECT_TRUE(contact.data(own).isEmpty()) << "the own format names the object, it has no bytes";
    EXPECT_EQ(contact.GetJid(), "juliet@example.org");
    EXPECT_EQ(contact.GetGroup(), "Verona");

    TJidDragObject found(QStringLiteral("jürgen@example.org"), QStringLiteral("Jürgen"));
    // QStringList compares in order, so the text formats have to come before the own one and not
    // merely be present. The occupant below offers the same two without the own format.
    EXPECT_EQ(found.formats(), (QStringList{unicode, ansi, own}));
    EXPECT_EQ(found.text(), QStringLiteral("jürgen@example.org"));
    // The ü makes this check count: it is two bytes in UTF-8 but one in Latin-1, so text written
    // as Latin-1 would fail here.
    EXPECT_EQ(found.data(ansi), QStringLiteral("jürgen@example.org").toUtf8());
    EXPECT_TRUE(found.data(own).isEmpty());
    EXPECT_EQ(found.GetName(), QStringLiteral("Jürgen"));

    TGroupchatDragObject occupant(QStringLiteral("Nürse"));
    EXPECT_EQ(occupant.formats(), (QStringList{unicode, ansi}));
    EXPECT_EQ(occupant.text(), QStringLiteral("Nürse"));
    EXPECT_FALSE(occupant.hasFormat(own));

    EXPECT_EQ(TRosterDragObject::Effects(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(TGroupchatDragObject::Effects(), Qt::CopyAction);
}

TEST(DragObjects, OnlyTheProgramsOwnObjectsAreReadAsContactsOrJids)
{
    TRosterDragObject contact(QStringLiteral("a@b"), QString());
    TJidDragObject found(QStringLiteral("c@d"), QString());
    TGroupchatDragObject occupant(QStringLiteral("nick"));
    // The own format from elsewhere carries nothing to read.
    QMimeData foreign;
    // The format is the right one and even has bytes, unlike a real contact, whose data is empty.
    // A reader that went by hasFormat alone would take this for a contact, so the answer has to
    // depend on the type of the object.
    foreign.setData(QLatin1String(JidMimeType), QByteArray("a@b"));

    EXPECT_EQ(RosterDragObject(&contact), &contact);
    EXPECT_EQ(RosterDragObject(&found), nullptr);
    EXPECT_EQ(JidDragObject(&found), &found);
    EXPECT_EQ(JidDragObject(&contact), nullptr);
    // The casts give the braced list one element type, without which the loop could not deduce it.
    // The null entry asks both readers to accept a null pointer and to give null back.
    for (const QMimeData* other : {static_cast<const QMimeData*>(&occupant), static_cast<const QMimeData*>(&foreign),
                                   static_cast<const QMimeData*>(nullptr)}) {
        EXPECT_EQ(RosterDragObject(other), nullptr);
        EXPECT_EQ(JidDragObject(other), nullptr);
    }
}

}  // namespace
