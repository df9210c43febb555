#pragma once
// The HTML hint of a contact-list node and the pictures a hint names. Every
// text that comes from a peer or the roster (names, JIDs, status texts,
// comments, error texts) is escaped, so the hint shows it as it stands.
#include <QMap>
#include <QPixmap>
#include <QString>

class TRosterNode;
class TContactList;

class TContactHints
{
public:
    // pictures: the cache of hint pictures, by source (the main window's
    // HintPictures, emptied by its timer).
    TContactHints(TContactList& list, QMap<QString, QPixmap>& pictures) : m_list(list), m_pictures(pictures) {}

    // RosterShowLineHint: false when the node has no hint.
    bool RosterShowLineHint(const TRosterNode* node, QString& html) const;
    // RosterHTMLImageNeeded: the picture of an img source ("a" + avatar
    // hash and "g" + hash greyed, both fitted into 24 by 24, "i" + picture
    // number, "x" + picture number fitted into 24 by 24); a null pixmap for
    // none.
    QPixmap RosterHTMLImageNeeded(const QString& src);

private:
    QString ContactHint(const QString& nodeJid) const;
    QPixmap LoadPicture(const QString& src) const;

    TContactList& m_list;
    QMap<QString, QPixmap>& m_pictures;
};

// Peer text for an HTML hint: escaped, line breaks as "<br>".
QString HintText(const QString& text);
